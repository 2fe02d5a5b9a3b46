// The command line, DOS objects and the break signal on a POSIX host.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/arg_template.h"
#include "platform/common/dir_listing.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

// Defaults for a process that no start-up prepared, as in the layer's own
// tests.
HostProcess Host = {nullptr, 0, "", false, false, 64};

// Set from the SIGINT handler, so it must be lock-free.
static std::atomic<uint32_t> HostPendingSignals{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal flag must be lock-free");

void HostRaiseBreak() {
  HostPendingSignals.fetch_or(SIGBREAKF_CTRL_C, std::memory_order_relaxed);
}

uint32_t CheckSignal(uint32_t mask) {
  return HostPendingSignals.fetch_and(~mask, std::memory_order_relaxed) & mask;
}

static int NextInputByte() {
  return std::getchar();
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  int32_t code = ParseArgs(argTemplate, array, rdargs, Host.Words, Host.WordCount, NextInputByte);
  if (code != 0) {
    SetIoErr(code);
    return nullptr;
  }
  return rdargs;
}

void FreeArgs(RDArgs* /*rdargs*/) {}

void* AllocDosObject(uint32_t type, const void* /*tags*/) {
  size_t size;
  switch (type) {
    case DOS_RDARGS:
      size = sizeof(RDArgs);
      break;
    case DOS_EXALLCONTROL:
      size = sizeof(ExAllControl);
      break;
    default:
      HostFail(ERROR_BAD_NUMBER);
      return nullptr;
  }
  void* object = HostAllocate(size);
  if (object != nullptr) std::memset(object, 0, size);
  return object;
}

void FreeDosObject(uint32_t type, void* object) {
  if (object == nullptr) return;
  if (type == DOS_EXALLCONTROL) FreeListing(static_cast<ExAllControl*>(object)->eac_Listing);
  std::free(object);
}

int32_t GetVar(const char* name, char* buffer, int32_t size, uint32_t /*flags*/) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    SetIoErr(ERROR_OBJECT_NOT_FOUND);
    return -1;
  }
  size_t length = std::strlen(value);
  if (size <= 0 || length >= static_cast<size_t>(size)) {
    SetIoErr(ERROR_BUFFER_OVERFLOW);
    return -1;
  }
  std::memcpy(buffer, value, length + 1);
  return static_cast<int32_t>(length);
}
