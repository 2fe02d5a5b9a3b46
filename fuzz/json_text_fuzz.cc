// Names as JSON carries them, over arbitrary bytes: the string stays within
// its size, is valid JSON (well-formed UTF-8, no raw control character, no
// escape JSON lacks, surrogates only in pairs), holds no DEL or C1 control
// that could act on a terminal, nothing past ASCII where asked, and reads
// back as the name itself where the name is UTF-8, as
// its likeness (one U+FFFD for each maximal subpart) where it is not; and
// base64 reads back as the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/json_text.h"
#include "front/utf8_text.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PutUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text that a JSON string (quotes included) stands for, by the grammar
// of RFC 8259; aborts where it is not one, or holds what a terminal acts on.
std::string ReadJsonString(const std::string& json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
  std::string body = json.substr(1, json.size() - 2);
  if (!IsUtf8(body.c_str()) || body.find('\0') != std::string::npos) std::abort();
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == 0x7F || c == '"') std::abort();
    if (c == 0xC2 && static_cast<unsigned char>(body[i + 1]) <= 0x9F) std::abort();
    if (c != '\\') {
      text += static_cast<char>(c);
      continue;
    }
    char e = body.at(++i);
    const char* kShort = "\"\\/bfnrt";
    const char* kMeant = "\"\\/\b\f\n\r\t";
    if (e == 'u') {
      uint32_t code = 0;
      for (int k = 0; k < 4; ++k) {
        int v = HexValue(body.at(++i));
        if (v < 0) std::abort();
        code = code << 4 | static_cast<uint32_t>(v);
      }
      // A surrogate comes only as the first of a pair, the second after it.
      if (code >= 0xDC00 && code <= 0xDFFF) std::abort();
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (body.at(++i) != '\\' || body.at(++i) != 'u') std::abort();
        uint32_t low = 0;
        for (int k = 0; k < 4; ++k) {
          int v = HexValue(body.at(++i));
          if (v < 0) std::abort();
          low = low << 4 | static_cast<uint32_t>(v);
        }
        if (low < 0xDC00 || low > 0xDFFF) std::abort();
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      PutUtf8(code, &text);
    } else if (const char* at = std::strchr(kShort, e); at != nullptr && e != '\0') {
      text += kMeant[at - kShort];
    } else {
      std::abort();
    }
  }
  return text;
}

// The name as Unicode's practice reads it: each maximal subpart that begins
// no character, one U+FFFD.
std::string Likeness(const std::string& name) {
  std::string likeness;
  const auto* s = reinterpret_cast<const unsigned char*>(name.c_str());
  while (*s != 0) {
    Utf8Char c = DecodeUtf8(s);
    if (c.Length == 0 || c.Length > 4) std::abort();
    if (c.WellFormed) {
      likeness.append(reinterpret_cast<const char*>(s), c.Length);
    } else {
      likeness += "\xEF\xBF\xBD";
    }
    s += c.Length;
  }
  return likeness;
}

std::string ReadBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) std::abort();
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      size_t v = kAlphabet.find(c);
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pads;
        v = 0;
      } else if (v == std::string::npos || pads != 0) {
        std::abort();
      }
      group = group << 6 | static_cast<uint32_t>(v);
    }
    bytes += static_cast<char>(group >> 16);
    if (pads < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (pads < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1023) size = 1023;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string name = bytes.substr(0, bytes.find('\0'));

  for (bool ascii : {false, true}) {
    std::string json(JsonStringSize(name.size()), '\0');
    json.resize(PutJsonString(name.c_str(), ascii, json.data()));
    for (char c : json) {
      if (ascii && static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    std::string read = ReadJsonString(json);
    if (read != Likeness(name)) std::abort();
    if (IsUtf8(name.c_str()) != (read == name)) std::abort();
  }

  std::string base64(Base64Size(bytes.size()), '\0');
  if (PutBase64(bytes.data(), bytes.size(), base64.data()) != base64.size()) std::abort();
  if (ReadBase64(base64) != bytes) std::abort();
  return 0;
}
