#include <strings.h>

#include <cstring>

#include "platform/dos.h"
#include "platform/host/host_state.h"

namespace {
constexpr char kProgramVolume[] = "PROGDIR:";
constexpr size_t kProgramVolumeLength = sizeof kProgramVolume - 1;
}  // namespace

size_t VolumePrefixLength(const char* path) {
  return strncasecmp(path, kProgramVolume, kProgramVolumeLength) == 0 ? kProgramVolumeLength : 0;
}

bool MapToHostPath(const char* path, char* out, size_t size) {
  const char* base = "";
  const char* rest = path;
  if (VolumePrefixLength(path) != 0) {
    base = Host.ProgramDirectory;
    rest = path + kProgramVolumeLength;
  } else if (*path == '\0') {
    rest = ".";
  }
  size_t baseLength = std::strlen(base);
  size_t restLength = std::strlen(rest);
  bool separator = baseLength != 0 && restLength != 0 && base[baseLength - 1] != '/';
  if (baseLength + separator + restLength >= size) {
    SetIoErr(ERROR_LINE_TOO_LONG);
    return false;
  }
  std::memcpy(out, base, baseLength);
  if (separator) out[baseLength] = '/';
  std::memcpy(out + baseLength + separator, rest, restLength + 1);
  return true;
}
