// Paths on a POSIX host: PROGDIR: and the program's directory.
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
    // Never some other directory in its place.
    if (!Host.ProgramDirectoryKnown) return HostFail(ERROR_DIR_NOT_FOUND);
    base = Host.ProgramDirectory;
    rest = path + kProgramVolumeLength;
  } else if (*path == '\0') {
    rest = ".";
  }
  size_t baseLength = std::strlen(base);
  size_t restLength = std::strlen(rest);
  bool separator = baseLength != 0 && restLength != 0 && base[baseLength - 1] != '/';
  if (baseLength + separator + restLength >= size) {
    return HostFail(ERROR_LINE_TOO_LONG);
  }
  std::memcpy(out, base, baseLength);
  if (separator) out[baseLength] = '/';
  std::memcpy(out + baseLength + separator, rest, restLength + 1);
  return true;
}

namespace {

bool CopyIfFits(char* out, size_t size, const char* text, size_t length) {
  if (length >= size) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// The file that a shell would have started for a bare command name: the
// first executable plain file of that name along the search path, an empty
// element meaning the current directory.
bool FindAlongSearchPath(const char* name, const char* searchPath, char* out, size_t size) {
  if (searchPath == nullptr) searchPath = "/bin:/usr/bin";  // the shell's own default
  size_t nameLength = std::strlen(name);
  for (const char* element = searchPath;;) {
    const char* end = std::strchr(element, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - element) : std::strlen(element);
    const char* directory = length != 0 ? element : ".";
    size_t directoryLength = length != 0 ? length : 1;
    if (directoryLength + 1 + nameLength < size) {
      std::memcpy(out, directory, directoryLength);
      out[directoryLength] = '/';
      std::memcpy(out + directoryLength + 1, name, nameLength + 1);
      struct stat status;
      if (access(out, X_OK) == 0 && stat(out, &status) == 0 && S_ISREG(status.st_mode)) {
        return true;
      }
    }
    if (end == nullptr) return false;
    element = end + 1;
  }
}

}  // namespace

bool FindProgramDirectory(const char* procExe, const char* argv0, const char* searchPath, char* out,
                          size_t size) {
  char found[kHostPathSize];
  char program[kHostPathSize];
  ssize_t n = procExe != nullptr ? readlink(procExe, program, sizeof program - 1) : -1;
  bool known = n > 0;
  if (known) {
    // The kernel names the executable itself, every link already resolved.
    program[n] = '\0';
  } else {
    // The name it was started by, or the file along PATH that the name
    // found, may be a link or lie below one: the program's directory is that
    // of the file they lead to (other/gl -> ../bin/grovesum is in bin/).
    static_assert(kHostPathSize >= PATH_MAX, "realpath writes up to PATH_MAX bytes");
    const char* name = nullptr;
    if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
      name = argv0;
    } else if (argv0 != nullptr && argv0[0] != '\0' &&
               FindAlongSearchPath(argv0, searchPath, found, sizeof found)) {
      name = found;
    }
    known = name != nullptr && realpath(name, program) != nullptr;
  }
  out[0] = '\0';
  if (!known) return false;
  // Every way above gives a path with a '/' before the program's name.
  char* slash = std::strrchr(program, '/');
  size_t length = slash == program ? 1 : static_cast<size_t>(slash - program);
  return CopyIfFits(out, size, program, length);
}
