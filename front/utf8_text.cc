#include "front/utf8_text.h"

Utf8Char DecodeUtf8(const unsigned char* s) {
  unsigned char lead = s[0];
  if (lead < 0x80) return {lead, 1, true};
  // The length and the range of the second byte, which rules out the
  // overlong forms, the surrogates and what lies past U+10FFFF; every later
  // byte is any continuation byte.
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (size_t i = 1; i < length; ++i) {
    if (s[i] < low || s[i] > high) return {0xFFFD, i, false};
    value = value << 6 | (s[i] & 0x3Fu);
    low = 0x80, high = 0xBF;
  }
  return {value, length, true};
}
