/*
 * Hands out and takes back blocks of the run's pool: PoolAllocClear builds on PoolAlloc and that
 * on PoolTryAlloc, and PoolAlloc is where a null becomes a fault.
 */
#include "platform/run_pool.h"

#include <cstring>

#include "platform/dos.h"

MemoryPool* RunPool = nullptr;

void* PoolTryAlloc(size_t size) {
  if (size == 0) return nullptr;
  return AllocVecPooled(RunPool, size);
}

void* PoolAlloc(size_t size) {
  void* block = PoolTryAlloc(size);
  if (block == nullptr && size != 0) RecordRunFault(ERROR_NO_FREE_STORE);
  return block;
}

void* PoolAllocClear(size_t size) {
  void* block = PoolAlloc(size);
  // No check is needed here: ClearMemory skips a null block.
  ClearMemory(block, size);
  return block;
}

void PoolFree(void* block) {
  if (block != nullptr) FreeVecPooled(RunPool, block);
}

void ClearMemory(void* start, size_t length) {
  if (start != nullptr && length != 0) std::memset(start, 0, length);
}
