#include "front/shown_text.h"

#include <algorithm>
#include <cstring>

#include "front/char_width.h"
#include "front/utf8_text.h"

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

// The character at text, which is not at its terminator. Off a terminal a
// character is a byte, whatever the character set.
ShownChar NextShown(const char* text, TextForm form) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (!form.Terminal) return {IsLineControl(s[0]) ? kReplacement : text, 1, 1, 1};
  Utf8Char c = form.Utf8 ? DecodeUtf8(s) : Utf8Char{s[0], 1, true};
  // A byte that begins no character is one '?', as each has always been.
  if (!c.WellFormed) return {kReplacement, 1, 1, 1};
  if (IsTerminalControl(c.Code)) return {kReplacement, 1, c.Length, 1};
  return {text, c.Length, c.Length, form.Utf8 ? CharColumns(c.Code) : 1};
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
