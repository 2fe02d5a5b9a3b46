#include "front/json_text.h"

#include <cstdint>

#include "front/utf8_text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// JSON's own short escape for c, or 0 where it has none.
char ShortEscape(uint32_t c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

bool Escaped(uint32_t c, bool ascii) {
  return c < 0x20 || c == '"' || c == '\\' || (ascii ? c >= 0x7F : c >= 0x7F && c <= 0x9F);
}

size_t PutEscape(uint32_t unit, char* out) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[unit >> 12],
                         kHexDigits[(unit >> 8) & 15],
                         kHexDigits[(unit >> 4) & 15],
                         kHexDigits[unit & 15]};
  for (size_t i = 0; i < sizeof escape; ++i) out[i] = escape[i];
  return sizeof escape;
}

}  // namespace

bool IsUtf8(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s != 0) {
    Utf8Char c = DecodeUtf8(s);
    if (!c.WellFormed) return false;
    s += c.Length;
  }
  return true;
}

size_t PutJsonString(const char* text, bool ascii, char* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  out[n++] = '"';
  while (*s != 0) {
    Utf8Char c = DecodeUtf8(s);
    if (!c.WellFormed && !ascii) {
      // U+FFFD, the replacement character.
      out[n++] = '\xEF';
      out[n++] = '\xBF';
      out[n++] = '\xBD';
    } else if (!Escaped(c.Code, ascii)) {
      for (size_t i = 0; i < c.Length; ++i) out[n++] = static_cast<char>(s[i]);
    } else if (char letter = ShortEscape(c.Code); letter != 0) {
      out[n++] = '\\';
      out[n++] = letter;
    } else if (c.Code > 0xFFFF) {
      n += PutEscape(0xD800 + ((c.Code - 0x10000) >> 10), out + n);
      n += PutEscape(0xDC00 + ((c.Code - 0x10000) & 0x3FF), out + n);
    } else {
      n += PutEscape(c.Code, out + n);
    }
    s += c.Length;
  }
  out[n++] = '"';
  return n;
}

size_t PutBase64(const char* bytes, size_t length, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t n = 0;
  for (size_t i = 0; i < length; i += 3) {
    size_t left = length - i;
    uint32_t group = static_cast<uint32_t>(s[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(s[i + 1]) << 8;
    if (left > 2) group |= s[i + 2];
    out[n++] = kAlphabet[group >> 18];
    out[n++] = kAlphabet[(group >> 12) & 63];
    out[n++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out[n++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  return n;
}
