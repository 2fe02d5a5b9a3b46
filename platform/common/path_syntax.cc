// AddPart and FilePart, the same on every platform: they differ only in
// which names are volumes, which VolumePrefixLength answers.
#include <cstring>

#include "platform/common/path_syntax.h"
#include "platform/dos.h"

bool AddPart(char* dirname, const char* filename, size_t size) {
  size_t dirLength = std::strlen(dirname);
  size_t nameLength = std::strlen(filename);
  bool needsSeparator =
      dirLength != 0 && dirname[dirLength - 1] != '/' && VolumePrefixLength(dirname) != dirLength;
  size_t total = dirLength + (needsSeparator ? 1 : 0) + nameLength;
  // The total leaves out the terminator, so equality fails too: "a" and "bc" make "a/bc", 4
  // characters, which needs a size of 5. Checked before any write, so dirname is unchanged on
  // failure.
  if (total >= size) {
    SetIoErr(ERROR_LINE_TOO_LONG);
    return false;
  }
  char* end = dirname + dirLength;
  if (needsSeparator) *end++ = '/';
  std::memcpy(end, filename, nameLength + 1);
  return true;
}

// Without a slash after the volume prefix, the result is everything behind that prefix; a path
// ending in '/' gives an empty string.
const char* FilePart(const char* path) {
  const char* start = path + VolumePrefixLength(path);
  const char* slash = std::strrchr(start, '/');
  return slash != nullptr ? slash + 1 : start;
}

const char* PathBelow(const char* directoryPath, size_t directoryLength, const char* path) {
  if (std::strncmp(path, directoryPath, directoryLength) != 0) return nullptr;
  const char* below = path + directoryLength;
  bool joinedWithSeparator = directoryLength != 0 && directoryPath[directoryLength - 1] != '/' &&
                             VolumePrefixLength(directoryPath) != directoryLength;
  if (joinedWithSeparator) {
    if (*below != '/') return nullptr;
    ++below;
  }
  return *below != '\0' ? below : nullptr;
}

const char* EntryNameIn(const char* directoryPath, size_t directoryLength, const char* path) {
  const char* name = PathBelow(directoryPath, directoryLength, path);
  if (name == nullptr || std::strchr(name, '/') != nullptr) return nullptr;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return nullptr;
  return name;
}
