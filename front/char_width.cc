/*
 * Finds a character's column count by binary search in two constant range tables, the zero-width
 * one first, and hands out the same tables with their lengths.
 */
#include "front/char_width.h"

namespace {

#include "front/char_width_table.inc"

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], uint32_t codePoint) {
  size_t low = 0, high = N;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (codePoint < ranges[middle].First) {
      high = middle;
    } else if (codePoint > ranges[middle].Last) {
      // The search interval excludes high, so low moves past middle while high stops on it; a code
      // point in a gap ends with low equal to high.
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

int CharColumns(uint32_t codePoint) {
  // Below the first combining mark every character is one column wide.
  if (codePoint < kZeroWidthRanges[0].First) return 1;
  if (InRanges(kZeroWidthRanges, codePoint)) return 0;
  return InRanges(kWideRanges, codePoint) ? 2 : 1;
}

const CodeRange* ZeroWidthRanges(size_t* count) {
  *count = sizeof kZeroWidthRanges / sizeof kZeroWidthRanges[0];
  return kZeroWidthRanges;
}

const CodeRange* WideRanges(size_t* count) {
  *count = sizeof kWideRanges / sizeof kWideRanges[0];
  return kWideRanges;
}
