// Locks, file information and file reading on a POSIX host.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/host/host_state.h"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// A lock is a descriptor that names the object without reading it, so that
// locking a FIFO or a device never blocks and never touches its data.
struct FileLock {
  int Fd;
};

struct FileHandle {
  int Fd;
};

int HostLockDescriptor(FileLock* lock) {
  return lock->Fd;
}

static int32_t EntryTypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return ST_USERDIR;
  if (S_ISREG(mode)) return ST_FILE;
  if (S_ISLNK(mode)) return ST_SOFTLINK;
  if (S_ISFIFO(mode)) return ST_PIPEFILE;
  return ST_SPECIAL;
}

int32_t HostEntryTypeOfMode(unsigned mode) {
  return EntryTypeOfMode(static_cast<mode_t>(mode));
}

// A descriptor for the object that path names, opened with flags and
// interrupted calls retried; -1 with IoErr set on failure.
static int OpenDescriptor(const char* path, int flags) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return -1;
  int fd;
  do {
    fd = open(hostPath, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailWithErrno(errno);
  return fd;
}

// A record that holds fd; without memory for it, fd is closed.
template <typename Record>
static Record* Holding(int fd) {
  auto* record = static_cast<Record*>(std::malloc(sizeof(Record)));
  if (record == nullptr) {
    close(fd);
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  record->Fd = fd;
  return record;
}

FileLock* Lock(const char* path, int32_t /*mode*/) {
  int fd = OpenDescriptor(path, O_PATH);
  return fd < 0 ? nullptr : Holding<FileLock>(fd);
}

void UnLock(FileLock* lock) {
  if (lock == nullptr) return;
  close(lock->Fd);
  std::free(lock);
}

bool Examine(FileLock* lock, FileInfoBlock* fib) {
  struct stat st;
  if (fstat(lock->Fd, &st) != 0) return FailWithErrno(errno);
  fib->fib_DirEntryType = EntryTypeOfMode(st.st_mode);
  fib->fib_Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  return true;
}

FileHandle* Open(const char* path, int32_t /*mode*/) {
  // Without blocking, and only a plain file: whatever the path names now may
  // not be what was listed and examined.
  int fd = OpenDescriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetIoErr(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  return Holding<FileHandle>(fd);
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
