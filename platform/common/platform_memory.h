// What every platform supplies to the calls written once for all of them
// (dos_objects.cc, dir_listing.cc): their own memory and their failures.
#ifndef GROVESUM_PLATFORM_COMMON_PLATFORM_MEMORY_H_
#define GROVESUM_PLATFORM_COMMON_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>

// The calls' own memory: null when none is left, with IoErr set and the
// failure recorded as the run's fault. The calling task's memory handlers
// are asked before a failure is final (give_back.h).
void* PlatformAllocate(size_t size);
void* PlatformReallocate(void* block, size_t size);
void PlatformFree(void* block);

// Sets IoErr for a failure; a lack of memory is the run's fault besides.
void PlatformFail(int32_t code);

#endif  // GROVESUM_PLATFORM_COMMON_PLATFORM_MEMORY_H_
