// Locks, file information and file reading on a POSIX host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/host/host_state.h"

// A lock is the object's status, taken once when it is locked, and its host
// path. Locking a file and examining it, as every file of a walk is, then
// costs one status call; nothing is opened, so locking a FIFO or a device
// never blocks. A directory is opened only when it is listed.
struct FileLock {
  struct stat Status;
  char* Path;  // in the same allocation, right after the record
};

struct FileHandle {
  int Fd;
};

const char* HostLockPath(FileLock* lock) {
  return lock->Path;
}

int32_t HostEntryTypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return ST_USERDIR;
  if (S_ISREG(mode)) return ST_FILE;
  if (S_ISLNK(mode)) return ST_SOFTLINK;
  if (S_ISFIFO(mode)) return ST_PIPEFILE;
  return ST_SPECIAL;
}

int OpenHostPath(const char* hostPath, int flags) {
  int fd;
  do {
    fd = open(hostPath, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailWithErrno(errno);
  return fd;
}

FileLock* Lock(const char* path, int32_t /*mode*/) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return nullptr;
  struct stat status;
  if (stat(hostPath, &status) != 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  size_t pathSize = std::strlen(hostPath) + 1;
  auto* lock = static_cast<FileLock*>(std::malloc(sizeof(FileLock) + pathSize));
  if (lock == nullptr) {
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  lock->Status = status;
  lock->Path = reinterpret_cast<char*>(lock + 1);
  std::memcpy(lock->Path, hostPath, pathSize);
  return lock;
}

void UnLock(FileLock* lock) {
  std::free(lock);
}

bool Examine(FileLock* lock, FileInfoBlock* fib) {
  mode_t mode = lock->Status.st_mode;
  fib->fib_DirEntryType = HostEntryTypeOfMode(mode);
  fib->fib_Size = S_ISREG(mode) ? static_cast<int64_t>(lock->Status.st_size) : 0;
  return true;
}

FileHandle* Open(const char* path, int32_t /*mode*/) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return nullptr;
  // Without blocking, not through a link, and only a plain file: whatever
  // the path names now may not be what was listed and examined.
  int fd = OpenHostPath(hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetIoErr(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  auto* file = static_cast<FileHandle*>(std::malloc(sizeof(FileHandle)));
  if (file == nullptr) {
    close(fd);
    SetIoErr(ERROR_NO_FREE_STORE);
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
