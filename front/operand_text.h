// The text of an operand that is read rather than walked (a listing or a
// checksum file, in a plain file or on standard input), read in pieces into
// the run pool and taken a line at a time. Whether a text is a listing is
// known for sure only from all of it, and a checksum file may name its
// files in any order, so what is read is kept whole until its reader lets
// it go: a listing's, as soon as a line of it is a listing's own.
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

// A whole text, or what is left of one.
struct OperandText {
  char* Text;  // Length bytes, and one more that a reader may write
  size_t Length;
};

// An operand's text as it is read. Its lines end as its first does: at the
// first line feed or NUL in it. A text whose first line ends with a NUL
// (grovesum --list -z, sha256sum --zero) is of NUL-ended lines, in which a
// line feed is a byte like any other; in any other text a NUL is refused.
struct OperandInput {
  FileHandle* File;  // null: standard input
  BreakFlag* Break;
  OperandText Held;  // what is read and held: all of it while Keep is set
  size_t Room;       // of Held.Text
  size_t Next;       // where the next line begins
  bool Ended;
  LineEnding Ending;  // Feed until the first line's end says otherwise
  bool EndingKnown;
  bool Keep;          // set at first; once cleared, lines taken are let go
  int64_t Line;       // of the last line taken; 0 before the first
  int64_t FaultLine;  // of a fault met in reading; 0 for none or for no line
};

// Begins reading what file holds (null: standard input), keeping it all.
// False when no memory could be had (the run's fault).
bool BeginInput(OperandInput* input, FileHandle* file, BreakFlag* breakFlag);

// The next line, without its line end, in *line and *length; its end may
// be written over, the line itself too once Keep is cleared. False after
// the last, and on a fault or the break. *lastWithoutFeed tells a last line
// that no line end ends. Reading refuses, as the run's fault with its line
// in FaultLine: a NUL byte in a text of lines that line feeds end
// (ERROR_LISTING_NUL), a line over kMostTextLine
// bytes (ERROR_LINE_TOO_LONG), a failed read; the break is polled before
// each read and recorded in *Break, and input that ends while the break is
// pending ended because of it (Ctrl-C on a terminal ends the command that
// writes it too).
bool NextInputLine(OperandInput* input, char** line, size_t* length, bool* lastWithoutFeed);

// Reads the rest, as NextInputLine reads it, while Keep is set; false on a
// fault or the break. Held is then the whole text.
bool ReadToEnd(OperandInput* input);

// Whether reading ended on a fault or the break rather than at the end.
bool InputFailed(const OperandInput& input);

void EndInput(OperandInput* input);

// The number of the line that the byte at lies on, in the text that begins
// at text (the first line is 1), whose lines end as ending says.
int64_t LineAt(const char* text, const char* at, LineEnding ending = LineEnding::Feed);

// Lines of a whole text, each without its line end.
struct TextLines {
  char* Next;
  char* End;
  int64_t Line;  // of the last line taken; 0 before the first
  char EndByte;
};

TextLines LinesOf(const OperandText& text, LineEnding ending = LineEnding::Feed);

// The next line in *line and *length; its end (the line end, or the byte
// after the text) may be written over. False after the last. A last line
// without its line end is taken as a line.
bool NextTextLine(TextLines* lines, char** line, size_t* length);

// The tags of a grovesum listing that begin lines of the text: a text with
// any is a listing rather than a checksum file.
struct ListingTags {
  bool Directory;  // "#dir "
  bool File;       // "#file "
  bool Tree;       // "#tree "
  bool Status;     // "#grovesum-listing ", "#began " or "#status "
};
ListingTags TagsIn(const OperandText& text, LineEnding ending = LineEnding::Feed);

// Whether the line begins with one of a listing's own tags.
bool BeginsWithListingTag(const char* line, size_t length);

#endif  // GROVESUM_FRONT_OPERAND_TEXT_H_
