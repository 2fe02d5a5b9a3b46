// Directory listing on a POSIX host.
//
// The first ExAll call reads the whole directory, takes each entry's type
// from the directory read (asking the file system only when that is
// unknown), and sorts the entries by byte order of their names; the calls
// that follow pack them into the caller's buffer batch by batch. Sorted
// batches let the tree append each new child after the last one instead of
// searching its list, and make a run's order of work independent of the
// order the file system happens to keep.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/common/exall_records.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

struct ExAllListing {
  char* Names;  // every name, NUL-terminated, end to end
  size_t NamesUsed;
  size_t NamesCapacity;
  struct Entry {  // eight bytes: a large directory costs little beside its names
    uint32_t NameOffset;
    int32_t Type;
  } * Entries;
  size_t Count;
  size_t Capacity;
  size_t Next;  // the first entry not yet handed out
};

void FreeListing(ExAllListing* listing) {
  if (listing == nullptr) return;
  std::free(listing->Names);
  std::free(listing->Entries);
  std::free(listing);
}

namespace {

template <typename T>
bool Grow(T** array, size_t* capacity, size_t needed) {
  if (needed <= *capacity) return true;
  size_t next = *capacity < 64 ? 64 : *capacity;
  while (next < needed) next *= 2;
  void* grown = HostReallocate(*array, next * sizeof(T));
  if (grown == nullptr) return false;
  *array = static_cast<T*>(grown);
  *capacity = next;
  return true;
}

int32_t EntryType(int dirFd, const dirent* entry) {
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
  if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return HostEntryTypeOfMode(st.st_mode);
}

// The stream to read the locked directory from, rewound, and whether it is
// the caller's to close (a directory that keeps no descriptor of its own).
// Null with IoErr set.
DIR* ListingStream(FileLock* lock, bool* transient) {
  *transient = false;
  if (!S_ISDIR(lock->Status.st_mode)) {
    HostFail(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  if (lock->Stream != nullptr) {
    rewinddir(lock->Stream);
    return lock->Stream;
  }
  int fd = lock->Fd;
  if (fd < 0) {
    fd = ReopenLockedDirectory(lock);
    if (fd < 0) return nullptr;
    *transient = true;
  }
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    FailWithErrno(errno);
    if (*transient) close(fd);
    return nullptr;
  }
  // The stream owns the lock's descriptor now, which stays the one that
  // its entries are opened relative to.
  if (!*transient) lock->Stream = stream;
  return stream;
}

// Reads and sorts the directory behind lock. Null with IoErr set on failure.
ExAllListing* ReadListing(FileLock* lock) {
  bool transient;
  DIR* dir = ListingStream(lock, &transient);
  if (dir == nullptr) return nullptr;
  auto* listing = static_cast<ExAllListing*>(HostAllocate(sizeof(ExAllListing)));
  int32_t failure = listing == nullptr ? ERROR_NO_FREE_STORE : 0;
  if (listing != nullptr) *listing = ExAllListing{};
  while (failure == 0) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = DosErrorFromErrno(errno);
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    int32_t type = EntryType(dirfd(dir), entry);
    if (type == 0) continue;  // gone since it was listed
    size_t length = std::strlen(name) + 1;
    if (listing->NamesUsed + length > UINT32_MAX ||
        !Grow(&listing->Names, &listing->NamesCapacity, listing->NamesUsed + length) ||
        !Grow(&listing->Entries, &listing->Capacity, listing->Count + 1)) {
      failure = ERROR_NO_FREE_STORE;
      break;
    }
    std::memcpy(listing->Names + listing->NamesUsed, name, length);
    listing->Entries[listing->Count++] = {static_cast<uint32_t>(listing->NamesUsed), type};
    listing->NamesUsed += length;
  }
  if (transient) closedir(dir);
  if (failure != 0) {
    FreeListing(listing);
    HostFail(failure);
    return nullptr;
  }
  const char* names = listing->Names;
  std::sort(listing->Entries, listing->Entries + listing->Count,
            [names](const ExAllListing::Entry& a, const ExAllListing::Entry& b) {
              return std::strcmp(names + a.NameOffset, names + b.NameOffset) < 0;
            });
  return listing;
}

}  // namespace

bool ExAll(FileLock* lock, ExAllData* buffer, int32_t size, int32_t type, ExAllControl* control) {
  control->eac_Entries = 0;
  if (type != ED_NAME && type != ED_TYPE) {
    HostFail(ERROR_BAD_NUMBER);
    return false;
  }
  if (control->eac_LastKey == 0) {
    FreeListing(control->eac_Listing);
    control->eac_Listing = ReadListing(lock);
    if (control->eac_Listing == nullptr) return false;
    control->eac_LastKey = 1;
  }
  ExAllListing* listing = control->eac_Listing;
  if (listing == nullptr) {  // already handed out in full
    SetIoErr(ERROR_NO_MORE_ENTRIES);
    return false;
  }
  ExAllBatch batch = StartExAllBatch(buffer, size);
  while (listing->Next < listing->Count) {
    const ExAllListing::Entry& entry = listing->Entries[listing->Next];
    if (!PackExAllRecord(&batch, listing->Names + entry.NameOffset, entry.Type)) break;
    ++listing->Next;
  }
  control->eac_Entries = batch.Entries;
  if (listing->Next < listing->Count) {
    if (batch.Entries != 0) return true;
    SetIoErr(ERROR_BUFFER_OVERFLOW);  // not even one record fits
    return false;
  }
  FreeListing(listing);
  control->eac_Listing = nullptr;
  SetIoErr(ERROR_NO_MORE_ENTRIES);
  return false;
}
