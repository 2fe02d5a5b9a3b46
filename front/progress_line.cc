#include "front/progress_line.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/run_pool.h"

namespace {

constexpr int kWholePathLimit = 75;
constexpr char kMarker[] = ".../";
constexpr int kMarkerLength = sizeof kMarker - 1;
constexpr char kNameTooLong[] = "<filename to long>";
constexpr char kNoMemory[] = "*ERR*";

// Copies source, terminator included, but never more than limit bytes; when
// limit bytes hold no terminator, the last of them becomes one.
void CopyBounded(char* destination, const char* source, size_t limit) {
  if (limit == 0) return;
  size_t length = std::strlen(source);
  size_t count = length + 1 <= limit ? length + 1 : limit;
  std::memcpy(destination, source, count);
  destination[count - 1] = '\0';
}

}  // namespace

const char* ShortenName(const char* path, int prefixWidth) {
  // The block only ever holds a display name, so running short of memory for
  // it changes no digest and is not the run's fault.
  auto* block = static_cast<char*>(PoolTryAlloc(kDisplayNameSize));
  if (block == nullptr) return kNoMemory;
  long length = static_cast<long>(std::strlen(path));
  if (prefixWidth + length <= kWholePathLimit) {
    std::memcpy(block, path, static_cast<size_t>(length) + 1);
    return block;
  }
  const char* filePart = FilePart(path);
  long filePartLength = static_cast<long>(std::strlen(filePart));
  long keep = kDisplayNameSize - prefixWidth - filePartLength - kMarkerLength;
  if (keep > 0) {
    std::memcpy(block, path, static_cast<size_t>(keep));
    block[keep] = '\0';
    if (filePartLength != 0) {
      std::strcat(block, kMarker);
      std::strcat(block, filePart);
    }
    return block;
  }
  CopyBounded(block, kNameTooLong, static_cast<size_t>(kDisplayNameSize + 1 - prefixWidth));
  return block;
}

void ShowProgressLine(const char* path) {
  const char* displayName = ShortenName(path, kProgressPrefixWidth);
  Printf("Hashing %-76s\r", displayName);
  if (displayName[0] != '*') PoolFree(const_cast<char*>(displayName));
}
