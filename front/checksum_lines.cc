#include "front/checksum_lines.h"

#include <cstring>

#include "front/digest_text.h"
#include "front/listing_lines.h"
#include "platform/dos.h"

namespace {

constexpr char kTagStart[] = "SHA256 (";
constexpr char kTagEnd[] = ") = ";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 digits of either case at text into digest.
bool TakeDigest(const char* text, uint8_t* digest) {
  for (size_t i = 0; i < kSha256DigestSize; ++i) {
    int high = HexValue(text[2 * i]);
    int low = high < 0 ? -1 : HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// The path of a tagged line: between "SHA256 (" and the last ") = ", which
// the digest after it cannot hold.
bool SplitTagged(char* text, size_t length, ChecksumLine* line, char** path, size_t* pathLength) {
  size_t head = sizeof kTagStart - 1;
  size_t tail = sizeof kTagEnd - 1 + kDigestTextLength;
  if (length < head + tail || std::memcmp(text, kTagStart, head) != 0) return false;
  char* end = text + length - tail;
  if (std::memcmp(end, kTagEnd, sizeof kTagEnd - 1) != 0) return false;
  if (!TakeDigest(end + sizeof kTagEnd - 1, line->Digest)) return false;
  *path = text + head;
  *pathLength = static_cast<size_t>(end - *path);
  return true;
}

bool SplitPlain(char* text, size_t length, ChecksumLine* line, char** path, size_t* pathLength) {
  size_t head = kDigestTextLength + 2;
  if (length < head || !TakeDigest(text, line->Digest)) return false;
  if (text[kDigestTextLength] != ' ') return false;
  char mode = text[kDigestTextLength + 1];
  if (mode != ' ' && mode != '*') return false;
  *path = text + head;
  *pathLength = length - head;
  return true;
}

}  // namespace

int32_t ParseChecksumLine(char* text, size_t length, LineEnding ending, ChecksumLine* line) {
  line->Comment = false;
  bool fed = ending == LineEnding::Feed;
  if (fed && length != 0 && text[length - 1] == '\r') --length;
  if (length == 0) return ERROR_BLANK_LINE;
  if (text[0] == '#') {
    line->Comment = true;
    return 0;
  }
  bool escaped = fed && text[0] == '\\';
  if (escaped) {
    ++text;
    --length;
  }
  char* path;
  size_t pathLength;
  if (!SplitTagged(text, length, line, &path, &pathLength) &&
      !SplitPlain(text, length, line, &path, &pathLength)) {
    return ERROR_CHECKSUM_LINE;
  }
  path[pathLength] = '\0';
  if (escaped && !UndoPathEscapes(path, &pathLength)) return ERROR_CHECKSUM_LINE;
  while (pathLength >= 2 && path[0] == '.' && path[1] == '/') {
    path += 2;
    pathLength -= 2;
  }
  if (pathLength > kMostListingPath) return ERROR_LINE_TOO_LONG;
  if (!StaysBelowTheTop(path, pathLength)) return ERROR_LISTING_PATH;
  line->Path = path;
  line->PathLength = pathLength;
  return 0;
}
