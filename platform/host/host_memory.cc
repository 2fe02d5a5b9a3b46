// The POSIX layer's own memory, and the switch that makes it run out for
// the layer's tests.
#include <atomic>
#include <cstdlib>

#include "platform/common/give_back.h"
#include "platform/dos.h"
#include "platform/host/host_faults.h"
#include "platform/host/host_state.h"

namespace {

// Threads digest files in parallel, so the switch is shared safely; it
// costs one relaxed load while it is off.
std::atomic<int> AllocationsBeforeFailure{-1};
std::atomic<int> AllocationFaultsFired{0};

bool AllocationMayProceed() {
  int left = AllocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left > 0) {
    if (AllocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  if (left < 0) return true;
  AllocationFaultsFired.fetch_add(1, std::memory_order_relaxed);
  return false;
}

}  // namespace

void HostFailAllocationsAfter(int successes) {
  AllocationsBeforeFailure.store(successes, std::memory_order_relaxed);
  AllocationFaultsFired.store(0, std::memory_order_relaxed);
}

int HostAllocationFaultsFired() {
  return AllocationFaultsFired.load(std::memory_order_relaxed);
}

void* HostAllocate(size_t size) {
  // The switch fails the allocator itself, so that what the task's handlers
  // give back rescues the call as it would rescue a malloc that failed.
  void* block =
      AllocateGivingBack([size] { return AllocationMayProceed() ? std::malloc(size) : nullptr; });
  if (block == nullptr) HostFail(ERROR_NO_FREE_STORE);
  return block;
}

void* HostReallocate(void* block, size_t size) {
  void* grown = AllocateGivingBack(
      [block, size] { return AllocationMayProceed() ? std::realloc(block, size) : nullptr; });
  if (grown == nullptr) HostFail(ERROR_NO_FREE_STORE);
  return grown;
}
