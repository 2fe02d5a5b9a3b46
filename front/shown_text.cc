#include "front/shown_text.h"

#include <algorithm>
#include <cstring>

#include "front/char_width.h"

namespace {

constexpr char kReplacement[] = "?";

// One character of a text and what is shown for it.
struct ShownChar {
  const char* Shown;    // the character's own bytes, or kReplacement
  size_t ShownLength;   // bytes of Shown
  size_t SourceLength;  // bytes of the text it stands for
  int32_t Columns;
};

// What breaks a line apart wherever it is written.
bool IsLineControl(uint32_t code) {
  return code < 0x20 || code == 0x7F;
}

// What a terminal acts on besides.
bool IsTerminalControl(uint32_t code) {
  return IsLineControl(code) || (code >= 0x80 && code <= 0x9F);
}

// The length of the well-formed UTF-8 sequence at s, with its code point, or
// 0: overlong forms, surrogates and code points past U+10FFFF do not decode.
// A continuation byte is never NUL, so nothing past the terminator is read.
size_t DecodeUtf8(const unsigned char* s, uint32_t* code) {
  unsigned char lead = s[0];
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  uint32_t value, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0u) != 0x80u) return 0;
    value = value << 6 | (s[i] & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// The character at text, which is not at its terminator. Off a terminal a
// character is a byte, whatever the character set.
ShownChar NextShown(const char* text, TextForm form) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (!form.Terminal) return {IsLineControl(s[0]) ? kReplacement : text, 1, 1, 1};
  uint32_t code = s[0];
  size_t length = form.Utf8 ? DecodeUtf8(s, &code) : 1;
  if (length == 0 || IsTerminalControl(code)) {
    return {kReplacement, 1, length == 0 ? 1 : length, 1};
  }
  return {text, length, length, form.Utf8 ? CharColumns(code) : 1};
}

}  // namespace

ShownSize MeasureShown(const char* text, TextForm form) {
  ShownSize size = {0, 0};
  while (*text != '\0') {
    ShownChar c = NextShown(text, form);
    size.Bytes += c.ShownLength;
    size.Columns += c.Columns;
    text += c.SourceLength;
  }
  return size;
}

ShownSize CopyShown(char* out, const char* text, int32_t columns, size_t bytes, TextForm form) {
  // Off a terminal columns are bytes.
  if (!form.Terminal) bytes = columns <= 0 ? 0 : std::min(bytes, static_cast<size_t>(columns));
  ShownSize size = {0, 0};
  while (*text != '\0') {
    ShownChar c = NextShown(text, form);
    if (size.Bytes + c.ShownLength > bytes || size.Columns + c.Columns > columns) {
      // A line of a file is cut where its bytes run out, as it always was.
      if (!form.Terminal) {
        size_t part = bytes - size.Bytes;
        std::memcpy(out + size.Bytes, c.Shown, part);
        size.Bytes += part;
        size.Columns += static_cast<int32_t>(part);
      }
      break;
    }
    std::memcpy(out + size.Bytes, c.Shown, c.ShownLength);
    size.Bytes += c.ShownLength;
    size.Columns += c.Columns;
    text += c.SourceLength;
  }
  return size;
}

void ShowInPlace(char* text, TextForm form) {
  char* out = text;
  while (*text != '\0') {
    ShownChar c = NextShown(text, form);
    std::memmove(out, c.Shown, c.ShownLength);
    out += c.ShownLength;
    text += c.SourceLength;
  }
  *out = '\0';
}
