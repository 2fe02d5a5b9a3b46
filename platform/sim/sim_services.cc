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
#include "platform/common/puddle_pool.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/sim/sim_state.h"

struct FileLock {
  SimObject* Object;
  std::string Path;
};

struct FileHandle {
  SimObject* Object;
  std::string Path;
  int64_t Position;
};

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
  Sim.LastError = code;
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

static bool ReadSimInputLine(char* line, size_t capacity) {
  if (Sim.InputLine.size() >= capacity) return false;
  std::memcpy(line, Sim.InputLine.c_str(), Sim.InputLine.size() + 1);
  return true;
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  SimLog("ReadArgs");
  std::vector<const char*> words;
  for (const std::string& word : Sim.Words) words.push_back(word.c_str());
  int32_t code =
      ParseArgs(argTemplate, array, rdargs, words.data(), words.size(), ReadSimInputLine);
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

void FreeDosObject(uint32_t type, void* object) {
  SimLog("FreeDosObject " + std::to_string(type));
  if (object == nullptr) return;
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

// Logs a call that reaches an object by path, and finds the object unless a
// fault makes the call fail; null with IoErr set otherwise.
static SimObject* Reach(const char* call, SimOp op, const char* path) {
  SimLog(std::string(call) + " " + path);
  if (SimShouldFail(op, path)) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return nullptr;
  }
  return SimResolve(path);
}

FileLock* Lock(const char* path, int32_t /*mode*/) {
  SimObject* object = Reach("Lock", SimOp::Lock, path);
  if (object == nullptr) return nullptr;
  ++Sim.Held.Locks;
  return new FileLock{object, path};
}

void UnLock(FileLock* lock) {
  if (lock == nullptr) return;
  SimLog("UnLock " + lock->Path);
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

bool ExAll(FileLock* lock, ExAllData* buffer, int32_t size, int32_t /*type*/,
           ExAllControl* control) {
  SimLog("ExAll " + lock->Path);
  control->eac_Entries = 0;
  if (SimShouldFail(SimOp::ExAll, lock->Path)) {
    Fail(ERROR_OBJECT_NOT_FOUND);
    return false;
  }
  SimObject* directory = lock->Object;
  if (directory->Type != ST_USERDIR) {
    Fail(ERROR_OBJECT_WRONG_TYPE);
    return false;
  }
  // eac_LastKey holds the index of the next entry to hand out, plus one.
  size_t next = control->eac_LastKey == 0 ? 0 : control->eac_LastKey - 1;
  ExAllBatch batch = StartExAllBatch(buffer, size);
  while (next < directory->Children.size() &&
         (Sim.BatchSize == 0 || batch.Entries < Sim.BatchSize)) {
    const SimObject& entry = *directory->Children[next];
    if (!PackExAllRecord(&batch, entry.Name.c_str(), entry.Type)) break;
    ++next;
  }
  control->eac_Entries = batch.Entries;
  control->eac_LastKey = static_cast<uint32_t>(next + 1);
  if (next < directory->Children.size()) return true;
  Fail(ERROR_NO_MORE_ENTRIES);
  return false;
}

// ---- Files ----

FileHandle* Open(const char* path, int32_t /*mode*/) {
  SimObject* object = Reach("Open", SimOp::Open, path);
  if (object == nullptr) return nullptr;
  if (object->Type != ST_FILE) {
    Fail(ERROR_OBJECT_WRONG_TYPE);
    return nullptr;
  }
  auto resize = Sim.Resizes.find(path);
  if (resize != Sim.Resizes.end()) {
    int64_t newSize = resize->second;
    if (object->Generated) {
      object->Size = newSize;
    } else {
      size_t oldSize = object->Content.size();
      object->Content.resize(static_cast<size_t>(newSize));
      for (size_t i = oldSize; i < object->Content.size(); ++i) {
        object->Content[i] = static_cast<char>(SimGeneratedByte(static_cast<int64_t>(i)));
      }
    }
  }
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
