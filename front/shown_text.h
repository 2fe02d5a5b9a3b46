// Text of the file system as the console shows it, and the size of what is
// shown.
//
// Everywhere the C0 controls and DEL of a name are shown as '?', so that a
// name can never break a line apart. On a terminal the C1 controls are too
// (U+0080 to U+009F in UTF-8, the bytes 0x80 to 0x9F in an 8-bit character
// set), and in UTF-8 every byte that does not decode, so that a name can
// never move the cursor, clear the screen, ring the bell or change the
// colours. Off a terminal (a file, a pipe) every other byte stays as it is,
// whatever the character set: what reads it is a program, which may well
// take the name in another one than the locale says.
#ifndef GROVESUM_FRONT_SHOWN_TEXT_H_
#define GROVESUM_FRONT_SHOWN_TEXT_H_

#include <cstddef>
#include <cstdint>

struct TextForm {
  bool Utf8;      // UTF-8; otherwise an 8-bit character set, one character a byte
  bool Terminal;  // shown on a terminal, sized in the columns it draws; otherwise
                  // written to a file or a pipe, a column a byte
};

struct ShownSize {
  size_t Bytes;
  int32_t Columns;
};

// The size of text (NUL-terminated) as shown.
ShownSize MeasureShown(const char* text, TextForm form);

// Writes text as shown to out, as much of it as takes at most columns and at
// most bytes, and returns the size written; no terminator. On a terminal
// only whole characters are written; off one the cut falls after the last
// byte that fits, wherever that is.
ShownSize CopyShown(char* out, const char* text, int32_t columns, size_t bytes, TextForm form);

// Rewrites text in place as shown; it never grows, and a text with nothing
// to replace keeps every byte.
void ShowInPlace(char* text, TextForm form);

#endif  // GROVESUM_FRONT_SHOWN_TEXT_H_
