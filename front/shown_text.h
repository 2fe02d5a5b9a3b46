// Text of the file system as the console shows it: every control character
// of a name (C0, DEL and C1), and in a UTF-8 character set every byte that
// does not decode, is shown as '?', so that a name can never move the cursor,
// clear the screen, ring the bell or change the colours; and the size of
// what is shown.
#ifndef GROVESUM_FRONT_SHOWN_TEXT_H_
#define GROVESUM_FRONT_SHOWN_TEXT_H_

#include <cstddef>
#include <cstdint>

struct TextForm {
  bool Utf8;     // UTF-8; otherwise an 8-bit character set, one character a byte
  bool Columns;  // sized in the columns a terminal draws; otherwise one a byte
};

struct ShownSize {
  size_t Bytes;
  int32_t Columns;
};

// The size of text (NUL-terminated) as shown.
ShownSize MeasureShown(const char* text, TextForm form);

// Writes text as shown to out, as much of it as takes at most columns and at
// most bytes, and returns the size written; no terminator. Sized in columns,
// only whole characters are written; sized in bytes, the cut falls after the
// last byte that fits, wherever that is.
ShownSize CopyShown(char* out, const char* text, int32_t columns, size_t bytes, TextForm form);

// Rewrites text in place as shown; it never grows, and a text with nothing
// to replace keeps every byte.
void ShowInPlace(char* text, bool utf8);

#endif  // GROVESUM_FRONT_SHOWN_TEXT_H_
