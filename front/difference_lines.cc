#include "front/difference_lines.h"

#include <cstring>

#include "front/digest_text.h"

namespace {

// A path quoted with every byte escaped as \ooo, its quotes and a '/'.
constexpr size_t kMostShownPath = 4 * kMostListingPath + 3;
static_assert(2 * kMostShownPath + 5 <= kMostDifferenceLine, "a text line fits");

constexpr char kJsonVersion[] = "{\"grovesum_diff\":1,";

bool NeedsQuotes(const char* path) {
  for (const auto* c = reinterpret_cast<const unsigned char*>(path); *c != '\0'; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '"' || *c == '\\') return true;
  }
  return false;
}

// C's escape for c, or 0 where it has none but \ooo.
char EscapeLetter(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Writes the path as the text form shows it, or as it is where quoted is
// false; returns its length.
size_t PutPath(const DifferenceEnd& end, bool quoted, const TextForm* shown, char* out) {
  size_t n = 0;
  if (quoted) out[n++] = '"';
  for (const auto* c = reinterpret_cast<const unsigned char*>(end.Path); *c != '\0'; ++c) {
    if (!quoted || (*c >= 0x20 && *c != 0x7F && *c != '"' && *c != '\\')) {
      out[n++] = static_cast<char>(*c);
    } else if (char letter = EscapeLetter(*c); letter != 0) {
      out[n++] = '\\';
      out[n++] = letter;
    } else {
      out[n++] = '\\';
      out[n++] = static_cast<char>('0' + (*c >> 6));
      out[n++] = static_cast<char>('0' + ((*c >> 3) & 7));
      out[n++] = static_cast<char>('0' + (*c & 7));
    }
  }
  if (end.Directory) out[n++] = '/';
  if (quoted) out[n++] = '"';
  if (shown != nullptr) {
    out[n] = '\0';
    ShowInPlace(out, *shown);
    n = std::strlen(out);
  }
  return n;
}

// The text and -z forms: the letter and the paths, each followed by after.
size_t PutFields(const Difference& d, char after, bool quoting, const TextForm* shown, char* line) {
  const DifferenceEnd& first = d.A.Path != nullptr ? d.A : d.B;
  size_t n = 0;
  line[n++] = d.Letter;
  line[n++] = after == '\0' ? '\0' : '\t';
  n += PutPath(first, quoting && NeedsQuotes(first.Path), shown, line + n);
  if (d.Letter == 'R') {
    line[n++] = after == '\0' ? '\0' : '\t';
    n += PutPath(d.B, quoting && NeedsQuotes(d.B.Path), shown, line + n);
  }
  line[n++] = after;
  return n;
}

size_t PutText(const char* text, char* out) {
  size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return length;
}

// ,"key": and what follows.
size_t PutKey(const char* key, char* out) {
  size_t n = 0;
  out[n++] = ',';
  out[n++] = '"';
  n += PutText(key, out + n);
  out[n++] = '"';
  out[n++] = ':';
  return n;
}

size_t PutJsonPath(const char* key, const char* bytesKey, const char* path, bool ascii, char* out) {
  size_t n = PutKey(key, out);
  n += PutJsonString(path, ascii, out + n);
  if (!IsUtf8(path)) {
    n += PutKey(bytesKey, out + n);
    out[n++] = '"';
    n += PutBase64(path, std::strlen(path), out + n);
    out[n++] = '"';
  }
  return n;
}

size_t PutDigest(const char* key, const uint8_t* digest, char* out) {
  size_t n = PutKey(key, out);
  if (digest == nullptr) return n + PutText("null", out + n);
  out[n++] = '"';
  DigestToText(digest, out + n);
  n += kDigestTextLength;
  out[n++] = '"';
  return n;
}

const char* KindName(const DifferenceEnd& end) {
  if (end.MountPoint) return "\"mount\"";
  return end.Directory ? "\"directory\"" : "\"file\"";
}

size_t PutJson(const Difference& d, const TextForm* shown, char* line) {
  const DifferenceEnd& first = d.A.Path != nullptr ? d.A : d.B;
  bool ascii = shown != nullptr && !shown->Utf8;
  size_t n = PutText(kJsonVersion, line);
  n += PutText("\"type\":\"difference\"", line + n);
  n += PutKey("letter", line + n);
  line[n++] = '"';
  line[n++] = d.Letter;
  line[n++] = '"';
  n += PutJsonPath("path", "path_base64", first.Path, ascii, line + n);
  if (d.Letter == 'R') n += PutJsonPath("b_path", "b_path_base64", d.B.Path, ascii, line + n);
  n += PutKey("kind", line + n);
  n += PutText(KindName(first), line + n);
  if (d.Letter == 'T') {
    n += PutKey("b_kind", line + n);
    n += PutText(KindName(d.B), line + n);
  }
  if (d.A.Path != nullptr) n += PutDigest("a_digest", d.A.Digest, line + n);
  if (d.B.Path != nullptr) n += PutDigest("b_digest", d.B.Digest, line + n);
  line[n++] = '}';
  line[n++] = '\n';
  return n;
}

}  // namespace

size_t FormatDifference(const Difference& difference, OutputForm form, const TextForm* shown,
                        char* line) {
  switch (form) {
    case OutputForm::Text:
      return PutFields(difference, '\n', true, shown, line);
    case OutputForm::Zero:
      return PutFields(difference, '\0', false, shown, line);
    case OutputForm::Json:
      return PutJson(difference, shown, line);
  }
  return 0;
}

void CountDifference(char letter, DifferenceCounts* counts) {
  const char* at = std::strchr(kDifferenceLetters, letter);
  if (at != nullptr && letter != '\0') ++counts->ByLetter[at - kDifferenceLetters];
}

size_t FormatJsonSummary(const uint8_t* digestA, const uint8_t* digestB,
                         const DifferenceCounts& counts, char* line) {
  size_t n = PutText(kJsonVersion, line);
  n += PutText("\"type\":\"summary\"", line + n);
  n += PutDigest("a_digest", digestA, line + n);
  n += PutDigest("b_digest", digestB, line + n);
  uint64_t total = 0;
  for (uint64_t count : counts.ByLetter) total += count;
  n += PutKey("differences", line + n);
  n += CountToText(static_cast<int64_t>(total), line + n);
  n += PutKey("counts", line + n);
  for (size_t i = 0; i < kDifferenceLetterCount; ++i) {
    line[n++] = i == 0 ? '{' : ',';
    line[n++] = '"';
    line[n++] = kDifferenceLetters[i];
    line[n++] = '"';
    line[n++] = ':';
    n += CountToText(static_cast<int64_t>(counts.ByLetter[i]), line + n);
  }
  line[n++] = '}';
  n += PutKey("answer", line + n);
  n += PutText(total == 0 ? "\"same\"" : "\"different\"", line + n);
  line[n++] = '}';
  line[n++] = '\n';
  return n;
}
