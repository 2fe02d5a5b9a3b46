// Locks on a POSIX host.
//
// The walk locks a directory, lists it, then locks each of its entries by
// the entry's path. Here a lock on a directory keeps a descriptor open and
// stays on a stack of held directories while it lasts; a path that names an
// entry directly inside the directory at the top of that stack (or further
// down it) is reached relative to that directory's descriptor, without
// following a link, so an entry replaced by a link after the listing, or a
// directory on the way to it replaced by one, can never lead outside the
// tree. Only a path that is not an entry of a held directory, the user's
// PATH, is resolved from the top and may pass through links.
//
// A plain file's lock opens the file for reading: the status that Examine
// gives comes from that descriptor, and when the lock is released the
// descriptor is kept for an Open of the same path that follows at once, as
// the file digest does. A file then costs an open, a status call on the
// descriptor, its reads and a close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/common/path_syntax.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

#ifndef O_NOATIME
#define O_NOATIME 0
#endif

namespace {

// Without blocking (a FIFO), without taking a terminal, without following
// a link in the last component.
constexpr int kEntryFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

FileLock* TopHeld = nullptr;  // the directory held most recently
size_t DescriptorsHeld = 0;   // by the held directories

// A plain file's lock, released and waiting for its Open.
FileLock* Parked = nullptr;

// Access times stay as they are where the host lets this process say so:
// for files of its own user, or for any file when it is privileged. The
// directory's owner predicts its entries' owner; where that is wrong, the
// one refusal turns the request off for the rest of the directory, so no
// file costs two opens.
bool MayKeepAtime(const struct stat& directory) {
  static const uid_t user = geteuid();
  return user == 0 || directory.st_uid == user;
}

// Opens name inside directory with flags, keeping access times where the
// directory allows it.
int OpenInside(FileLock* directory, int base, const char* name, int flags) {
  int fd = directory->AtimeFree ? HostOpenAt(base, name, flags | O_NOATIME)
                                : HostOpenAt(base, name, flags);
  if (fd < 0 && errno == EPERM && directory->AtimeFree) {
    directory->AtimeFree = false;
    fd = HostOpenAt(base, name, flags);
  }
  return fd;
}

// A directory's lock goes on the stack, with its descriptor while the
// budget lasts; deeper directories are reached again when needed.
void Hold(FileLock* lock) {
  if (lock->Fd >= 0) {
    if (DescriptorsHeld < Host.DirectoryDescriptorBudget) {
      ++DescriptorsHeld;
    } else {
      close(lock->Fd);
      lock->Fd = -1;
    }
  }
  lock->AtimeFree = O_NOATIME != 0 && MayKeepAtime(lock->Status);
  lock->Held = true;
  lock->Below = TopHeld;
  TopHeld = lock;
}

// The lock for path on fd (or on its status alone, fd -1), reached through
// parent under name; a directory's goes on the stack. Null, with fd closed,
// when there is no memory for it.
FileLock* NewLock(const char* path, int fd, const struct stat& status, FileLock* parent,
                  const char* name) {
  // Only a directory's entries, and a user's path, are ever found by the
  // whole path; any other entry is known by its directory and its name,
  // which spares copying a deep path for every file.
  if (parent != nullptr && !S_ISDIR(status.st_mode)) path = name;
  size_t pathLength = std::strlen(path);
  auto* lock = static_cast<FileLock*>(HostAllocate(sizeof(FileLock) + pathLength + 1));
  if (lock == nullptr) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  lock->Fd = fd;
  lock->Stream = nullptr;
  lock->Status = status;
  lock->Parent = parent;
  lock->Below = nullptr;
  lock->Held = false;
  lock->AtimeFree = false;
  lock->PathLength = pathLength;
  lock->Path = reinterpret_cast<char*>(lock + 1);
  std::memcpy(lock->Path, path, pathLength + 1);
  lock->Name = name != nullptr ? lock->Path + (name - path) : lock->Path;
  if (S_ISDIR(status.st_mode)) Hold(lock);
  return lock;
}

void Unhold(FileLock* lock) {
  FileLock** link = &TopHeld;
  while (*link != lock) link = &(*link)->Below;
  *link = lock->Below;
  if (lock->Fd >= 0) --DescriptorsHeld;
}

void CloseDescriptor(FileLock* lock) {
  if (lock->Stream != nullptr) {
    closedir(lock->Stream);
  } else if (lock->Fd >= 0) {
    close(lock->Fd);
  }
}

void ReleaseParked() {
  if (Parked == nullptr) return;
  CloseDescriptor(Parked);
  std::free(Parked);
  Parked = nullptr;
}

// A descriptor to open entries of directory relative to, and whether it is
// a new one that the caller closes; -1 with IoErr set.
int EntryBase(FileLock* directory, bool* transient) {
  *transient = directory->Fd < 0;
  return directory->Fd >= 0 ? directory->Fd : ReopenLockedDirectory(directory);
}

FileLock* LockEntry(FileLock* directory, const char* name, const char* path) {
  bool transient;
  int base = EntryBase(directory, &transient);
  if (base < 0) return nullptr;
  struct stat status;
  int error = 0;
  int fd = OpenInside(directory, base, name, kEntryFlags);
  if (fd >= 0) {
    if (fstat(fd, &status) != 0) {
      error = errno;
      close(fd);
      fd = -1;
    }
  } else if (errno != ENXIO || fstatat(base, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // A socket cannot be opened at all, but it is still an entry to lock.
    error = errno;
  }
  if (transient) close(base);
  if (error != 0) {
    FailWithErrno(error);
    return nullptr;
  }
  // Only a directory or a plain file is ever read through its lock; what
  // else was opened (a FIFO, a device) is closed at once.
  if (fd >= 0 && !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
    close(fd);
    fd = -1;
  }
  return NewLock(path, fd, status, directory, name);
}

FileLock* LockUserPath(const char* path) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return nullptr;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = HostOpenAt(AT_FDCWD, hostPath, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = HostOpenAt(AT_FDCWD, hostPath, flags);
  struct stat status;
  if (fd >= 0) {
    if (fstat(fd, &status) != 0) {
      int error = errno;
      close(fd);
      FailWithErrno(error);
      return nullptr;
    }
  } else if (errno != ENOTDIR || stat(hostPath, &status) != 0) {
    // Not a directory: known by its status alone, which never opens a FIFO
    // or a device that the user named.
    FailWithErrno(errno);
    return nullptr;
  }
  return NewLock(path, fd, status, nullptr, nullptr);
}

}  // namespace

FileLock* HeldDirectoryOf(const char* path, const char** name) {
  for (FileLock* held = TopHeld; held != nullptr; held = held->Below) {
    *name = EntryNameIn(held->Path, held->PathLength, path);
    if (*name != nullptr) return held;
  }
  return nullptr;
}

int OpenEntryForReading(FileLock* directory, const char* name) {
  bool transient;
  int base = EntryBase(directory, &transient);
  if (base < 0) return -1;
  int fd = OpenInside(directory, base, name, kEntryFlags);
  int error = errno;
  if (transient) close(base);
  if (fd < 0) FailWithErrno(error);
  return fd;
}

int TakeParkedFile(FileLock* directory, const char* name) {
  if (Parked == nullptr) return -1;
  int fd = -1;
  if (directory != nullptr && Parked->Parent == directory && std::strcmp(Parked->Name, name) == 0) {
    fd = Parked->Fd;
    Parked->Fd = -1;
  }
  ReleaseParked();
  return fd;
}

int ReopenLockedDirectory(FileLock* lock) {
  int fd;
  if (lock->Parent == nullptr) {
    char hostPath[kHostPathSize];
    if (!MapToHostPath(lock->Path, hostPath, sizeof hostPath)) return -1;
    fd = HostOpenAt(AT_FDCWD, hostPath, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } else {
    bool transient;
    int base = EntryBase(lock->Parent, &transient);
    if (base < 0) return -1;
    fd = OpenInside(lock->Parent, base, lock->Name, kEntryFlags | O_DIRECTORY);
    int error = errno;
    if (transient) close(base);
    errno = error;
  }
  if (fd < 0) {
    FailWithErrno(errno);
    return -1;
  }
  // The descriptor the lock gave up pinned its directory; a new one must
  // find that very directory, not one moved into its place since.
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != lock->Status.st_dev ||
      now.st_ino != lock->Status.st_ino) {
    close(fd);
    HostFail(ERROR_OBJECT_NOT_FOUND);
    return -1;
  }
  return fd;
}

int32_t HostEntryTypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return ST_USERDIR;
  if (S_ISREG(mode)) return ST_FILE;
  if (S_ISLNK(mode)) return ST_SOFTLINK;
  if (S_ISFIFO(mode)) return ST_PIPEFILE;
  return ST_SPECIAL;
}

FileLock* Lock(const char* path, int32_t /*mode*/) {
  // A parked file was examined and found to need no Open; its time is over.
  ReleaseParked();
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  return directory != nullptr ? LockEntry(directory, name, path) : LockUserPath(path);
}

void UnLock(FileLock* lock) {
  if (lock == nullptr) return;
  if (S_ISREG(lock->Status.st_mode) && lock->Fd >= 0) {
    ReleaseParked();
    Parked = lock;
    return;
  }
  if (lock->Held) {
    ReleaseParked();  // it lies inside, so it goes first
    Unhold(lock);
  }
  CloseDescriptor(lock);
  std::free(lock);
}

void ReleaseHostLocks() {
  ReleaseParked();
}

bool Examine(FileLock* lock, FileInfoBlock* fib) {
  mode_t mode = lock->Status.st_mode;
  fib->fib_DirEntryType = HostEntryTypeOfMode(mode);
  fib->fib_Size = S_ISREG(mode) ? static_cast<int64_t>(lock->Status.st_size) : 0;
  return true;
}
