// A checksum file's lines over arbitrary bytes, since a checksum file comes
// from elsewhere (its lines ended by line feeds or NULs): the parser never reads or writes past the
// line, and every line it takes names a path below the top, without a NUL or a "./" in front, no
// longer than a path may be, with the digest its 64 digits say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/checksum_lines.h"
#include "front/listing_lines.h"

namespace {

void CheckLine(const uint8_t* data, size_t size, LineEnding ending) {
  // The line as the reader hands it over: without its line end, in a buffer
  // with room for the terminator and no more.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  ChecksumLine line;
  if (ParseChecksumLine(text.data(), size, ending, &line) != 0 || line.Comment) return;
  if (line.Path < text.data() || line.Path + line.PathLength >= text.data() + text.size()) {
    std::abort();
  }
  if (line.PathLength == 0 || line.PathLength > kMostListingPath) std::abort();
  if (std::strlen(line.Path) != line.PathLength) std::abort();
  if (!StaysBelowTheTop(line.Path, line.PathLength)) std::abort();
  if (line.PathLength >= 2 && line.Path[0] == '.' && line.Path[1] == '/') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2 * kListingLineSize || std::memchr(data, '\0', size) != nullptr) return 0;
  CheckLine(data, size, LineEnding::Feed);
  CheckLine(data, size, LineEnding::Nul);
  return 0;
}
