#include "front/progress_line.h"

#include <cstring>

#include "front/shown_text.h"
#include "platform/dos.h"
#include "platform/run_pool.h"

namespace {

constexpr char kMarker[] = ".../";
constexpr int kMarkerLength = sizeof kMarker - 1;
constexpr char kNameTooLong[] = "<filename to long>";
constexpr char kNoMemory[] = "*ERR*";
// The widest padding of a terminal's field.
constexpr char kSpaces[] =
    "                                                                            ";
static_assert(sizeof kSpaces - 1 == kNameFieldColumns);

// Copies source, terminator included, but never more than limit bytes; when
// limit bytes hold no terminator, the last of them becomes one.
void CopyBounded(char* destination, const char* source, size_t limit) {
  if (limit == 0) return;
  size_t length = std::strlen(source);
  size_t count = length + 1 <= limit ? length + 1 : limit;
  std::memcpy(destination, source, count);
  destination[count - 1] = '\0';
}

TextForm FormFor(ConsoleShape console) {
  return {console.Utf8, console.Columns != 0};
}

}  // namespace

int LineColumnsFor(ConsoleShape console) {
  if (console.Columns == 0 || console.Columns - kTerminalColumnsLeftFree >= kPrefixAndNameColumns) {
    return kPrefixAndNameColumns;
  }
  return static_cast<int>(console.Columns - kTerminalColumnsLeftFree);
}

const char* ShortenName(const char* path, int prefixWidth, ConsoleShape console) {
  // The block only ever holds a display name, so running short of memory for
  // it changes no digest and is not the run's fault.
  size_t blockSize = console.Columns != 0 ? kTerminalNameSize : kDisplayNameSize;
  auto* block = static_cast<char*>(PoolTryAlloc(blockSize));
  if (block == nullptr) return kNoMemory;
  TextForm form = FormFor(console);
  int lineColumns = LineColumnsFor(console);
  size_t room = blockSize - 1;

  ShownSize whole = MeasureShown(path, form);
  if (prefixWidth + whole.Columns <= lineColumns - 1 && whole.Bytes <= room) {
    block[CopyShown(block, path, whole.Columns, whole.Bytes, form).Bytes] = '\0';
    return block;
  }
  const char* filePart = FilePart(path);
  ShownSize file = MeasureShown(filePart, form);
  long keep = lineColumns - prefixWidth - file.Columns - kMarkerLength;
  long keepBytes = static_cast<long>(room) - static_cast<long>(file.Bytes) - kMarkerLength;
  if (keep > 0 && keepBytes > 0) {
    // The whole path is over one budget or the other, so the beginning that
    // leaves room in both for the marker and the file part ends before them.
    size_t length =
        CopyShown(block, path, static_cast<int32_t>(keep), static_cast<size_t>(keepBytes), form)
            .Bytes;
    if (file.Bytes != 0) {
      std::memcpy(block + length, kMarker, kMarkerLength);
      length += kMarkerLength;
      length += CopyShown(block + length, filePart, file.Columns, file.Bytes, form).Bytes;
    }
    block[length] = '\0';
    return block;
  }
  long limit = lineColumns + 1 - prefixWidth;
  block[0] = '\0';
  CopyBounded(block, kNameTooLong, limit > 0 ? static_cast<size_t>(limit) : 0);
  return block;
}

void ShowProgressLine(const char* path) {
  ConsoleShape console = {ConsoleColumns(), ConsoleIsUtf8()};
  if (console.Columns == 0) {
    const char* displayName = ShortenName(path, kProgressPrefixWidth, console);
    Printf(GROVESUM_PROGRESS_PREFIX GROVESUM_NAME_FIELD "\r", displayName);
    if (displayName[0] != '*') PoolFree(const_cast<char*>(displayName));
    return;
  }
  if (console.Columns < kNarrowestTerminal) return;
  // The same field for every line on a terminal of this width, so that each
  // covers the one before: 76 columns as off a terminal, or as many as leave
  // the row's last columns free.
  int32_t field = console.Columns - kTerminalColumnsLeftFree - kProgressPrefixWidth;
  if (field > kNameFieldColumns) field = kNameFieldColumns;
  const char* displayName = ShortenName(path, kProgressPrefixWidth, console);
  int32_t shown = MeasureShown(displayName, FormFor(console)).Columns;
  int32_t padding = field > shown ? field - shown : 0;
  Printf("\r" GROVESUM_PROGRESS_PREFIX "%s%s\r", displayName,
         kSpaces + (kNameFieldColumns - padding));
  if (displayName[0] != '*') PoolFree(const_cast<char*>(displayName));
}
