#include "platform/run_fault.h"

#include <atomic>

// Tasks that digest files record faults too; the first one recorded stays.
static std::atomic<int32_t> RunFaultCode{0};

void ClearRunFault() {
  RunFaultCode.store(0, std::memory_order_relaxed);
}

void RecordRunFault(int32_t code) {
  int32_t none = 0;
  RunFaultCode.compare_exchange_strong(none, code, std::memory_order_relaxed);
}

int32_t RunFault() {
  return RunFaultCode.load(std::memory_order_relaxed);
}
