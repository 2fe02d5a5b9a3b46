// Text as JSON (RFC 8259) carries it, for the forms that write JSON lines:
// names, which are bytes and need not be UTF-8.
//
// A string is UTF-8 with JSON's escapes for '"', '\' and the C0 controls
// (\b, \f, \n, \r, \t, the others \u00XX), and DEL and the C1 controls as
// \u007f to \u009f besides, so that no string can act on a terminal either.
// Where the bytes are no UTF-8, each maximal subpart that begins no
// character (front/utf8_text.h) is one U+FFFD, exactly as Python's
// bytes.decode("utf-8", "replace") reads them: the string is always valid
// JSON and never holds a lone surrogate, but it is only a likeness of the
// name; the name's bytes go beside it in base64 (RFC 4648, section 4, with
// its padding).
#ifndef GROVESUM_FRONT_JSON_TEXT_H_
#define GROVESUM_FRONT_JSON_TEXT_H_

#include <cstddef>

// The most that PutJsonString writes for a text of length bytes: an escape
// of six for each, and the quotes.
constexpr size_t JsonStringSize(size_t length) {
  return 6 * length + 2;
}

// What PutBase64 writes for length bytes.
constexpr size_t Base64Size(size_t length) {
  return 4 * ((length + 2) / 3);
}

// Whether the text (NUL-terminated) is well-formed UTF-8 throughout.
bool IsUtf8(const char* text);

// Writes the text (NUL-terminated) as a JSON string, quotes included, to
// out; returns its length. No terminator. Where ascii is set (a terminal
// whose character set is not UTF-8, on which a byte of a UTF-8 character
// could be a control), every character past ASCII is a \u escape too, a
// pair of surrogates past U+FFFF, as JSON writes it.
size_t PutJsonString(const char* text, bool ascii, char* out);

// Writes the length bytes at bytes in base64 to out; returns its length. No
// terminator.
size_t PutBase64(const char* bytes, size_t length, char* out);

#endif  // GROVESUM_FRONT_JSON_TEXT_H_
