// The path helpers and display names over arbitrary paths: AddPart never
// writes past its buffer and leaves the path alone when the name does not
// fit, FilePart points into its path, ShortenName's display names are safe
// and fit their block and line on every kind of console, and the host
// mapping never overruns its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/progress_line.h"
#include "front/shown_text.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/run_pool.h"

namespace {

// The display name fits its block and the line, never carries a C0 control
// or DEL (nor, on a terminal, a C1 control), is cut between characters on a
// terminal, and is the whole path as shown whenever that fits.
void CheckDisplayName(const char* path, int prefixWidth, ConsoleShape console) {
  const char* shown = ShortenName(path, prefixWidth, console);
  size_t length = std::strlen(shown);
  size_t blockSize = console.Columns != 0 ? kTerminalNameSize : kDisplayNameSize;
  if (length >= blockSize) std::abort();
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(shown[i]);
    if (byte < 0x20 || byte == 0x7F) std::abort();
    if (console.Columns != 0 && !console.Utf8 && byte >= 0x80 && byte <= 0x9F) std::abort();
  }
  TextForm form = {console.Utf8, console.Columns != 0};
  int room = LineColumnsFor(console) - prefixWidth;
  if (MeasureShown(shown, form).Columns > (room > 0 ? room : 0)) std::abort();
  std::vector<char> copy(shown, shown + length + 1);
  ShowInPlace(copy.data(), form);
  if (console.Columns != 0 && std::strcmp(copy.data(), shown) != 0) std::abort();
  std::vector<char> whole(path, path + std::strlen(path) + 1);
  ShowInPlace(whole.data(), form);
  ShownSize size = MeasureShown(path, form);
  if (prefixWidth + size.Columns <= LineColumnsFor(console) - 1 && size.Bytes < blockSize &&
      std::strcmp(shown, whole.data()) != 0) {
    std::abort();
  }
  if (shown[0] != '*') PoolFree(const_cast<char*>(shown));
}

}  // namespace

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
  const ConsoleShape consoles[] = {
      {0, false}, {0, true}, {80, true}, {60, false}, {data[0] % 128, (data[1] & 0x80) != 0}};
  for (ConsoleShape console : consoles) CheckDisplayName(dir, prefixWidth, console);

  char* mapped = static_cast<char*>(std::malloc(capacity));
  if (MapToHostPath(dir, mapped, capacity) && std::strlen(mapped) >= capacity) std::abort();
  std::free(mapped);
  return 0;
}
