// A listing's lines over arbitrary bytes, since a listing comes from
// elsewhere: the parser never reads or writes past the line, every line it
// takes names a path below the top without a NUL, and writing that line
// again gives back exactly the bytes it took, so that a tree has one
// listing and nothing else passes for one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/listing_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kListingLineSize) return 0;
  // The line as the reader hands it over: without its line feed, in a buffer
  // with room for the terminator and no more.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  ListingLine line;
  if (ParseListingLine(text.data(), size, &line) != 0) return 0;
  if (line.Kind == ListingLineKind::File || line.Kind == ListingLineKind::Directory ||
      line.Kind == ListingLineKind::MountPoint) {
    if (line.PathLength == 0 || line.PathLength > kMostListingPath) std::abort();
    if (std::strlen(line.Path) != line.PathLength || line.Path[0] == '/') std::abort();
  }
  std::vector<char> written(kListingLineSize);
  size_t length = FormatListingLine(line, nullptr, written.data());
  if (length != size + 1 || written[size] != '\n') std::abort();
  if (std::memcmp(written.data(), data, size) != 0) std::abort();
  return 0;
}
