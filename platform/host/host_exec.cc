// Exec's pool and library services on a POSIX host.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void DiscardMemory(void* start, size_t length) {
  // Only the whole pages inside the range: the pool's records around it
  // keep theirs. The pages read as zeros once dropped.
  auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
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
