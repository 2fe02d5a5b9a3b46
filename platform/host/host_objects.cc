// Objects on a POSIX host: what the DOS object calls reach, list and read
// (platform/common/dos_objects.cc), as open descriptors. An entry is always
// opened relative to its directory's descriptor with O_NOFOLLOW, so it is
// never resolved from the top and never through a link; only a user's path
// is resolved by the host from the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/common/dir_listing.h"
#include "platform/common/dos_objects.h"
#include "platform/common/task_records.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/host/host_state.h"
#include "platform/impossible.h"
#include "platform/run_fault.h"

#ifndef O_NOATIME
#define O_NOATIME 0
#endif

struct PlatformObject {
  int Fd;  // -1 for an object known by its status alone
  // The descriptor table Fd is in (ThisDescriptorTable of the thread that
  // made it), and a number that no other object has: a task with a table
  // of its own reaches an object of the walk's through a copy, made again
  // only when the object is another.
  const void* Table;
  uint64_t Serial;
  // For a directory: its entries are opened without touching their access
  // times. Threads that share the directory share the flag.
  std::atomic<bool> AtimeFree;
};

namespace {

// Without blocking (a FIFO), without taking a terminal, without following
// a link in the last component.
constexpr int kEntryFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
// A directory named by the user, or reached again: links are the user's.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int OpenAt(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = openat(directory, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Access times stay as they are where the host lets this process say so:
// for files of its own user, or for any file when it is privileged. The
// directory's owner predicts its entries' owner; where that is wrong, the
// one refusal turns the request off for the rest of the directory, so no
// file costs two opens.
bool MayKeepAtime(const struct stat& directory) {
  static const uid_t user = geteuid();
  return user == 0 || directory.st_uid == user;
}

int OpenKeepingAtime(int base, const char* name, int flags, std::atomic<bool>* atimeFree) {
  if (!atimeFree->load(std::memory_order_relaxed)) return OpenAt(base, name, flags);
  int fd = OpenAt(base, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) {
    atimeFree->store(false, std::memory_order_relaxed);
    fd = OpenAt(base, name, flags);
  }
  return fd;
}

int32_t EntryTypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return ST_USERDIR;
  if (S_ISREG(mode)) return ST_FILE;
  if (S_ISLNK(mode)) return ST_SOFTLINK;
  if (S_ISFIFO(mode)) return ST_PIPEFILE;
  return ST_SPECIAL;
}

DateStamp StampOf(const timespec& time) {
  return {static_cast<int64_t>(time.tv_sec), static_cast<int32_t>(time.tv_nsec)};
}

void StatusFrom(const struct stat& st, ObjectStatus* status) {
  status->Type = EntryTypeOfMode(st.st_mode);
  status->Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  status->Date = StampOf(st.st_mtim);
  status->Changed = StampOf(st.st_ctim);
  status->Identity[0] = static_cast<uint64_t>(st.st_dev);
  status->Identity[1] = static_cast<uint64_t>(st.st_ino);
  status->Links = static_cast<uint32_t>(st.st_nlink);
}

std::atomic<uint64_t> LastSerial{0};

// The descriptor of object in this thread's table: its own, or this task's
// copy of the walk's (one at a time: a task's files come directory by
// directory); -1, with errno set, when no copy can be had. Short of
// descriptors or memory, the caller meets it as any open that fails so;
// otherwise a task that cannot reach the directory lent to it would leave
// out every file it was to read there, so that is the run's fault.
int FdHere(const PlatformObject* object) {
  if (object->Fd < 0 || object->Table == ThisDescriptorTable()) return object->Fd;
  GROVESUM_IMPOSSIBLE_IF(object->Table != nullptr, "an object of another task's own table");
  thread_local uint64_t copied = 0;
  thread_local int copy = -1;
  if (copied != object->Serial) {
    if (copy >= 0) close(copy);
    copy = CopyOfTheWalksDescriptor(object->Fd);
    copied = copy >= 0 ? object->Serial : 0;
    if (copy < 0 && errno != EMFILE && errno != ENFILE && errno != ENOMEM) {
      RecordRunFault(ERROR_DIRECTORY_NOT_LENT);
    }
  }
  return copy;
}

// The object for fd (-1: known by its status alone); null, with fd closed,
// when there is no memory for it.
PlatformObject* NewObject(int fd, bool atimeFree) {
  auto* object = static_cast<PlatformObject*>(PlatformAllocate(sizeof(PlatformObject)));
  if (object == nullptr) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  object->Fd = fd;
  object->Table = ThisDescriptorTable();
  object->Serial = LastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  new (&object->AtimeFree) std::atomic<bool>(atimeFree);
  return object;
}

PlatformObject* NewObject(int fd, const struct stat& st, ObjectStatus* status) {
  StatusFrom(st, status);
  return NewObject(fd, O_NOATIME != 0 && S_ISDIR(st.st_mode) && MayKeepAtime(st));
}

// The object for a descriptor just opened, or null with IoErr set from
// errno when the open failed.
PlatformObject* Opened(int fd, ObjectStatus* status) {
  struct stat st;
  if (fd < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    FailWithErrno(error);
    return nullptr;
  }
  return NewObject(fd, st, status);
}

int32_t ListedType(int directory, const dirent64* entry) {
  switch (entry->d_type) {
    case DT_DIR:
      return ST_USERDIR;
    case DT_REG:
      return ST_FILE;
    case DT_LNK:
      return ST_SOFTLINK;
    case DT_FIFO:
      return ST_PIPEFILE;
    case DT_UNKNOWN:
      break;
    default:
      return ST_SPECIAL;
  }
  struct stat st;
  if (fstatat(directory, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return EntryTypeOfMode(st.st_mode);
}

}  // namespace

PlatformObject* ReachUserPath(const char* path, ObjectStatus* status) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return nullptr;
  std::atomic<bool> atimeFree{O_NOATIME != 0};
  int fd = OpenKeepingAtime(AT_FDCWD, hostPath, kDirectoryFlags, &atimeFree);
  if (fd >= 0 || errno != ENOTDIR) return Opened(fd, status);
  // Not a directory: known by its status alone, which never opens a FIFO or
  // a device that the user named.
  struct stat st;
  if (stat(hostPath, &st) != 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  return NewObject(-1, st, status);
}

PlatformObject* OpenUserPath(const char* path, ObjectStatus* status) {
  char hostPath[kHostPathSize];
  if (!MapToHostPath(path, hostPath, sizeof hostPath)) return nullptr;
  std::atomic<bool> atimeFree{O_NOATIME != 0};
  // The user's path, links and all, as Lock reaches it.
  return Opened(OpenKeepingAtime(AT_FDCWD, hostPath, kEntryFlags & ~O_NOFOLLOW, &atimeFree),
                status);
}

PlatformObject* ReachEntry(PlatformObject* directory, const char* name, ObjectStatus* status) {
  int base = FdHere(directory);
  if (base < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  int fd = OpenKeepingAtime(base, name, kEntryFlags, &directory->AtimeFree);
  if (fd >= 0 || errno != ENXIO) {
    PlatformObject* object = Opened(fd, status);
    // Only a directory or a plain file is ever read through its lock; what
    // else was opened (a FIFO, a device) is closed at once.
    if (object != nullptr && status->Type != ST_USERDIR && status->Type != ST_FILE) {
      close(object->Fd);
      object->Fd = -1;
    }
    return object;
  }
  // A socket cannot be opened at all, but it is still an entry to lock.
  struct stat st;
  if (fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  return NewObject(-1, st, status);
}

bool StatusOfEntry(PlatformObject* directory, const char* name, ObjectStatus* status) {
  char hostPath[kHostPathSize];
  int base = AT_FDCWD;
  int flags = AT_SYMLINK_NOFOLLOW;
  if (directory == nullptr) {
    if (!MapToHostPath(name, hostPath, sizeof hostPath)) return false;
    name = hostPath;
    flags = 0;  // the user's links, as Lock follows them
  } else {
    base = FdHere(directory);
    if (base < 0) {
      FailWithErrno(errno);
      return false;
    }
  }
  struct stat st;
  if (fstatat(base, name, &st, flags) != 0) {
    FailWithErrno(errno);
    return false;
  }
  // What an open with O_NOFOLLOW refuses.
  if (S_ISLNK(st.st_mode)) {
    PlatformFail(ERROR_IS_SOFT_LINK);
    return false;
  }
  StatusFrom(st, status);
  return true;
}

namespace {

// The directory that names lead to below the directory open as base, one
// name after another, through no link: in one call where the host resolves
// a path beneath a directory without links (openat2), else one name at a
// time. -1 with errno set.
int OpenDirectoryBelow(int base, const char* names) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  static std::atomic<bool> inOneCall{true};
  if (inOneCall.load(std::memory_order_relaxed)) {
    open_how how = {};
    how.flags = kFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // A rename anywhere meanwhile makes the host give up (EAGAIN): tried
    // again, and then a name at a time.
    for (int tries = 0; tries < 4; ++tries) {
      int fd = static_cast<int>(syscall(SYS_openat2, base, names, &how, sizeof how));
      if (fd >= 0) return fd;
      if (errno == EAGAIN || errno == EINTR) continue;
      // A kernel (or an emulator, or a filter) without it.
      if (errno == ENOSYS || errno == EPERM) inOneCall.store(false, std::memory_order_relaxed);
      if (errno != ENOSYS && errno != EPERM) return -1;
      break;
    }
  }
#endif
  char name[kHostPathSize];
  int at = base;
  for (const char* next = names;;) {
    const char* slash = std::strchr(next, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - next) : std::strlen(next);
    if (length >= sizeof name) {
      errno = ENAMETOOLONG;
      if (at != base) close(at);
      return -1;
    }
    std::memcpy(name, next, length);
    name[length] = '\0';
    int fd = OpenAt(at, name, kFlags);
    int error = errno;
    if (at != base) close(at);
    if (fd < 0) {
      errno = error;
      return -1;
    }
    at = fd;
    if (slash == nullptr) return at;
    next = slash + 1;
  }
}

}  // namespace

PlatformObject* ReachDirectoryBelow(PlatformObject* directory, const char* names,
                                    ObjectStatus* status) {
  int base = FdHere(directory);
  if (base < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  return Opened(OpenDirectoryBelow(base, names), status);
}

PlatformObject* DuplicateObject(PlatformObject* object) {
  int fd = fcntl(object->Fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    FailWithErrno(errno);
    return nullptr;
  }
  return NewObject(fd, object->AtimeFree.load(std::memory_order_relaxed));
}

bool ObjectIsOpen(const PlatformObject* object) {
  return object->Fd >= 0;
}

bool ReadDirectory(PlatformObject* directory, ExAllListing* listing) {
  // The records are read straight into a buffer of this call's own, not
  // through the C library's directory stream, which would ask the
  // allocator for its buffer: a task that lists a directory ahead of the
  // walk takes no memory but what it was given. Read from the start, as
  // each listing is the directory as it stands when the listing begins.
  if (lseek(directory->Fd, 0, SEEK_SET) != 0) return FailWithErrno(errno);
  alignas(dirent64) char records[32768];
  for (;;) {
    ssize_t got = getdents64(directory->Fd, records, sizeof records);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailWithErrno(errno);
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      auto* entry = reinterpret_cast<dirent64*>(records + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      int32_t type = ListedType(directory->Fd, entry);
      if (type == 0) continue;  // gone since it was listed
      if (!AddListedEntry(listing, name, type, static_cast<uint32_t>(entry->d_ino))) return false;
    }
  }
  // Sorted batches let the tree append each new child after the last one
  // instead of searching its list, and make a run's order of work
  // independent of the order the file system happens to keep.
  SortListing(listing);
  return true;
}

bool StatusOfObject(PlatformObject* object, ObjectStatus* status) {
  struct stat st;
  if (fstat(object->Fd, &st) != 0) return FailWithErrno(errno);
  StatusFrom(st, status);
  return true;
}

DateStamp ObjectClock() {
  // The clock the kernel dates changes by, with the step it counts in.
  timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return StampOf(now);
}

int64_t DateStepOf(const ObjectStatus& status) {
  static const int64_t clockStep = [] {
    timespec step;
    if (clock_getres(CLOCK_REALTIME_COARSE, &step) != 0) return int64_t{1000000000};
    return static_cast<int64_t>(step.tv_sec) * 1000000000 + step.tv_nsec;
  }();
  // A file system that keeps coarser dates than the clock cuts them to its
  // own step, which its dates show: whole seconds (or two, as FAT keeps
  // them), or nanoseconds that are a multiple of a power of ten. A finer
  // date that happens to look so only costs a listing read anew.
  int64_t nanoseconds = status.Changed.ds_Nanoseconds;
  int64_t step = 1;
  if (nanoseconds == 0) {
    step = 2000000000;
  } else {
    while (step < 100000000 && nanoseconds % (step * 10) == 0) step *= 10;
  }
  return step > clockStep ? step : clockStep;
}

bool GenerationOfObject(PlatformObject* object, uint64_t* generation) {
  int number = 0;
  if (object->Fd < 0 || ioctl(object->Fd, FS_IOC_GETVERSION, &number) != 0) return false;
  *generation = static_cast<uint32_t>(number);
  return true;
}

int32_t ReadObject(PlatformObject* file, void* buffer, int32_t length) {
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

void ReleaseObject(PlatformObject* object) {
  if (object == nullptr) return;
  GROVESUM_IMPOSSIBLE_IF(object->Fd >= 0 && object->Table != ThisDescriptorTable(),
                         "an object released in another descriptor table than its own");
  if (object->Fd >= 0) close(object->Fd);
  object->AtimeFree.~atomic();
  PlatformFree(object);
}

void* PlatformAllocate(size_t size) {
  if (void* record = TakeTaskRecord(size)) return record;
  return HostAllocate(size);
}

void* PlatformReallocate(void* block, size_t size) {
  return HostReallocate(block, size);
}

void PlatformFree(void* block) {
  if (!GiveBackTaskRecord(block)) std::free(block);
}

void PlatformFail(int32_t code) {
  HostFail(code);
}

size_t HeldObjectBudget() {
  return Host.DirectoryDescriptorBudget;
}

// ---- The calls' hook: the host has nothing to add to them ----

bool DosCallBegins(const DosCallSeen& /*call*/) {
  return true;
}

void DosCallMade(const DosCallSeen& /*call*/, const void* /*made*/) {}

uint32_t ListingBatchRecords() {
  return 0;
}
