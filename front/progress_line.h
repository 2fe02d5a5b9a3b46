// The VERBOSE progress line: "Hashing ", the node's display name in a field,
// and a carriage return alone, so that each line overwrites the one before.
//
// Where the output is not a terminal the field is 76 bytes and every line 85
// bytes. On a terminal each line is fitted to the width the terminal has when
// the line is written (a resized window is followed): at most
// kTerminalColumnsLeftFree columns less than the width, and never more than
// the 84 columns of the fixed form, counted as the terminal draws the
// characters; and it begins with a carriage return too, so that it starts at
// the row's beginning even where the terminal threw away the end of the line
// before it. Either way no character of a name that could break the line
// apart, or act on the terminal, reaches it (front/shown_text.h).
#ifndef GROVESUM_FRONT_PROGRESS_LINE_H_
#define GROVESUM_FRONT_PROGRESS_LINE_H_

#include <cstdint>

// What a progress line begins with, and the columns it takes.
#define GROVESUM_PROGRESS_PREFIX "Hashing "
constexpr int kProgressPrefixWidth = sizeof GROVESUM_PROGRESS_PREFIX - 1;

// The field that a progress line gives the display name after its prefix:
// off a terminal the name is padded to it, so that every such line has 85
// bytes; on a terminal the field is at most this wide.
constexpr int kNameFieldColumns = 76;

// printf's form of that field.
#define GROVESUM_NAME_FIELD "%-76s"

// The width in a form of "%-", digits and "s".
constexpr int FieldWidthOf(const char* form) {
  int width = 0;
  for (const char* p = form + 2; *p >= '0' && *p <= '9'; ++p) width = 10 * width + (*p - '0');
  return width;
}
static_assert(FieldWidthOf(GROVESUM_NAME_FIELD) == kNameFieldColumns);

// The columns that a display name and its prefix may take together: the
// field's width again. So the result line that ends a run, its text written
// in the same field from the row's start (front/run_driver.cc), covers every
// character of the progress line before it, whose rest is padding. A
// shortened name takes 68 columns.
constexpr int kPrefixAndNameColumns = kNameFieldColumns;

// The size of a display name's block off a terminal, terminator included:
// the field's width, which holds the longest name shown there.
constexpr int kDisplayNameSize = kNameFieldColumns;
static_assert(kPrefixAndNameColumns - kProgressPrefixWidth < kDisplayNameSize);

// The size of a display name's block on a terminal: every character of a
// full field may take four bytes.
constexpr int kTerminalNameSize = 4 * kDisplayNameSize;

// The columns that a line on a terminal leaves free at the end of its row:
// the last one, so that the line never wraps and leaves a row behind, and
// two for the terminal's echo of Ctrl-C ("^C"). A terminal throws away what
// is queued for it when Ctrl-C comes, the carriage return that ends a line
// among it, and echoes the key where its cursor then stands: within the row,
// whichever byte of a line that is, so that the row blanked for "Aborted" is
// the only one that was written on.
constexpr int32_t kTerminalColumnsLeftFree = 3;

// A terminal narrower than this has no room for a progress line, a column
// of name at least: it shows none.
constexpr int32_t kNarrowestTerminal = kProgressPrefixWidth + 1 + kTerminalColumnsLeftFree;

// The console that a line is fitted to, as the platform reports it.
struct ConsoleShape {
  int32_t Columns;  // the terminal's width; 0 when the output is not a terminal
  bool Utf8;        // the character set is UTF-8; otherwise an 8-bit one
};

// The columns that the display name and its prefix share:
// kPrefixAndNameColumns off a terminal, and on one also at most its width
// less kTerminalColumnsLeftFree.
int LineColumnsFor(ConsoleShape console);

// The text shown for path after prefixWidth columns (1 to the line's
// columns L, from LineColumnsFor): the whole path when the two take L - 1
// columns or fewer; otherwise the path's beginning, ".../" and its file part,
// L - prefixWidth columns together at most; or "<filename to long>", cut to
// L - prefixWidth columns, when the file part alone leaves no room. Control
// characters, and in UTF-8 every byte that does not decode, are shown as '?'.
//
// Off a terminal a column is a byte and the cut falls after a byte, as the
// 85-byte lines always had it. On a terminal columns are counted as it draws
// them, the cut never falls inside a character, and a text that does not fit
// its block is shortened in the same way.
//
// The text is a run-pool block (kDisplayNameSize bytes off a terminal,
// kTerminalNameSize on one) that the caller returns with PoolFree, or, when
// no block could be had, the constant "*ERR*"; a caller tells the two apart
// by the first character alone ('*': not to be returned). Never null.
const char* ShortenName(const char* path, int prefixWidth, ConsoleShape console);

// Shows path on the progress line, fitted to the console as it is now.
void ShowProgressLine(const char* path);

#endif  // GROVESUM_FRONT_PROGRESS_LINE_H_
