// The path helpers and display names over arbitrary paths: AddPart never
// writes past its buffer and leaves the path alone when the name does not
// fit, FilePart points into its path, ShortenName always fits its block, and
// the host mapping never overruns its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/progress_line.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/run_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t capacity = 1 + data[0] % 96;
  int prefixWidth = 1 + data[1] % 76;
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  const char* dir = text.data();
  const char* name =
      dir + std::strlen(dir) + 1 <= text.data() + text.size() - 1 ? dir + std::strlen(dir) + 1 : "";

  // AddPart into an exactly sized heap buffer, so that the sanitizer sees
  // any write past it.
  if (std::strlen(dir) < capacity) {
    char* buffer = static_cast<char*>(std::malloc(capacity));
    std::strcpy(buffer, dir);
    if (AddPart(buffer, name, capacity)) {
      if (std::strlen(buffer) >= capacity || std::strncmp(buffer, dir, std::strlen(dir)) != 0) {
        std::abort();
      }
    } else if (std::strcmp(buffer, dir) != 0) {
      std::abort();
    }
    const char* file = FilePart(buffer);
    if (file < buffer || file > buffer + std::strlen(buffer)) std::abort();
    std::free(buffer);
  }

  if (RunPool == nullptr) RunPool = CreatePool(MEMF_PUBLIC, 32768, 32768);
  const char* shown = ShortenName(dir, prefixWidth, {0, false});
  size_t shownLength = std::strlen(shown);
  if (shownLength >= static_cast<size_t>(kDisplayNameSize)) std::abort();
  if (prefixWidth + std::strlen(dir) <= 75 && std::strcmp(shown, dir) != 0) std::abort();
  if (shown[0] != '*') PoolFree(const_cast<char*>(shown));

  char* mapped = static_cast<char*>(std::malloc(capacity));
  if (MapToHostPath(dir, mapped, capacity) && std::strlen(mapped) >= capacity) std::abort();
  std::free(mapped);
  return 0;
}
