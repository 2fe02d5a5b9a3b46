#include "platform/common/dos_objects.h"

#include <atomic>
#include <cstring>

#include "platform/common/dir_listing.h"
#include "platform/common/path_syntax.h"
#include "platform/run_fault.h"

namespace {

// What one thread holds and keeps.
struct ThreadObjects {
  FileLock* TopHeld = nullptr;  // the directory held most recently
  size_t HeldWithObjects = 0;   // held directories that keep their objects
  // How many may, where the platform's budget proved too large: 0 while
  // it has not.
  size_t ShrunkBudget = 0;
  // A plain file's lock, released and waiting for its Open: the object
  // examined is the one read.
  FileLock* Kept = nullptr;
  FileLock* CurrentDir = nullptr;  // another task's directory, lent to this one
  size_t Reserve = 0;              // objects kept free for other tasks
};

thread_local ThreadObjects This;

std::atomic<uint64_t> LastSerial{0};

size_t PlatformBudget() {
  size_t budget = HeldObjectBudget();
  return budget < 2 ? 2 : budget;
}

size_t Budget() {
  // The platform's figure may have shrunk since the reserve was taken.
  size_t platform = PlatformBudget();
  size_t budget = platform > This.Reserve ? platform - This.Reserve : 0;
  if (This.ShrunkBudget != 0 && This.ShrunkBudget < budget) budget = This.ShrunkBudget;
  return budget < 2 ? 2 : budget;
}

bool SameObject(const ObjectStatus& a, const ObjectStatus& b) {
  return a.Identity[0] == b.Identity[0] && a.Identity[1] == b.Identity[1];
}

bool SameDate(const DateStamp& a, const DateStamp& b) {
  return a.ds_Seconds == b.ds_Seconds && a.ds_Nanoseconds == b.ds_Nanoseconds;
}

// The same object with the same dates.
bool SameState(const ObjectStatus& a, const ObjectStatus& b) {
  return SameObject(a, b) && SameDate(a.Changed, b.Changed) && SameDate(a.Date, b.Date);
}

// Whether every change made after the moment before (read before status
// was taken) leaves status's change date behind: where that date is at
// least one step of the dates older than before. A change, the making of
// an object included, is dated no earlier than the moment it is made, so
// one made after before is dated at least a step later than status shows.
// A date that is newer (the host dated a change finer than its clock's
// step, or its clock is behind the file system's) tells nothing.
// Whether date plus step is no later than before.
static bool DateStepBefore(const DateStamp& date, int64_t step, const DateStamp& before) {
  constexpr int64_t kSecond = 1000000000;
  int64_t seconds = date.ds_Seconds + step / kSecond;
  int64_t nanoseconds = date.ds_Nanoseconds + step % kSecond;
  if (nanoseconds >= kSecond) {
    ++seconds;
    nanoseconds -= kSecond;
  }
  return seconds < before.ds_Seconds ||
         (seconds == before.ds_Seconds && nanoseconds <= before.ds_Nanoseconds);
}

bool DatesTellLaterChanges(const ObjectStatus& status, const DateStamp& before) {
  return DateStepBefore(status.Changed, DateStepOf(status), before);
}

// Notes what the held directory is as it gives its object up: what it must
// be when it is reached again. While the object was open, nothing could
// take its place under its number; from now on something can.
void NoteWhatItIs(FileLock* lock) {
  lock->GenerationKnown = GenerationOfObject(lock->Object, &lock->Generation);
  DateStamp before = ObjectClock();
  if (!StatusOfObject(lock->Object, &lock->GaveUp)) {
    lock->GaveUp = lock->Status;
    lock->GaveUpDatesTell = false;
    return;
  }
  lock->GaveUpDatesTell = DatesTellLaterChanges(lock->GaveUp, before);
}

// Whether object, reached again by names with the status now, is the very
// held directory lock that gave its object up. The inode number (Identity)
// alone cannot tell: a directory removed and made anew takes the freed
// number at once. The generation number, where the file system keeps one,
// is given anew to each object it makes, so the remade one has another.
// Where it keeps none, the dates must be those noted: the remade directory
// is dated at its making, after the give-up, and so later than the noted
// dates wherever those were a step older than the give-up (the directory
// changed since cannot be told from a remade one, and is taken as one).
// Only a directory changed within one step of its give-up, on a file system
// without generation numbers, leaves a remaking that follows within that
// step unseen.
bool StillTheOne(const FileLock* lock, PlatformObject* object, const ObjectStatus& now) {
  if (!SameObject(now, lock->GaveUp)) return false;
  if (lock->GenerationKnown) {
    uint64_t generation;
    return GenerationOfObject(object, &generation) && generation == lock->Generation;
  }
  return SameState(now, lock->GaveUp);
}

// Releases the object of the shallowest held directory that keeps one,
// other than keep and, unless evenTheTop, the top directory of the walk
// (the bottom of the stack); false when there is none. The walk reads the
// deepest directories, so those keep theirs.
bool GiveUpOneObject(const FileLock* keep, bool evenTheTop) {
  FileLock* shallowest = nullptr;
  FileLock* bottom = nullptr;
  for (FileLock* held = This.TopHeld; held != nullptr; held = held->Below) {
    if (held->Object == nullptr || held == keep) continue;
    if (held->Below == nullptr) {
      bottom = held;
    } else {
      shallowest = held;
    }
  }
  if (shallowest == nullptr && evenTheTop) shallowest = bottom;
  if (shallowest == nullptr) return false;
  NoteWhatItIs(shallowest);
  ReleaseObject(shallowest->Object);
  shallowest->Object = nullptr;
  --This.HeldWithObjects;
  return true;
}

void KeepWithinBudget(const FileLock* keep) {
  while (This.HeldWithObjects > Budget() && GiveUpOneObject(keep, false)) {
  }
}

// Runs reach, and again each time it fails for want of descriptors while a
// held directory other than keep, the top one last, can give up its object
// to make room; the budget stays that much smaller. A shortage that cannot
// be served is the run's fault.
// (reach gives an object, or whether it succeeded.)
template <typename ReachFn>
auto ReachWithRoom(const FileLock* keep, ReachFn reach) -> decltype(reach()) {
  for (;;) {
    auto object = reach();
    if (object || IoErr() != ERROR_NO_FREE_DESCRIPTORS) return object;
    if (!GiveUpOneObject(keep, true)) {
      RecordRunFault(ERROR_NO_FREE_DESCRIPTORS);
      return {};
    }
    This.ShrunkBudget = This.HeldWithObjects < 2 ? 2 : This.HeldWithObjects;
  }
}

// A held directory keeps object, within the budget: another one gives
// its own up where that is passed.
void Adopt(FileLock* lock, PlatformObject* object) {
  lock->Object = object;
  ++This.HeldWithObjects;
  KeepWithinBudget(lock);
}

void Stack(FileLock* lock) {
  lock->Below = This.TopHeld;
  This.TopHeld = lock;
  if (lock->Object != nullptr) Adopt(lock, lock->Object);
}

// A held directory's object again, after it gave it up: reached anew, from
// the nearest level above that keeps its object (the top one, reached as
// the user's path, where none does) by the names between, in one step, or
// as the user's path for the top; and only ever the very directory that
// was locked. The levels on the way keep no object, so that a walk back up
// a deep chain under a small budget reaches each level once, not every
// level above it again. Anything else is the run's fault: a directory that
// was listed is read in full or not at all.
PlatformObject* ObjectOf(FileLock* lock) {
  if (lock->Object != nullptr) return lock->Object;
  ObjectStatus now;
  PlatformObject* object;
  if (lock->Parent != nullptr) {
    FileLock* above = lock->Parent;
    while (above->Object == nullptr && above->Parent != nullptr) above = above->Parent;
    PlatformObject* base = ObjectOf(above);
    if (base == nullptr) return nullptr;
    // Each level's path is the one above it joined with its name.
    const char* names = PathBelow(above->Path, above->PathLength, lock->Path);
    object = names == nullptr
                 ? nullptr
                 : ReachWithRoom(above, [&] { return ReachDirectoryBelow(base, names, &now); });
  } else {
    object = ReachWithRoom(nullptr, [&] { return ReachUserPath(lock->Path, &now); });
  }
  if (object == nullptr && IoErr() == ERROR_NO_FREE_DESCRIPTORS) return nullptr;
  if (object == nullptr || !StillTheOne(lock, object, now)) {
    ReleaseObject(object);
    PlatformFail(ERROR_DIRECTORY_CHANGED);
    RecordRunFault(ERROR_DIRECTORY_CHANGED);
    return nullptr;
  }
  Adopt(lock, object);
  return object;
}

// Takes lock, a held directory, off this thread's stack, when it is there.
// Its parent, where that gave up its object, is reached again when it is
// next needed (ObjectOf): from above, by names, and never from below through
// "..", which leads out of the tree once this directory has been moved out
// of it.
void Unstack(FileLock* lock) {
  FileLock** link = &This.TopHeld;
  while (*link != nullptr && *link != lock) {
    // A directory held after this one may have been reached through it.
    if ((*link)->Parent == lock) (*link)->Parent = nullptr;
    link = &(*link)->Below;
  }
  if (*link == nullptr) return;
  *link = lock->Below;
  if (lock->Object != nullptr) --This.HeldWithObjects;
}

void ReleaseKept() {
  FileLock* kept = This.Kept;
  if (kept == nullptr) return;
  This.Kept = nullptr;
  ReleaseObject(kept->Object);
  PlatformFree(kept);
}

// The kept file's object when it is the entry name of directory; either
// way nothing stays kept.
PlatformObject* TakeKept(const FileLock* directory, const char* name) {
  FileLock* kept = This.Kept;
  if (kept == nullptr) return nullptr;
  PlatformObject* object = nullptr;
  if (directory != nullptr && kept->ParentSerial == directory->Serial &&
      std::strcmp(kept->Name, name) == 0) {
    object = kept->Object;
    kept->Object = nullptr;
  }
  ReleaseKept();
  return object;
}

// The held directory that path names an entry of, with the entry's name
// inside path; null when path is no such entry: then it is a user's path.
FileLock* HeldDirectoryOf(const char* path, const char** name) {
  for (FileLock* held = This.TopHeld; held != nullptr; held = held->Below) {
    *name = EntryNameIn(held->Path, held->PathLength, path);
    if (*name != nullptr) return held;
  }
  FileLock* current = This.CurrentDir;
  if (current != nullptr) {
    *name = EntryNameIn(current->Path, current->PathLength, path);
    if (*name != nullptr) return current;
  }
  return nullptr;
}

// The object that path names: the entry name of directory when there is
// one, or else the user's path as reachUser reaches it.
PlatformObject* ReachPath(FileLock* directory, const char* name, const char* path,
                          PlatformObject* (*reachUser)(const char*, ObjectStatus*),
                          ObjectStatus* status) {
  if (directory == nullptr) {
    return ReachWithRoom(nullptr, [&] { return reachUser(path, status); });
  }
  PlatformObject* base = ObjectOf(directory);
  if (base == nullptr) return nullptr;
  return ReachWithRoom(directory, [&] { return ReachEntry(base, name, status); });
}

// A lock record for object, with a copy of path, on no stack yet; null,
// with object released, when there is no memory for it.
FileLock* NewLockRecord(const char* path, size_t pathLength, size_t nameOffset,
                        PlatformObject* object, const ObjectStatus& status) {
  auto* lock = static_cast<FileLock*>(PlatformAllocate(sizeof(FileLock) + pathLength + 1));
  if (lock == nullptr) {
    ReleaseObject(object);
    return nullptr;
  }
  bool directory = status.Type == ST_USERDIR;
  lock->Object = object;
  lock->Status = status;
  lock->Parent = nullptr;
  lock->GaveUp = status;
  lock->GaveUpDatesTell = false;
  lock->GenerationKnown = false;
  lock->Generation = 0;
  lock->Serial = directory ? LastSerial.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
  lock->ParentSerial = 0;
  lock->Below = nullptr;
  lock->PathLength = pathLength;
  lock->Path = reinterpret_cast<char*>(lock + 1);
  std::memcpy(lock->Path, path, pathLength + 1);
  lock->Name = lock->Path + nameOffset;
  return lock;
}

FileLock* NewLock(const char* path, const char* name, PlatformObject* object,
                  const ObjectStatus& status, FileLock* parent) {
  bool directory = status.Type == ST_USERDIR;
  // Only a directory's entries, and a user's path, are ever found by the
  // whole path; any other entry is known by its directory and its name,
  // which spares copying a deep path for every file.
  if (parent != nullptr && !directory) path = name;
  size_t nameOffset = name != nullptr ? static_cast<size_t>(name - path) : 0;
  FileLock* lock = NewLockRecord(path, std::strlen(path), nameOffset, object, status);
  if (lock == nullptr) return nullptr;
  lock->Parent = directory ? parent : nullptr;
  lock->ParentSerial = parent != nullptr ? parent->Serial : 0;
  if (directory) Stack(lock);
  return lock;
}

}  // namespace

FileLock* Lock(const char* path, int32_t /*mode*/) {
  // A kept file was examined and found to need no Open; its time is over.
  ReleaseKept();
  if (!DosCallBegins({DosCall::Lock, path, nullptr, 0})) return nullptr;
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  ObjectStatus status;
  PlatformObject* object = ReachPath(directory, name, path, ReachUserPath, &status);
  if (object == nullptr) return nullptr;
  FileLock* lock = NewLock(path, name, object, status, directory);
  if (lock != nullptr) DosCallMade({DosCall::Lock, path, nullptr, 0}, lock);
  return lock;
}

void UnLock(FileLock* lock) {
  if (lock == nullptr) return;
  DosCallBegins({DosCall::UnLock, nullptr, lock, 0});
  if (lock->Status.Type == ST_FILE && lock->Object != nullptr && ObjectIsOpen(lock->Object)) {
    ReleaseKept();
    This.Kept = lock;
    return;
  }
  if (lock->Status.Type == ST_USERDIR) {
    ReleaseKept();  // it lies inside, so it goes first
    Unstack(lock);
  }
  ReleaseObject(lock->Object);
  PlatformFree(lock);
}

static void FillInfo(const ObjectStatus& status, FileInfoBlock* fib) {
  fib->fib_DirEntryType = status.Type;
  fib->fib_Size = status.Type == ST_FILE ? status.Size : 0;
  fib->fib_Date = status.Date;
  fib->fib_Changed = status.Changed;
  fib->fib_Device = status.Identity[0];
  fib->fib_Inode = status.Identity[1];
  fib->fib_Links = status.Links;
}

DateStamp CurrentDate() {
  return ObjectClock();
}

bool DatedClearlyBefore(const DateStamp& date, const DateStamp& moment) {
  ObjectStatus dated{};
  dated.Changed = date;
  return DateStepBefore(date, DateStepOf(dated), moment);
}

bool Examine(FileLock* lock, FileInfoBlock* fib) {
  if (!DosCallBegins({DosCall::Examine, nullptr, lock, 0})) return false;
  FillInfo(lock->Status, fib);
  return true;
}

bool ExamineEntry(const char* path, FileInfoBlock* fib) {
  // As Lock: a kept file was examined and found to need no Open.
  ReleaseKept();
  if (!DosCallBegins({DosCall::ExamineEntry, path, nullptr, 0})) return false;
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  ObjectStatus status;
  PlatformObject* base = nullptr;
  if (directory != nullptr) {
    base = ObjectOf(directory);
    if (base == nullptr) return false;
  } else {
    name = path;
  }
  // A task's copy of the directory's descriptor may want one.
  if (!ReachWithRoom(directory, [&] { return StatusOfEntry(base, name, &status); })) return false;
  FillInfo(status, fib);
  return true;
}

bool ChangedSinceLocked(FileLock* lock) {
  ObjectStatus now = lock->GaveUp;  // as it gave its object up, where it did
  if (lock->Object != nullptr && !StatusOfObject(lock->Object, &now)) return false;
  return !SameDate(now.Changed, lock->Status.Changed) || !SameDate(now.Date, lock->Status.Date);
}

bool ExamineFH(FileHandle* file, FileInfoBlock* fib) {
  if (!DosCallBegins({DosCall::ExamineFH, nullptr, file, 0})) return false;
  ObjectStatus now;
  if (!StatusOfObject(file->Object, &now)) return false;
  FillInfo(now, fib);
  return true;
}

// Whether ExAll or ExAllAhead may list lock; false with IoErr set.
static bool ListableAtLevel(const FileLock* lock, int32_t type) {
  if (type != ED_NAME && type != ED_TYPE) {
    PlatformFail(ERROR_BAD_NUMBER);
    return false;
  }
  if (lock->Status.Type != ST_USERDIR) {
    PlatformFail(ERROR_OBJECT_WRONG_TYPE);
    return false;
  }
  return true;
}

// Reads the directory behind lock into control, in the platform's memory
// or, where memory is given (a listing ahead), in its size bytes.
static bool TakeListing(FileLock* lock, ExAllControl* control, void* memory, size_t size) {
  bool ahead = memory != nullptr;
  FreeListing(control->eac_Listing);
  control->eac_Listing = nullptr;
  control->eac_LastKey = 0;
  PlatformObject* directory = ObjectOf(lock);
  if (directory == nullptr) return false;
  ExAllListing* listing = ahead ? NewListingIn(memory, size) : NewListing();
  if (listing == nullptr) return false;
  // A listing ahead is handed out later, for another lock, so it notes the
  // directory's state before and after its reading (see ListingIsOf).
  DateStamp before{};
  ObjectStatus start{};
  if (ahead) {
    before = ObjectClock();
    if (!StatusOfObject(directory, &start)) {
      FreeListing(listing);
      return false;
    }
  }
  if (!ReadDirectory(directory, listing)) {
    FreeListing(listing);
    return false;
  }
  listing->Listed = lock->Status;
  listing->ReadAhead = ahead;
  listing->OneState = false;
  if (ahead && StatusOfObject(directory, &listing->Listed)) {
    listing->OneState = SameState(start, listing->Listed) && DatesTellLaterChanges(start, before);
  }
  control->eac_Listing = listing;
  control->eac_LastKey = 1;
  return true;
}

// Whether listing is a listing of the directory that lock is on, as it is:
// a listing of lock's own, or one read ahead of the very directory, in the
// very state, that lock has. A directory removed and made anew takes the
// freed inode number at once, so the number alone cannot tell; but the new
// one is made after the listing began, and dated no earlier than then, and
// so is every change made to the listed one since, while the listed dates
// are a step older than that beginning (OneState): the same number with the
// same dates is the very directory, unchanged since before it was read.
// Where the dates are too close to the reading to tell, the directory is
// read anew.
static bool ListingIsOf(const ExAllListing* listing, const FileLock* lock) {
  if (!listing->ReadAhead) return SameObject(listing->Listed, lock->Status);
  return listing->OneState && SameState(listing->Listed, lock->Status);
}

bool ExAll(FileLock* lock, ExAllData* buffer, int32_t size, int32_t type, ExAllControl* control) {
  control->eac_Entries = 0;
  if (!DosCallBegins({DosCall::ExAll, nullptr, lock, 0})) return false;
  if (!ListableAtLevel(lock, type)) return false;
  ExAllListing* listing = control->eac_Listing;
  // A listing read ahead of another directory than this one, or of this
  // one in another state, is no listing of it as it is: it is read now.
  bool another = listing != nullptr && !ListingIsOf(listing, lock);
  if (control->eac_LastKey == 0 || another) {
    if (!TakeListing(lock, control, nullptr, 0)) return false;
  }
  listing = control->eac_Listing;
  if (listing == nullptr) {  // already handed out in full
    PlatformFail(ERROR_NO_MORE_ENTRIES);
    return false;
  }
  if (HandOutBatch(listing, buffer, size, control, ListingBatchRecords())) return true;
  if (IoErr() == ERROR_NO_MORE_ENTRIES) {
    FreeListing(listing);
    control->eac_Listing = nullptr;
  }
  return false;
}

bool ExAllAhead(FileLock* lock, ExAllControl* control, void* memory, size_t size) {
  control->eac_Entries = 0;
  if (!DosCallBegins({DosCall::ExAllAhead, nullptr, lock, size})) return false;
  if (!ListableAtLevel(lock, ED_TYPE)) return false;
  return TakeListing(lock, control, memory, size);
}

const char* FirstListedDirectory(const ExAllControl* control) {
  const ExAllListing* listing = control->eac_Listing;
  if (listing == nullptr || listing->Next != 0) return nullptr;
  for (size_t i = 0; i < listing->Count; ++i) {
    const ExAllListing::Entry& entry = listing->Entries[i];
    if (entry.Type == ST_USERDIR) return listing->Names + entry.NameOffset;
  }
  return nullptr;
}

FileHandle* Open(const char* path, int32_t /*mode*/) {
  if (!DosCallBegins({DosCall::Open, path, nullptr, 0})) {
    ReleaseKept();  // what any Open ends
    return nullptr;
  }
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  // The lock that the caller has just examined and released hands over its
  // object: the very file whose size was examined, at no further call.
  PlatformObject* object = TakeKept(directory, name);
  if (object == nullptr) {
    ObjectStatus status;
    object = ReachPath(directory, name, path, OpenUserPath, &status);
    if (object == nullptr) return nullptr;
    // Whatever the path names now may not be what was listed and examined.
    if (status.Type != ST_FILE || !ObjectIsOpen(object)) {
      ReleaseObject(object);
      PlatformFail(ERROR_OBJECT_WRONG_TYPE);
      return nullptr;
    }
  }
  auto* file = static_cast<FileHandle*>(PlatformAllocate(sizeof(FileHandle)));
  if (file == nullptr) {
    ReleaseObject(object);
    return nullptr;
  }
  file->Object = object;
  DosCallMade({DosCall::Open, path, nullptr, 0}, file);
  return file;
}

int32_t Read(FileHandle* file, void* buffer, int32_t length) {
  if (!DosCallBegins({DosCall::Read, nullptr, file, static_cast<uint64_t>(length)})) return -1;
  return ReadObject(file->Object, buffer, length);
}

void Close(FileHandle* file) {
  if (file == nullptr) return;
  DosCallBegins({DosCall::Close, nullptr, file, 0});
  ReleaseObject(file->Object);
  PlatformFree(file);
}

FileLock* DupLock(FileLock* lock) {
  if (!DosCallBegins({DosCall::DupLock, nullptr, lock, 0})) return nullptr;
  PlatformObject* source = ObjectOf(lock);
  if (source == nullptr) return nullptr;
  if (!ObjectIsOpen(source)) {
    PlatformFail(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  PlatformObject* object = ReachWithRoom(lock, [&] { return DuplicateObject(source); });
  if (object == nullptr) return nullptr;
  FileLock* copy =
      NewLockRecord(lock->Path, lock->PathLength, static_cast<size_t>(lock->Name - lock->Path),
                    object, lock->Status);
  if (copy == nullptr) return nullptr;
  copy->ParentSerial = lock->ParentSerial;
  DosCallMade({DosCall::DupLock, nullptr, lock, 0}, copy);
  return copy;
}

FileLock* CurrentDir(FileLock* lock) {
  DosCallBegins({DosCall::CurrentDir, nullptr, lock, 0});
  // A kept file lies in the directory that is current now.
  ReleaseKept();
  FileLock* before = This.CurrentDir;
  This.CurrentDir = lock;
  return before;
}

size_t ReserveObjects(size_t count) {
  DosCallBegins({DosCall::ReserveObjects, nullptr, nullptr, count});
  // Never so many that a held directory gives its object up for it: the
  // tasks may start while the walk is deep in the tree.
  size_t held = This.HeldWithObjects > 2 ? This.HeldWithObjects : 2;
  size_t most = PlatformBudget() > held ? PlatformBudget() - held : 0;
  This.Reserve = count < most ? count : most;
  KeepWithinBudget(nullptr);
  return This.Reserve;
}

void ReleaseKeptObjects() {
  ReleaseKept();
}
