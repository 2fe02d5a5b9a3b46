// Names as JSON carries them: strict UTF-8 with one U+FFFD for each maximal
// subpart that begins no character (what Python's decode(errors="replace")
// gives), JSON's escapes and the C1 controls escaped, and the bytes of a
// name that is no UTF-8 in base64, RFC 4648's vectors included.
#include "front/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "front/utf8_text.h"

namespace {

std::string JsonString(const std::string& text, bool ascii = false) {
  std::string out(JsonStringSize(text.size()), '\0');
  out.resize(PutJsonString(text.c_str(), ascii, out.data()));
  return out;
}

std::string Base64(const std::string& bytes) {
  std::string out(Base64Size(bytes.size()), '\0');
  EXPECT_EQ(PutBase64(bytes.data(), bytes.size(), out.data()), out.size()) << bytes;
  return out;
}

const std::string kFffd = "\xef\xbf\xbd";

TEST(JsonTextTest, EachCharacterIsDecodedOrReplacedByItsMaximalSubpart) {
  struct Case {
    const char* What;
    std::string Bytes;
    uint32_t Code;
    size_t Length;
    bool WellFormed;
  } cases[] = {
      {"ASCII", "a", 'a', 1, true},
      {"two bytes", "\xc3\xa9", 0xE9, 2, true},
      {"three bytes", "\xe2\x82\xac", 0x20AC, 3, true},
      {"four bytes", "\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"the last code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"a lone continuation byte", "\x80x", 0xFFFD, 1, false},
      {"an overlong two-byte lead", "\xc0\xaf", 0xFFFD, 1, false},
      {"an overlong three-byte form", "\xe0\x80\x80", 0xFFFD, 1, false},
      {"the smallest three-byte form", "\xe0\xa0\x80", 0x800, 3, true},
      {"a surrogate", "\xed\xa0\x80", 0xFFFD, 1, false},
      {"the last before the surrogates", "\xed\x9f\xbf", 0xD7FF, 3, true},
      {"an overlong four-byte form", "\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0xFFFD, 1, false},
      {"a lead that none is", "\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"a sequence cut after two", "\xe2\x82x", 0xFFFD, 2, false},
      {"a sequence cut by the end", "\xf0\x9f\x98", 0xFFFD, 3, false},
      {"0xff", "\xff", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    Utf8Char decoded = DecodeUtf8(reinterpret_cast<const unsigned char*>(c.Bytes.c_str()));
    EXPECT_EQ(decoded.WellFormed, c.WellFormed) << c.What;
    EXPECT_EQ(decoded.Length, c.Length) << c.What;
    EXPECT_EQ(decoded.Code, c.Code) << c.What;
    EXPECT_EQ(IsUtf8(c.Bytes.c_str()), c.WellFormed && c.Length == c.Bytes.size()) << c.What;
  }
}

TEST(JsonTextTest, NamesAreStringsThatJsonReadsAndNoTerminalActsOn) {
  struct Case {
    std::string Name;
    std::string Json;
  } cases[] = {
      {"", "\"\""},
      {"plain name", "\"plain name\""},
      {"quote\"d", "\"quote\\\"d\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a/b", "\"a/b\""},
      {"tab\tline\nfeed\rcr\bbs\fff", "\"tab\\tline\\nfeed\\rcr\\bbs\\fff\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"\x1b[2J", "\"\\u001b[2J\""},
      {"del\x7f", "\"del\\u007f\""},
      {"csi\xc2\x9b", "\"csi\\u009b\""},
      {"nbsp\xc2\xa0", "\"nbsp\xc2\xa0\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad" + kFffd + "\""},
      {"\xff\xfe", "\"" + kFffd + kFffd + "\""},
      {"\xe0\x80", "\"" + kFffd + kFffd + "\""},
      {"\xe2\x82", "\"" + kFffd + "\""},
      {"\xed\xa0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
      {"-leading", "\"-leading\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.Name), c.Json) << c.Name;
  }
  // The most an escape takes: six bytes for each of the name's.
  std::string controls(1023, '\x01');
  EXPECT_EQ(JsonString(controls).size(), JsonStringSize(controls.size()));
}

// For a terminal whose character set is not UTF-8: nothing past ASCII, each
// such character an escape, a pair of surrogates past U+FFFF, as Python's
// json.dumps writes it.
TEST(JsonTextTest, InAsciiEveryOtherCharacterIsAnEscape) {
  struct Case {
    std::string Name;
    std::string Json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"tab\t\x1b", "\"tab\\t\\u001b\""},
      {"caf\xc3\xa9", "\"caf\\u00e9\""},
      {"s\xc5\x9b", "\"s\\u015b\""},
      {"\xe2\x82\xac", "\"\\u20ac\""},
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
      {"\xf4\x8f\xbf\xbf", "\"\\udbff\\udfff\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.Name, true), c.Json) << c.Name;
  }
  std::string broken(1023, '\xff');
  EXPECT_EQ(JsonString(broken, true).size(), JsonStringSize(broken.size()));
}

TEST(JsonTextTest, Base64IsRfc4648s) {
  struct Case {
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"bad\xff\xfe", "YmFk//4="},
      {std::string("\xfb\xef\xbe", 3), "++++"},
      {std::string("\xff\xff\xff", 3), "////"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64(c.Bytes), c.Text) << c.Bytes;
  }
}

}  // namespace
