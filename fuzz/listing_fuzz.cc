// A listing's lines over arbitrary bytes, since a listing comes from
// elsewhere: the parser never reads or writes past the line, every line it
// takes names a path below the top without a NUL, and writing that line
// again gives back exactly the bytes it took, so that a tree has one
// listing and nothing else passes for one; in either ending of lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/listing_lines.h"

namespace {

void CheckLine(const uint8_t* data, size_t size, LineEnding ending) {
  // The line as the reader hands it over: without its line end, in a buffer
  // with room for the terminator and no more.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  ListingLine line;
  if (ParseListingLine(text.data(), size, &line, ending) != 0) return;
  if (line.Kind == ListingLineKind::File || line.Kind == ListingLineKind::Directory ||
      line.Kind == ListingLineKind::MountPoint) {
    if (line.PathLength == 0 || line.PathLength > kMostListingPath) std::abort();
    if (std::strlen(line.Path) != line.PathLength || line.Path[0] == '/') std::abort();
  }
  std::vector<char> written(kListingLineSize);
  size_t length = FormatListingLine(line, nullptr, written.data(), ending);
  if (length != size + 1 || written[size] != LineEndByte(ending)) std::abort();
  if (std::memcmp(written.data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kListingLineSize) return 0;
  CheckLine(data, size, LineEnding::Feed);
  // A NUL ends such a line: it can hold none.
  if (std::memchr(data, '\0', size) == nullptr) CheckLine(data, size, LineEnding::Nul);
  return 0;
}
