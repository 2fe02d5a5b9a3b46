// The whole text of an operand that is read rather than walked (a listing
// or a checksum file, in a plain file or on standard input), in the run
// pool, and its lines one by one. The text is all read before any line is
// taken: a checksum file may name its files in any order, and whether a text
// is a listing is known only from all of it.
#ifndef GROVESUM_FRONT_OPERAND_TEXT_H_
#define GROVESUM_FRONT_OPERAND_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "front/listing_lines.h"
#include "platform/dos.h"
#include "tree/break_flag.h"

// Bytes read at a time, and between two polls of the break signal.
constexpr int32_t kListingChunkSize = 65536;

// The longest line read, of either kind: longer than any that a path of
// 1023 characters, escaped, makes, so that the line's own reader tells
// which path is too long; a line longer still is refused as it is read.
constexpr size_t kMostTextLine = 2 * kListingLineSize;

struct OperandText {
  char* Text;  // Length bytes, and one more that a reader may write
  size_t Length;
};

// Reads what file holds (null: standard input) to its end into *text.
// False on a fault, recorded as the run's with its line in *faultLine (the
// first line is 1; 0 for a fault of no one line: memory, a failed read): a
// NUL byte (ERROR_LISTING_NUL), a line over kMostTextLine bytes
// (ERROR_LINE_TOO_LONG); or on the break, polled before each read and
// recorded in *breakFlag. Input that ends while the break is pending ended
// because of it: Ctrl-C on a terminal ends the command that writes it too.
bool ReadOperandText(FileHandle* file, BreakFlag* breakFlag, OperandText* text, int64_t* faultLine);

// The number of the line that the byte at lies on, in the text that begins
// at text (the first line is 1).
int64_t LineAt(const char* text, const char* at);

// Lines of a text read, each without its line feed.
struct TextLines {
  char* Next;
  char* End;
  int64_t Line;  // of the last line taken; 0 before the first
};

TextLines LinesOf(const OperandText& text);

// The next line in *line and *length; its end (the line feed, or the byte
// after the text) may be written over. False after the last. A last line
// without its line feed is taken as a line; EndedWithoutLineFeed tells.
bool NextTextLine(TextLines* lines, char** line, size_t* length);

// Whether the last line taken had no line feed after it.
bool EndedWithoutLineFeed(const TextLines& lines);

// The tags of a grovesum listing that begin lines of the text: a text with
// any is a listing rather than a checksum file.
struct ListingTags {
  bool Directory;  // "#dir "
  bool File;       // "#file "
  bool Tree;       // "#tree "
};
ListingTags TagsIn(const OperandText& text);

#endif  // GROVESUM_FRONT_OPERAND_TEXT_H_
