// The command-line parser over arbitrary words: never crashes, never reads
// past its input, and every value it hands back is one of the words or the
// text after a keyword's '='.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front/command_entry.h"
#include "platform/common/arg_template.h"
#include "platform/dos.h"

namespace {

const char* LineInput;
size_t LineLength;

int NextFuzzByte() {
  if (LineLength == 0) return -1;
  --LineLength;
  return static_cast<unsigned char>(*LineInput++);
}

bool PointsInto(const char* p, const std::vector<char>& storage, const RDArgs& rdargs) {
  const char* line = rdargs.Line;
  return (p >= storage.data() && p < storage.data() + storage.size()) ||
         (p >= line && p < line + sizeof rdargs.Line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words are separated by NUL bytes; a 0x01 byte ends the words and starts
  // the input that "?" would read, NUL bytes and all.
  std::vector<char> storage(data, data + size);
  storage.push_back('\0');
  char* lineStart = static_cast<char*>(std::memchr(storage.data(), 1, size));
  LineInput = "";
  LineLength = 0;
  if (lineStart != nullptr) {
    *lineStart = '\0';
    LineInput = lineStart + 1;
    LineLength = static_cast<size_t>(storage.data() + size - LineInput);
  }
  std::vector<const char*> words;
  for (char* p = storage.data();
       p < (lineStart ? lineStart : storage.data() + size) && words.size() < 16;
       p += std::strlen(p) + 1) {
    words.push_back(p);
  }
  static RDArgs rdargs;
  intptr_t array[2] = {0, 0};
  int32_t code = ParseArgs(kArgTemplate, array, &rdargs, words.data(), words.size(), NextFuzzByte);
  if (code == 0 && array[0] != 0 &&
      !PointsInto(reinterpret_cast<const char*>(array[0]), storage, rdargs)) {
    std::abort();
  }

  char line[kArgLineSize];
  size_t length = size < sizeof line - 1 ? size : sizeof line - 1;
  std::memcpy(line, data, length);
  line[length] = '\0';
  char* split[kMaxArgWords];
  size_t count = 0;
  if (SplitArgLine(line, split, kMaxArgWords, &count) == 0) {
    for (size_t i = 0; i < count; ++i) {
      if (split[i] < line || split[i] >= line + sizeof line) std::abort();
    }
  }
  return 0;
}
