// Allocations that memory handlers may rescue (exec.h, AddMemHandler): the
// one loop that every platform allocator runs, so that a failure is final
// only once nothing more can be given back.
#ifndef GROVESUM_PLATFORM_COMMON_GIVE_BACK_H_
#define GROVESUM_PLATFORM_COMMON_GIVE_BACK_H_

#include "platform/exec.h"

// Calls allocate until it gives a result other than null, each failure
// followed by spare() (what the allocator itself keeps and can let go; may
// be null) and then by the calling task's handlers, and gives up, with null,
// once neither gives anything back.
template <typename AllocateFn>
auto AllocateGivingBack(AllocateFn allocate, bool (*spare)(void*) = nullptr,
                        void* spareData = nullptr) -> decltype(allocate()) {
  for (;;) {
    auto result = allocate();
    if (result != nullptr) return result;
    if (spare != nullptr && spare(spareData)) continue;
    if (!GiveBackMemory()) return result;
  }
}

#endif  // GROVESUM_PLATFORM_COMMON_GIVE_BACK_H_
