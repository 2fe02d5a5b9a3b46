// The console on a POSIX host: standard output for Printf, standard error
// for PrintFault, both written straight to their descriptors, so that a
// failure is known at the call that meets it and not at some later flush.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "platform/common/console_output.h"
#include "platform/common/fault_text.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

namespace {

// Whole or not at all: a transfer cut short by a full pipe or a signal is
// resumed; the break's handler restarts interrupted calls, and EINTR is
// retried besides for hosts where it does not. An output descriptor that
// someone else made non-blocking is waited on rather than taken as failed.
bool WriteWholeTo(int fd, const char* text, size_t length) {
  while (length != 0) {
    ssize_t n = write(fd, text, length);
    if (n > 0) {
      text += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait = {fd, POLLOUT, 0};
      poll(&wait, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

bool WriteWholeToOutput(const char* text, size_t length) {
  return WriteWholeTo(STDOUT_FILENO, text, length);
}

ConsoleOutput HostConsole = {WriteWholeToOutput, false};

}  // namespace

int32_t Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = PrintToConsole(&HostConsole, format, args);
  va_end(args);
  return n;
}

bool PrintFault(int32_t code, const char* header) {
  if (code == 0) return false;
  char text[256];
  // Nothing is left to tell of a fault report that cannot be written.
  WriteWholeTo(STDERR_FILENO, text, FormatFault(code, header, text, sizeof text));
  return true;
}
