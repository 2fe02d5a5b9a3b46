// The command line, DOS objects and the break signal on a POSIX host.
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  // Looked at before it is cleared: the walk checks before every entry, and
  // tasks read the word before every file, so a write each time would take
  // its line from every core that reads it. A break that comes after the
  // look is seen at the next check.
  if ((HostPendingSignals.load(std::memory_order_relaxed) & mask) == 0) return 0;
  return HostPendingSignals.fetch_and(~mask, std::memory_order_relaxed) & mask;
}

uint32_t HostBreakSignals(uint32_t newSignals, uint32_t signalSet) {
  uint32_t set = newSignals & signalSet & SIGBREAKF_CTRL_C;
  uint32_t cleared = ~newSignals & signalSet & SIGBREAKF_CTRL_C;
  if (set != 0) return HostPendingSignals.fetch_or(set, std::memory_order_relaxed);
  if (cleared != 0) return HostPendingSignals.fetch_and(~cleared, std::memory_order_relaxed);
  return HostPendingSignals.load(std::memory_order_relaxed);
}

namespace {

// While the arguments are parsed, or a listing is read from standard input,
// the break is blocked, and it is let in only while a byte of the line after
// "?", or of the listing, is awaited: pselect opens the mask and
// closes it again in one step, so a Ctrl-C that comes at any moment, before
// the wait or during it, ends the wait at once, and none is lost between a
// look at the flag and the wait. (The handler restarts the calls it
// interrupts, so a plain blocking read would go on waiting for Enter.)
sigset_t WaitMask;

// The last byte or end that the line's reader was given, and whether it was
// asked at all.
int LastInput = kArgInputEnd;
bool InputAwaited = false;

// One byte of standard input and never more, so that what follows the line
// is left for whoever reads the input next; a read error is the end of the
// input, as a closed descriptor is.
int NextInputByte() {
  InputAwaited = true;
  for (;;) {
    if (CheckSignal(SIGBREAKF_CTRL_C) != 0) return LastInput = kArgInputBreak;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &WaitMask) < 0) {
      if (errno == EINTR) continue;
      return LastInput = kArgInputEnd;
    }
    unsigned char byte;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return LastInput = byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return LastInput = kArgInputEnd;
  }
}

// Blocks the break for a wait on standard input that lets it in (WaitMask);
// the mask as it was goes to saved.
void BlockBreakForInput(sigset_t* saved) {
  sigset_t breakOnly;
  sigemptyset(&breakOnly);
  sigaddset(&breakOnly, SIGINT);
  sigprocmask(SIG_BLOCK, &breakOnly, saved);
  WaitMask = *saved;
  sigdelset(&WaitMask, SIGINT);
}

}  // namespace

int32_t ReadInput(void* buffer, int32_t length) {
  sigset_t saved;
  BlockBreakForInput(&saved);
  int32_t result;
  for (;;) {
    // Looked at, not cleared: the break is the caller's to see.
    if ((HostBreakSignals(0, 0) & SIGBREAKF_CTRL_C) != 0) {
      SetIoErr(ERROR_BREAK);
      result = -1;
      break;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &WaitMask) < 0) {
      if (errno == EINTR) continue;
      result = 0;  // a closed descriptor: the input has ended
      break;
    }
    ssize_t n = read(STDIN_FILENO, buffer, static_cast<size_t>(length));
    if (n >= 0) {
      result = static_cast<int32_t>(n);
      break;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    FailWithErrno(errno);
    result = -1;
    break;
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  return result;
}

void SkipArgWords(size_t count) {
  if (count > Host.WordCount) count = Host.WordCount;
  Host.Words += count;
  Host.WordCount -= count;
}

RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs) {
  sigset_t saved;
  BlockBreakForInput(&saved);
  InputAwaited = false;
  int32_t code = ParseArgs(argTemplate, array, rdargs, Host.Words, Host.WordCount, NextInputByte);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  // A line typed on the terminal that shows the prompt has its line feed
  // echoed; one ended by Ctrl-C or Ctrl-D leaves the cursor on the prompt's
  // row, and what follows starts a row of its own.
  if (InputAwaited && LastInput != '\n' && Host.OutputIsTerminal && isatty(STDIN_FILENO) == 1) {
    Printf("\n");
  }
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
