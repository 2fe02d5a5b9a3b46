// The run pool: the one memory pool of a run, and the walk's alone: no task
// beside it ever allocates from it or gives a block back to it, so it needs
// no lock.
//
// Everything that the system's own code allocates comes from RunPool through
// these routines (the nodes, their names and digests, the listing buffers,
// the display names, the tasks' read buffers, queues and the slots that
// listings read ahead are kept in) and goes back with one DeletePool at the
// end of the run. The platform's calls keep their own records (a lock, an
// open file, the snapshot of a listing that the walk reads itself, a task's
// stack) in the host's memory, each released by the call that ends it. A request that
// the pool cannot meet is recorded as the run's fault (ERROR_NO_FREE_STORE),
// so that the run driver can refuse to print a digest of a tree that lost
// parts of itself for want of memory; callers only see a null block and give
// up quietly.
#ifndef GROVESUM_PLATFORM_RUN_POOL_H_
#define GROVESUM_PLATFORM_RUN_POOL_H_

#include <cstddef>
#include <cstdint>

#include "platform/exec.h"
#include "platform/run_fault.h"

// Set by the run driver before anything is allocated; null between runs.
extern MemoryPool* RunPool;

// A block of size bytes, not cleared. A request of 0 bytes gives null without
// asking the pool. Null on exhaustion, which is recorded as the run's fault.
void* PoolAlloc(size_t size);

// PoolAlloc, then the block cleared when one was obtained.
void* PoolAllocClear(size_t size);

// As PoolAlloc, for a caller that has a fallback which changes no result:
// exhaustion is not recorded.
void* PoolTryAlloc(size_t size);

// Returns a block to the pool; null is ignored.
void PoolFree(void* block);

// Sets exactly length bytes to zero; a null start or a zero length does
// nothing.
void ClearMemory(void* start, size_t length);

#endif  // GROVESUM_PLATFORM_RUN_POOL_H_
