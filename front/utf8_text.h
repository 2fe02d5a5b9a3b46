// One character of UTF-8 text, decoded strictly, for what shows names (a
// terminal) and what carries them (JSON).
#ifndef GROVESUM_FRONT_UTF8_TEXT_H_
#define GROVESUM_FRONT_UTF8_TEXT_H_

#include <cstddef>
#include <cstdint>

struct Utf8Char {
  uint32_t Code;  // the code point; 0xFFFD where the bytes are none
  // The bytes taken: a well-formed sequence's; or, where none begins, its
  // maximal subpart (the longest start of a well-formed sequence there, at
  // least one byte), which Unicode's practice replaces by one U+FFFD, as
  // Python's decode(errors="replace") and every browser do.
  size_t Length;
  bool WellFormed;
};

// The character at s, which is not at the text's terminator: overlong
// forms, surrogates and code points past U+10FFFF are not well formed. A
// continuation byte is never NUL, so nothing past the terminator is read.
Utf8Char DecodeUtf8(const unsigned char* s);

#endif  // GROVESUM_FRONT_UTF8_TEXT_H_
