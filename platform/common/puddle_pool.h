// The pool allocator behind CreatePool and AllocVecPooled, shared by every
// platform build so that the simulated platform tests the allocator the
// command really uses.
//
// Small blocks are carved from puddles; each freed small block goes on a
// free list of its rounded size and serves the next request of that size.
// A block over the threshold, or one that does not fit a puddle with its
// header, gets a region of its own; the most recently freed such region is
// kept for a later request of the same rounded size, so a large work buffer
// that is taken and returned per file costs the system one allocation per
// run. Deleting the pool returns every puddle and region at once.
#ifndef GROVESUM_PLATFORM_COMMON_PUDDLE_POOL_H_
#define GROVESUM_PLATFORM_COMMON_PUDDLE_POOL_H_

#include <cstddef>
#include <cstdint>

struct MemoryPool;

MemoryPool* PuddlePoolCreate(uint32_t puddleSize, uint32_t threshSize);
void PuddlePoolDelete(MemoryPool* pool);
void* PuddlePoolAlloc(MemoryPool* pool, size_t size);
void PuddlePoolFree(MemoryPool* pool, void* block);

// Gives the regions kept for reuse back to the system; false when none was
// kept. For a pool that cannot meet a request: a region kept for a size
// that is not asked for meanwhile holds memory that nothing else can use.
bool PuddlePoolDropSpares(void* pool);

// The size that was asked for when block was obtained.
size_t PuddlePoolBlockSize(const void* block);

#endif  // GROVESUM_PLATFORM_COMMON_PUDDLE_POOL_H_
