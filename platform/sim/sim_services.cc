// The DOS and Exec services over the simulated volumes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/arg_template.h"
#include "platform/common/console_output.h"
#include "platform/common/dir_listing.h"
#include "platform/common/dos_objects.h"
#include "platform/common/fault_text.h"
#include "platform/common/give_back.h"
#include "platform/common/puddle_pool.h"
#include "platform/common/task_records.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/sim/sim_state.h"

struct Library {
  // Every successful OpenLibrary hands out the same static Library, so this is the number of
  // openings that CloseLibrary has not yet undone.
  int OpenCount;
};

static Library SimDosLibrary;

// ---- Errors, console, command line ----

int32_t IoErr() {
  return *SimErrorSlot();
}

// The error slot belongs to the calling task, as SimErrorSlot picks it, while SecondaryResult is a
// single value that the last caller on any task overwrites.
int32_t SetIoErr(int32_t code) {
  SimLog("SetIoErr " + std::to_string(code));
  int32_t previous = *SimErrorSlot();
  *SimErrorSlot() = code;
  Sim.SecondaryResult = code;
  return previous;
}

static void Fail(int32_t code) {
  SimFailWith(code);
}

// A Write fault is tested before the append, so a failed write leaves nothing in Sim.Console. An
// interrupted one leaves the whole text there, still returns true, and lets the next CheckSignal
// that asks for Ctrl-C report the break.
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

int32_t WriteChars(const char* buffer, uint32_t length) {
  return WriteToConsole(&Sim.Output, buffer, length);
}

bool PrintFault(int32_t code, const char* header) {
  SimLog("PrintFault " + std::to_string(code));
  if (code == 0) return false;
  char text[256];
  Sim.Errors.append(text, FormatFault(code, header, text, sizeof text));
  return true;
}

int32_t GetVar(const char* name, char* buffer, int32_t size, uint32_t /*flags*/) {
  SimLog(std::string("GetVar ") + name);
  auto found = Sim.Vars.find(name);
  if (found == Sim.Vars.end()) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return -1;
  }
  const std::string& value = found->second;
  // The buffer must also take the terminating null: the value "abc" needs a size of 4, and a size
  // of 3 fails with nothing written. The sign is tested first because a negative size cast to
  // size_t would look huge. The length returned leaves the null out.
  if (size <= 0 || value.size() >= static_cast<size_t>(size)) {
    Fail(ERROR_BUFFER_OVERFLOW);
    return -1;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<int32_t>(value.size());
}

// A byte at a time, with the break seen while it is awaited, as the host
// reads its standard input.
static int NextSimInputByte() {
  // Each byte costs one CheckSignal call, and so does finding the end, so an entry of BreakChecks
  // can place a break in the middle of the input line.
  if (CheckSignal(SIGBREAKF_CTRL_C) != 0) return kArgInputBreak;
  if (Sim.InputRead == Sim.InputLine.size()) return kArgInputEnd;
  // The cast keeps bytes of 0x80 and above positive where char is signed: 0xE9 is returned as 233,
  // not as -23.
  return static_cast<unsigned char>(Sim.InputLine[Sim.InputRead++]);
}

void SkipArgWords(size_t count) {
  SimLog("SkipArgWords " + std::to_string(count));
  if (count > Sim.Words.size()) count = Sim.Words.size();
  Sim.Words.erase(Sim.Words.begin(), Sim.Words.begin() + static_cast<std::ptrdiff_t>(count));
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  SimLog("ReadArgs");
  std::vector<const char*> words;
  // The loop must go by reference: the pointers lead into the strings of Sim.Words, and those of a
  // copied word would dangle as soon as its turn ended.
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
  size_t size = type == DOS_RDARGS ? sizeof(RDArgs) : sizeof(ExAllControl);
  // A fault is a failure of the allocator, which the task's handlers may
  // rescue, as on the host.
  void* object = AllocateGivingBack([size]() -> void* {
    return SimShouldFail(SimOp::AllocDosObject, "") ? nullptr : std::calloc(1, size);
  });
  if (object == nullptr) {
    Fail(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  ++Sim.Held.DosObjects;
  return object;
}

void FreeDosObject(uint32_t type, void* object) {
  SimLog("FreeDosObject " + std::to_string(type));
  if (object == nullptr) return;
  // The type must be the one the object was allocated with, since it alone decides this cast. The
  // listing goes first because its pointer lies in the memory freed below.
  if (type == DOS_EXALLCONTROL) FreeListing(static_cast<ExAllControl*>(object)->eac_Listing);
  --Sim.Held.DosObjects;
  std::free(object);
}

// Calls are numbered from 1, and BreakChecks holds the numbers that see a break. With 3 in it, the
// third call reports one, but if that call's mask lacks Ctrl-C, the break is lost, for the number
// has been used up. A break in BreakPending instead waits until a call asks for it, which also
// clears it.
uint32_t CheckSignal(uint32_t mask) {
  SimMayYield();
  SimLog("CheckSignal");
  int call = ++Sim.CheckSignalCalls;
  bool pending = Sim.BreakPending || std::find(Sim.BreakChecks.begin(), Sim.BreakChecks.end(),
                                               call) != Sim.BreakChecks.end();
  if ((mask & SIGBREAKF_CTRL_C) == 0) return 0;
  Sim.BreakPending = false;
  return pending ? SIGBREAKF_CTRL_C : 0;
}

// ---- Objects: the primitives below the shared DOS object calls ----

struct PlatformObject {
  // Borrowed: the simulated tree owns the object through its parent's Children, and ReleaseObject
  // frees only this record.
  SimObject* Object;
  bool Open;         // a directory or plain file opened; else known by status alone
  int64_t Position;  // of a file being read
};

namespace {

PlatformObject* NewObject(SimObject* object, bool open) {
  auto* made = static_cast<PlatformObject*>(PlatformAllocate(sizeof(PlatformObject)));
  if (made == nullptr) return nullptr;
  if (open) {
    ++Sim.Held.OpenObjects;
    ++object->TimesOpened;
    ++object->OpenNow;
  }
  *made = PlatformObject{object, open, 0};
  return made;
}

// The device of the file system that object lies on: that of the nearest
// mount at it or above it.
uint64_t DeviceOf(const SimObject* object) {
  for (; object != nullptr; object = object->Parent) {
    if (object->Device != 0) return object->Device;
  }
  return 1;
}

void StatusFrom(const SimObject* object, ObjectStatus* status) {
  status->Type = object->Type;
  status->Size = object->Type == ST_FILE ? SimSizeOf(object) : 0;
  // Dates as coarse as the clock's step; the key is the number that a
  // remade object may take.
  int64_t modified = object->ModifiedAt >= 0 ? object->ModifiedAt : object->Stamp;
  int64_t changed = object->ChangedStamp - object->ChangedStamp % Sim.ClockStep;
  status->Date = {modified - modified % Sim.ClockStep, 0};
  status->Changed = {changed, 0};
  status->Identity[0] = DeviceOf(object);
  status->Identity[1] = object->Key;
  status->Links = static_cast<uint32_t>(object->Links);
}

// A null object passes straight through, which lets callers hand on a failed lookup untested. The
// status is filled before the record is allocated, so it may be written even when null is
// returned.
PlatformObject* Reached(SimObject* object, bool open, ObjectStatus* status) {
  if (object == nullptr) return nullptr;
  StatusFrom(object, status);
  return NewObject(object, open);
}

bool Readable(const SimObject* object) {
  return object->Type == ST_USERDIR || object->Type == ST_FILE;
}

}  // namespace

// Only a directory counts as opened here; a file or other object named by the user is reached for
// its status alone. OpenUserPath, in contrast, opens whatever it finds except a link.
PlatformObject* ReachUserPath(const char* path, ObjectStatus* status) {
  SimObject* object = SimResolve(path);
  return Reached(object, object != nullptr && object->Type == ST_USERDIR, status);
}

PlatformObject* OpenUserPath(const char* path, ObjectStatus* status) {
  return Reached(SimResolve(path), true, status);
}

PlatformObject* ReachEntry(PlatformObject* directory, const char* name, ObjectStatus* status) {
  SimObject* object = SimEntryOf(directory->Object, name);
  return Reached(object, object != nullptr && Readable(object), status);
}

bool StatusOfEntry(PlatformObject* directory, const char* name, ObjectStatus* status) {
  SimObject* object = directory != nullptr ? SimEntryOf(directory->Object, name) : SimResolve(name);
  if (object == nullptr) return false;
  StatusFrom(object, status);
  return true;
}

PlatformObject* ReachDirectoryBelow(PlatformObject* directory, const char* names,
                                    ObjectStatus* status) {
  SimObject* object = directory->Object;
  std::string rest = names;
  for (size_t at = 0; object != nullptr && at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos) slash = rest.size();
    object = SimEntryOf(object, rest.substr(at, slash - at));
    at = slash + 1;
  }
  if (object == nullptr) return nullptr;
  if (object->Type != ST_USERDIR) {
    Fail(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  return Reached(object, true, status);
}

// The copy starts at position 0 wherever the original stands, and counts as an opening of its own
// if the original is open, so each needs its own ReleaseObject.
PlatformObject* DuplicateObject(PlatformObject* object) {
  return NewObject(object->Object, object->Open);
}

bool ObjectIsOpen(const PlatformObject* object) {
  return object->Open;
}

bool ReadDirectory(PlatformObject* directory, ExAllListing* listing) {
  for (const auto& entry : directory->Object->Children) {
    uint32_t number = static_cast<uint32_t>(SimObjectOf(entry.get())->Key);
    if (!AddListedEntry(listing, entry->Name.c_str(), entry->Type, number)) return false;
  }
  return true;
}

bool StatusOfObject(PlatformObject* object, ObjectStatus* status) {
  StatusFrom(object->Object, status);
  return true;
}

DateStamp ObjectClock() {
  // A change made after this call has a moment later than every one so far.
  return {Sim.Clock + 1, 0};
}

int64_t DateStepOf(const ObjectStatus& /*status*/) {
  return Sim.ClockStep * 1000000000;
}

bool GenerationOfObject(PlatformObject* object, uint64_t* generation) {
  if (!Sim.KeepsGenerations) return false;
  *generation = object->Object->Generation;
  return true;
}

int32_t ReadObject(PlatformObject* file, void* buffer, int32_t length) {
  int64_t available = SimSizeOf(file->Object) - file->Position;
  // The minimum is taken in 64 bits, so the cast cannot overflow for a file beyond 2 GB. If the
  // file shrank below Position, available is negative and the read returns 0, as at the end.
  int32_t count = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(length, available)));
  // A full 4096 becomes 4095. Position moves on by the shortened count, so the next read begins
  // with the byte held back.
  if (count > 0 && Sim.ShortenNextRead) --count;
  auto* out = static_cast<uint8_t*>(buffer);
  if (file->Object->Generated) {
    for (int32_t i = 0; i < count; ++i) out[i] = SimGeneratedByte(file->Position + i);
  } else if (count > 0) {
    std::memcpy(out, file->Object->Content.data() + file->Position, static_cast<size_t>(count));
  }
  file->Position += count;
  return count;
}

void ReleaseObject(PlatformObject* object) {
  if (object == nullptr) return;
  if (object->Open) {
    --Sim.Held.OpenObjects;
    --object->Object->OpenNow;
    SimLetGo(object->Object);
  }
  PlatformFree(object);
}

void* PlatformAllocate(size_t size) {
  // A task's records are tried first, and only a request they do not meet reaches malloc and is
  // counted in TaskAllocations. PlatformFree asks in the same order, so a record never gets to
  // free.
  if (void* record = TakeTaskRecord(size)) return record;
  if (SimOnATask()) ++Sim.TaskAllocations;
  return std::malloc(size);
}

void* PlatformReallocate(void* block, size_t size) {
  if (SimOnATask()) ++Sim.TaskAllocations;
  return std::realloc(block, size);
}

void PlatformFree(void* block) {
  if (!GiveBackTaskRecord(block)) std::free(block);
}

void PlatformFail(int32_t code) {
  SimFailWith(code);
}

size_t HeldObjectBudget() {
  return Sim.HeldObjectBudget;
}

// ---- The DOS object calls' hook: each logged, and failed where a test says ----

namespace {

// Logs a call by path and tells whether a fault, or the platform's own
// memory running out, makes it fail (IoErr is set then).
bool CallFails(const char* call, SimOp op, const std::string& path) {
  SimLog(std::string(call) + " " + path);
  if (SimShouldFail(op, path)) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return true;
  }
  // The platform's memory for the call, which the task's handlers may
  // rescue as they rescue any allocation.
  static const char kMade = 0;
  const char* memory = AllocateGivingBack([&path]() -> const char* {
    return SimShouldFail(SimOp::PlatformAlloc, path) ? nullptr : &kMade;
  });
  if (memory == nullptr) {
    SimFailWith(ERROR_NO_FREE_STORE);
    return true;
  }
  return false;
}

// Logs a call by path and tells whether a fault of op makes it fail with
// code.
bool FaultFails(const char* call, SimOp op, const std::string& path, int32_t code) {
  SimLog(std::string(call) + " " + path);
  if (!SimShouldFail(op, path)) return false;
  Fail(code);
  return true;
}

const std::string& LockPath(const void* lock) {
  return Sim.LockPaths[static_cast<const FileLock*>(lock)];
}

const std::string& FilePath(const void* file) {
  return Sim.FilePaths[static_cast<const FileHandle*>(file)];
}

}  // namespace

bool DosCallBegins(const DosCallSeen& call) {
  switch (call.Call) {
    case DosCall::Lock:
      SimMayYield();
      return !CallFails("Lock", SimOp::Lock, call.Path);
    case DosCall::UnLock:
      SimLog("UnLock " + LockPath(call.Object));
      Sim.LockPaths.erase(static_cast<const FileLock*>(call.Object));
      --Sim.Held.Locks;
      return true;
    case DosCall::Examine:
      return !FaultFails("Examine", SimOp::Examine, LockPath(call.Object), ERROR_OBJECT_NOT_FOUND);
    case DosCall::ExamineEntry:
      // It takes none of the platform's memory; it hands the turn, as Lock
      // does in its place.
      SimMayYield();
      return !FaultFails("ExamineEntry", SimOp::ExamineEntry, call.Path, ERROR_OBJECT_NOT_FOUND);
    case DosCall::ExAll:
      return !CallFails("ExAll", SimOp::ExAll, LockPath(call.Object));
    case DosCall::ExAllAhead:
      // It takes none of the platform's memory, so only its own fault
      // fails it; and it hands the turn, as a task's reading does.
      SimMayYield();
      return !FaultFails("ExAllAhead", SimOp::ExAllAhead, LockPath(call.Object),
                         ERROR_OBJECT_NOT_FOUND);
    case DosCall::Open:
      return !CallFails("Open", SimOp::Open, call.Path);
    case DosCall::Read: {
      SimMayYield();
      SimLog("Read " + std::to_string(call.Number));
      const std::string& path = FilePath(call.Object);
      if (SimShouldFail(SimOp::Read, path)) {
        Fail(ERROR_SEEK_ERROR);
        return false;
      }
      Sim.ShortenNextRead = SimShouldFail(SimOp::ReadShort, path);
      return true;
    }
    case DosCall::ExamineFH:
      return !FaultFails("ExamineFH", SimOp::ExamineFH, FilePath(call.Object),
                         ERROR_OBJECT_NOT_FOUND);
    case DosCall::Close:
      SimLog("Close " + FilePath(call.Object));
      Sim.FilePaths.erase(static_cast<const FileHandle*>(call.Object));
      --Sim.Held.Files;
      return true;
    case DosCall::DupLock:
      return !CallFails("DupLock", SimOp::Lock, LockPath(call.Object));
    case DosCall::CurrentDir:
      SimLog("CurrentDir " + (call.Object != nullptr ? LockPath(call.Object) : std::string()));
      return true;
    case DosCall::ReserveObjects:
      SimLog("ReserveObjects " + std::to_string(call.Number));
      return true;
  }
  return true;
}

void DosCallMade(const DosCallSeen& call, const void* made) {
  switch (call.Call) {
    case DosCall::Lock:
      ++Sim.Held.Locks;
      Sim.LockPaths[static_cast<const FileLock*>(made)] = call.Path;
      break;
    case DosCall::DupLock: {
      // The duplicate takes over the original's path, so later calls on it are logged and matched
      // against faults under the same name.
      std::string path = LockPath(call.Object);
      ++Sim.Held.Locks;
      Sim.LockPaths[static_cast<const FileLock*>(made)] = path;
      break;
    }
    case DosCall::Open: {
      auto* file = static_cast<const FileHandle*>(made);
      auto resize = Sim.Resizes.find(call.Path);
      // The size changes after the open has succeeded, so what was examined earlier no longer
      // agrees with what is read. The entry stays in Resizes and applies to every later Open of
      // the same path.
      if (resize != Sim.Resizes.end()) SimSetSize(file->Object->Object, resize->second);
      ++Sim.Held.Files;
      Sim.FilePaths[file] = call.Path;
      break;
    }
    default:
      break;
  }
}

uint32_t ListingBatchRecords() {
  return Sim.BatchSize;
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
  // What was never freed is kept by size before the counters are cleared, so a leak can still be
  // seen after the pool is gone.
  Sim.LeftAtDelete = Sim.LiveBlocks;
  Sim.LiveBlocks.clear();
  Sim.PoolBytes = 0;
  Sim.Held.PoolBlocks = 0;
  Sim.Held.PoolExists = false;
  PuddlePoolDelete(pool);
}

void* AllocVecPooled(MemoryPool* pool, size_t size) {
  SimLog("AllocVecPooled " + std::to_string(size));
  bool failing = std::find(Sim.FailingPoolSizes.begin(), Sim.FailingPoolSizes.end(), size) !=
                 Sim.FailingPoolSizes.end();
  // A fault, like a limit, is a failure of the allocator, which the task's
  // handlers may rescue.
  void* block = AllocateGivingBack([pool, size, failing]() -> void* {
    if (SimShouldFail(SimOp::AllocVecPooled, "") || failing) return nullptr;
    if (Sim.PoolLimit != 0 && Sim.PoolBytes + size > Sim.PoolLimit) return nullptr;
    return PuddlePoolAlloc(pool, size);
  });
  if (block != nullptr) {
    ++Sim.LiveBlocks[size];
    ++Sim.Held.PoolBlocks;
    Sim.PoolBytes += size;
  }
  return block;
}

void FreeVecPooled(MemoryPool* pool, void* block) {
  if (block == nullptr) return;
  // The size has to be read while the block still exists. It must equal the size asked for, as
  // AllocVecPooled filed the block in LiveBlocks under that.
  size_t size = PuddlePoolBlockSize(block);
  SimLog("FreeVecPooled " + std::to_string(size));
  // Sizes that reach zero are dropped, so LeftAtDelete names only those still in use.
  if (--Sim.LiveBlocks[size] == 0) Sim.LiveBlocks.erase(size);
  --Sim.Held.PoolBlocks;
  Sim.PoolBytes -= size;
  PuddlePoolFree(pool, block);
}

void DiscardMemory(void* start, size_t length) {
  // Whatever the host leaves there, a caller may not count on: a pattern
  // that no digest is made of by chance.
  if (length != 0) std::memset(start, 0xDB, length);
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
