// How many columns a terminal gives one Unicode character, from a table of
// this system's own (front/char_width_table.inc), so that every platform
// measures a name alike whatever its C library knows of Unicode.
#ifndef GROVESUM_FRONT_CHAR_WIDTH_H_
#define GROVESUM_FRONT_CHAR_WIDTH_H_

#include <cstddef>
#include <cstdint>

// A run of code points, First to Last inclusive.
struct CodeRange {
  uint32_t First;
  uint32_t Last;
};

// 0 for a combining mark, a format character or a joining Hangul jamo; 2 for
// a wide or fullwidth character (CJK, Hangul syllables, most emoji); 1 for
// every other code point. Where terminals disagree, the wider count: a line
// measured too wide leaves a column unused, one measured too narrow wraps.
// Control characters never get here: they are shown as '?' first.
int CharColumns(uint32_t codePoint);

// The tables behind CharColumns, ascending and disjoint, for their tests.
const CodeRange* ZeroWidthRanges(size_t* count);
const CodeRange* WideRanges(size_t* count);

#endif  // GROVESUM_FRONT_CHAR_WIDTH_H_
