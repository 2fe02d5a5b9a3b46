// The DOS and Exec services over the simulated volumes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/arg_template.h"
#include "platform/common/console_output.h"
#include "platform/common/exall_records.h"
#include "platform/common/fault_text.h"
#include "platform/common/path_syntax.h"
#include "platform/common/puddle_pool.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/sim/sim_state.h"

struct Library {
  int OpenCount;
};

static Library SimDosLibrary;

// ---- Errors, console, command line ----

int32_t IoErr() {
  return Sim.LastError;
}

int32_t SetIoErr(int32_t code) {
  SimLog("SetIoErr " + std::to_string(code));
  int32_t previous = Sim.LastError;
  Sim.LastError = code;
  Sim.SecondaryResult = code;
  return previous;
}

static void Fail(int32_t code) {
  SimFailWith(code);
}

bool SimWriteWhole(const char* text, size_t length) {
  if (SimShouldFail(SimOp::Write, "")) return false;
  Sim.Console.append(text, length);
  // The write goes through whole, as on the host, and the break it met
  // waits for the next poll.
  if (SimShouldFail(SimOp::WriteInterrupted, "")) Sim.BreakPending = true;
  return true;
}

int32_t Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = PrintToConsole(&Sim.Output, format, args);
  va_end(args);
  return n;
}

bool PrintFault(int32_t code, const char* header) {
  SimLog("PrintFault " + std::to_string(code));
  if (code == 0) return false;
  char text[256];
  Sim.Errors.append(text, FormatFault(code, header, text, sizeof text));
  return true;
}

// A byte at a time, with the break seen while it is awaited, as the host
// reads its standard input.
static int NextSimInputByte() {
  if (CheckSignal(SIGBREAKF_CTRL_C) != 0) return kArgInputBreak;
  if (Sim.InputRead == Sim.InputLine.size()) return kArgInputEnd;
  return static_cast<unsigned char>(Sim.InputLine[Sim.InputRead++]);
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  SimLog("ReadArgs");
  std::vector<const char*> words;
  for (const std::string& word : Sim.Words) words.push_back(word.c_str());
  int32_t code =
      ParseArgs(argTemplate, array, rdargs, words.data(), words.size(), NextSimInputByte);
  if (code != 0) {
    Fail(code);
    return nullptr;
  }
  return rdargs;
}

void FreeArgs(RDArgs* /*rdargs*/) {
  SimLog("FreeArgs");
}

void* AllocDosObject(uint32_t type, const void* /*tags*/) {
  SimLog("AllocDosObject " + std::to_string(type));
  if (SimShouldFail(SimOp::AllocDosObject, "")) {
    Fail(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  size_t size = type == DOS_RDARGS ? sizeof(RDArgs) : sizeof(ExAllControl);
  ++Sim.Held.DosObjects;
  return std::calloc(1, size);
}

void FreeListing(ExAllListing* listing);

void FreeDosObject(uint32_t type, void* object) {
  SimLog("FreeDosObject " + std::to_string(type));
  if (object == nullptr) return;
  if (type == DOS_EXALLCONTROL) FreeListing(static_cast<ExAllControl*>(object)->eac_Listing);
  --Sim.Held.DosObjects;
  std::free(object);
}

uint32_t CheckSignal(uint32_t mask) {
  SimLog("CheckSignal");
  int call = ++Sim.CheckSignalCalls;
  bool pending = Sim.BreakPending || std::find(Sim.BreakChecks.begin(), Sim.BreakChecks.end(),
                                               call) != Sim.BreakChecks.end();
  if ((mask & SIGBREAKF_CTRL_C) == 0) return 0;
  Sim.BreakPending = false;
  return pending ? SIGBREAKF_CTRL_C : 0;
}

// ---- Objects ----

struct FileLock {
  SimObject* Object;
  std::string Path;
  FileLock* Below;  // on the stack of locked directories
  bool Held;
};

struct FileHandle {
  SimObject* Object;
  std::string Path;
  int64_t Position;
};

// The listing of one directory as it stood when the listing began.
struct ExAllListing {
  struct Entry {
    std::string Name;
    int32_t Type;
  };
  std::vector<Entry> Entries;
  size_t Next = 0;
};

// The locked directory that path names an entry of, and the entry's name.
static FileLock* HeldDirectoryOf(const char* path, const char** name) {
  for (FileLock* held = Sim.TopHeld; held != nullptr; held = held->Below) {
    *name = EntryNameIn(held->Path.c_str(), held->Path.size(), path);
    if (*name != nullptr) return held;
  }
  return nullptr;
}

// The object that path names: an entry of a locked directory without
// following a link, or else a user's path with links followed (but the
// last one, when followLastLink is false). Null with IoErr set.
static SimObject* Reach(const char* path, bool followLastLink) {
  const char* name = nullptr;
  FileLock* directory = HeldDirectoryOf(path, &name);
  if (directory != nullptr) return SimEntryOf(directory->Object, name);
  return SimResolve(path, followLastLink);
}

// Logs a call by path and tells whether a fault, or the platform's own
// memory running out, makes it fail (IoErr is set then).
static bool CallFails(const char* call, SimOp op, const std::string& path) {
  SimLog(std::string(call) + " " + path);
  if (SimShouldFail(op, path)) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return true;
  }
  if (SimShouldFail(SimOp::PlatformAlloc, path)) {
    SimFailWith(ERROR_NO_FREE_STORE);
    return true;
  }
  return false;
}

FileLock* Lock(const char* path, int32_t /*mode*/) {
  Sim.ParkedFile = nullptr;
  if (CallFails("Lock", SimOp::Lock, path)) return nullptr;
  SimObject* object = Reach(path, true);
  if (object == nullptr) return nullptr;
  ++Sim.Held.Locks;
  auto* lock = new FileLock{object, path, nullptr, object->Type == ST_USERDIR};
  if (lock->Held) {
    lock->Below = Sim.TopHeld;
    Sim.TopHeld = lock;
  }
  return lock;
}

void UnLock(FileLock* lock) {
  if (lock == nullptr) return;
  SimLog("UnLock " + lock->Path);
  Sim.ParkedFile = lock->Object->Type == ST_FILE ? lock->Object : nullptr;
  Sim.ParkedPath = lock->Path;
  if (lock->Held) {
    FileLock** link = &Sim.TopHeld;
    while (*link != lock) link = &(*link)->Below;
    *link = lock->Below;
  }
  --Sim.Held.Locks;
  delete lock;
}

bool Examine(FileLock* lock, FileInfoBlock* fib) {
  SimLog("Examine " + lock->Path);
  if (SimShouldFail(SimOp::Examine, lock->Path)) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return false;
  }
  fib->fib_DirEntryType = lock->Object->Type;
  fib->fib_Size = lock->Object->Type == ST_FILE ? SimSizeOf(lock->Object) : 0;
  return true;
}

void FreeListing(ExAllListing* listing) {
  delete listing;
}

bool ExAll(FileLock* lock, ExAllData* buffer, int32_t size, int32_t type, ExAllControl* control) {
  control->eac_Entries = 0;
  if (CallFails("ExAll", SimOp::ExAll, lock->Path)) return false;
  if (type != ED_NAME && type != ED_TYPE) {
    Fail(ERROR_BAD_NUMBER);
    return false;
  }
  SimObject* directory = lock->Object;
  if (directory->Type != ST_USERDIR) {
    Fail(ERROR_OBJECT_WRONG_TYPE);
    return false;
  }
  if (control->eac_LastKey == 0) {
    FreeListing(control->eac_Listing);
    control->eac_Listing = new ExAllListing;
    for (const auto& entry : directory->Children) {
      control->eac_Listing->Entries.push_back({entry->Name, entry->Type});
    }
    control->eac_LastKey = 1;
  }
  ExAllListing* listing = control->eac_Listing;
  if (listing == nullptr) {  // already handed out in full
    Fail(ERROR_NO_MORE_ENTRIES);
    return false;
  }
  ExAllBatch batch = StartExAllBatch(buffer, size);
  while (listing->Next < listing->Entries.size() &&
         (Sim.BatchSize == 0 || batch.Entries < Sim.BatchSize)) {
    const ExAllListing::Entry& entry = listing->Entries[listing->Next];
    if (!PackExAllRecord(&batch, entry.Name.c_str(), entry.Type)) break;
    ++listing->Next;
  }
  control->eac_Entries = batch.Entries;
  if (listing->Next < listing->Entries.size()) {
    if (batch.Entries != 0) return true;
    Fail(ERROR_BUFFER_OVERFLOW);
    return false;
  }
  FreeListing(listing);
  control->eac_Listing = nullptr;
  Fail(ERROR_NO_MORE_ENTRIES);
  return false;
}

// ---- Files ----

FileHandle* Open(const char* path, int32_t /*mode*/) {
  SimObject* parked = Sim.ParkedPath == path ? Sim.ParkedFile : nullptr;
  Sim.ParkedFile = nullptr;
  if (CallFails("Open", SimOp::Open, path)) return nullptr;
  SimObject* object = parked != nullptr ? parked : Reach(path, false);
  if (object == nullptr) return nullptr;
  if (object->Type == ST_SOFTLINK) {
    Fail(ERROR_IS_SOFT_LINK);
    return nullptr;
  }
  if (object->Type != ST_FILE) {
    Fail(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  auto resize = Sim.Resizes.find(path);
  if (resize != Sim.Resizes.end()) SimSetSize(object, resize->second);
  ++Sim.Held.Files;
  return new FileHandle{object, path, 0};
}

int32_t Read(FileHandle* file, void* buffer, int32_t length) {
  SimLog("Read " + std::to_string(length));
  if (SimShouldFail(SimOp::Read, file->Path)) {
    Fail(ERROR_SEEK_ERROR);
    return -1;
  }
  int64_t available = SimSizeOf(file->Object) - file->Position;
  int32_t count = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(length, available)));
  if (count > 0 && SimShouldFail(SimOp::ReadShort, file->Path)) --count;
  auto* out = static_cast<uint8_t*>(buffer);
  if (file->Object->Generated) {
    for (int32_t i = 0; i < count; ++i) out[i] = SimGeneratedByte(file->Position + i);
  } else if (count > 0) {
    std::memcpy(out, file->Object->Content.data() + file->Position, static_cast<size_t>(count));
  }
  file->Position += count;
  return count;
}

void Close(FileHandle* file) {
  if (file == nullptr) return;
  SimLog("Close " + file->Path);
  --Sim.Held.Files;
  delete file;
}

// ---- Exec ----

MemoryPool* CreatePool(uint32_t /*requirements*/, uint32_t puddleSize, uint32_t threshSize) {
  SimLog("CreatePool");
  if (SimShouldFail(SimOp::CreatePool, "")) return nullptr;
  MemoryPool* pool = PuddlePoolCreate(puddleSize, threshSize);
  Sim.Held.PoolExists = pool != nullptr;
  return pool;
}

void DeletePool(MemoryPool* pool) {
  SimLog("DeletePool");
  if (pool == nullptr) return;
  Sim.LeftAtDelete = Sim.LiveBlocks;
  Sim.LiveBlocks.clear();
  Sim.Held.PoolBlocks = 0;
  Sim.Held.PoolExists = false;
  PuddlePoolDelete(pool);
}

void* AllocVecPooled(MemoryPool* pool, size_t size) {
  SimLog("AllocVecPooled " + std::to_string(size));
  bool failing = std::find(Sim.FailingPoolSizes.begin(), Sim.FailingPoolSizes.end(), size) !=
                 Sim.FailingPoolSizes.end();
  if (SimShouldFail(SimOp::AllocVecPooled, "") || failing) return nullptr;
  void* block = PuddlePoolAlloc(pool, size);
  if (block != nullptr) {
    ++Sim.LiveBlocks[size];
    ++Sim.Held.PoolBlocks;
  }
  return block;
}

void FreeVecPooled(MemoryPool* pool, void* block) {
  if (block == nullptr) return;
  size_t size = PuddlePoolBlockSize(block);
  SimLog("FreeVecPooled " + std::to_string(size));
  if (--Sim.LiveBlocks[size] == 0) Sim.LiveBlocks.erase(size);
  --Sim.Held.PoolBlocks;
  PuddlePoolFree(pool, block);
}

Library* OpenLibrary(const char* /*name*/, uint32_t /*version*/) {
  SimLog("OpenLibrary");
  if (SimShouldFail(SimOp::OpenLibrary, "")) return nullptr;
  ++SimDosLibrary.OpenCount;
  return &SimDosLibrary;
}

void CloseLibrary(Library* library) {
  SimLog("CloseLibrary");
  if (library != nullptr) --library->OpenCount;
}
