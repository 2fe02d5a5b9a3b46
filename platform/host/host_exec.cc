// Exec's pool and library services on a POSIX host.
#include "platform/common/give_back.h"
#include "platform/common/puddle_pool.h"
#include "platform/exec.h"

MemoryPool* CreatePool(uint32_t /*requirements*/, uint32_t puddleSize, uint32_t threshSize) {
  return PuddlePoolCreate(puddleSize, threshSize);
}

void DeletePool(MemoryPool* pool) {
  PuddlePoolDelete(pool);
}

void* AllocVecPooled(MemoryPool* pool, size_t size) {
  if (pool == nullptr || size == 0) return nullptr;
  return AllocateGivingBack([pool, size] { return PuddlePoolAlloc(pool, size); },
                            PuddlePoolDropSpares, pool);
}

void FreeVecPooled(MemoryPool* pool, void* block) {
  PuddlePoolFree(pool, block);
}

// The host has no shared libraries to open in the platform's sense; every
// library the command asks for is built in.
struct Library {
  const char* Name;
};

static Library BuiltInLibrary = {"dos.library"};

Library* OpenLibrary(const char* /*name*/, uint32_t /*version*/) {
  return &BuiltInLibrary;
}

void CloseLibrary(Library* /*library*/) {}
