// Reading plain files on a POSIX host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/host/host_state.h"

struct FileHandle {
  int Fd;
};

namespace {

// A path that is no entry of a held directory is the user's: it is mapped
// and opened from the top, still without following a last link.
int OpenUserPath(const char* path) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return -1;
  int fd =
      HostOpenAt(AT_FDCWD, hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) FailWithErrno(errno);
  return fd;
}

}  // namespace

FileHandle* Open(const char* path, int32_t /*mode*/) {
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  // The lock that the caller has just examined and released hands over its
  // descriptor: the very file whose size was examined, at no further call.
  int fd = TakeParkedFile(directory, name);
  if (fd < 0) {
    fd = directory != nullptr ? OpenEntryForReading(directory, name) : OpenUserPath(path);
    if (fd < 0) return nullptr;
    // Whatever the path names now may not be what was listed and examined.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      HostFail(ERROR_OBJECT_WRONG_TYPE);
      return nullptr;
    }
  }
  auto* file = static_cast<FileHandle*>(HostAllocate(sizeof(FileHandle)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->Fd = fd;
  return file;
}

int32_t Read(FileHandle* file, void* buffer, int32_t length) {
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < length) {
    ssize_t n = read(file->Fd, out + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int32_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      FailWithErrno(errno);
      return -1;
    }
  }
  return done;
}

void Close(FileHandle* file) {
  if (file == nullptr) return;
  close(file->Fd);
  std::free(file);
}
