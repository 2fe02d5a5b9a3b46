// The command line, errors, DOS objects and the break signal on a POSIX
// host.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/common/arg_template.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

HostProcess Host;

static int32_t LastError = 0;

// Set from the SIGINT handler, so it must be lock-free.
static std::atomic<uint32_t> HostPendingSignals{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "signal flag must be lock-free");

void HostRaiseBreak() {
  HostPendingSignals.fetch_or(SIGBREAKF_CTRL_C, std::memory_order_relaxed);
}

int32_t IoErr() {
  return LastError;
}

int32_t SetIoErr(int32_t code) {
  int32_t previous = LastError;
  LastError = code;
  return previous;
}

uint32_t CheckSignal(uint32_t mask) {
  return HostPendingSignals.fetch_and(~mask, std::memory_order_relaxed) & mask;
}

static bool ReadLineFromInput(char* line, size_t capacity) {
  if (std::fgets(line, static_cast<int>(capacity), stdin) == nullptr) {
    line[0] = '\0';
    return true;
  }
  size_t length = std::strlen(line);
  if (length != 0 && line[length - 1] == '\n') {
    line[length - 1] = '\0';
    return true;
  }
  if (std::feof(stdin)) return true;
  // The line goes on: drop the rest of it and refuse it.
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  return false;
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  int32_t code =
      ParseArgs(argTemplate, array, rdargs, Host.Words, Host.WordCount, ReadLineFromInput);
  if (code != 0) {
    SetIoErr(code);
    return nullptr;
  }
  return rdargs;
}

void FreeArgs(RDArgs* /*rdargs*/) {}

void* AllocDosObject(uint32_t type, const void* /*tags*/) {
  switch (type) {
    case DOS_RDARGS:
      return std::calloc(1, sizeof(RDArgs));
    case DOS_EXALLCONTROL:
      return std::calloc(1, sizeof(ExAllControl));
    default:
      SetIoErr(ERROR_BAD_NUMBER);
      return nullptr;
  }
}

void FreeDosObject(uint32_t type, void* object) {
  if (object == nullptr) return;
  if (type == DOS_EXALLCONTROL) FreeListing(static_cast<ExAllControl*>(object)->eac_Listing);
  std::free(object);
}
