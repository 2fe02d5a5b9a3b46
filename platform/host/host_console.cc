// The console on a POSIX host: standard output for Printf, standard error
// for PrintFault, both written straight to their descriptors, so that a
// failure is known at the call that meets it and not at some later flush.
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstring>

#include "platform/common/console_output.h"
#include "platform/common/fault_text.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"

namespace {

// What a terminal that does not tell its size is taken to be.
constexpr int32_t kUnknownTerminalColumns = 80;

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

// The terminal's cursor stands at the start of a line that a carriage
// return left open: a progress line is on the screen.
bool LineLeftOpen = false;

bool WriteWholeToOutput(const char* text, size_t length) {
  if (!WriteWholeTo(STDOUT_FILENO, text, length)) return false;
  if (Host.OutputIsTerminal && length != 0) LineLeftOpen = text[length - 1] == '\r';
  return true;
}

ConsoleOutput HostConsole = {WriteWholeToOutput, false};

// Blanks the cursor's row and returns to its start; nothing is left to do
// when this fails, as what it makes room for follows anyway.
void ClearRow() {
  LineLeftOpen = false;
  if (HostConsole.Failed) return;
  char blank[kWidestBlankedRow + 2];
  WriteWholeTo(STDOUT_FILENO, blank, BlankRow(ConsoleColumns(), blank));
}

}  // namespace

int32_t Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = PrintToConsole(&HostConsole, format, args);
  va_end(args);
  return n;
}

int32_t WriteChars(const char* buffer, uint32_t length) {
  return WriteToConsole(&HostConsole, buffer, length);
}

bool PrintFault(int32_t code, const char* header) {
  if (code == 0) return false;
  if (LineLeftOpen) ClearRow();
  char text[256];
  // Nothing is left to tell of a fault report that cannot be written.
  WriteWholeTo(STDERR_FILENO, text, FormatFault(code, header, text, sizeof text));
  return true;
}

void ClearConsoleRow() {
  if (Host.OutputIsTerminal) ClearRow();
}

namespace {

int32_t TerminalColumns(int fd) {
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kUnknownTerminalColumns;
  return size.ws_col;
}

}  // namespace

int32_t ConsoleColumns() {
  return Host.OutputIsTerminal ? TerminalColumns(STDOUT_FILENO) : 0;
}

int32_t ErrorConsoleColumns() {
  // Asked at each call: standard error is rarely looked at, and only by the
  // forms that show a status line there.
  return isatty(STDERR_FILENO) == 1 ? TerminalColumns(STDERR_FILENO) : 0;
}

void ReportLeftOut(const char* path, int32_t reason) {
  if (reason == 0) return;
  // Where the error console is a terminal, the row it is on is blanked (a
  // progress line, on the same screen, or a status line, written again
  // after it); anywhere else the output is left as it is.
  int32_t columns = ErrorConsoleColumns();
  if (columns > 0) {
    if (LineLeftOpen) ClearRow();
    char blank[kWidestBlankedRow + 2];
    WriteWholeTo(STDERR_FILENO, blank, BlankRow(columns, blank));
  }
  const char* hostText =
      reason >= kHostErrorReason ? std::strerror(reason - kHostErrorReason) : nullptr;
  char line[kConsoleTextSize + 256];
  WriteWholeTo(STDERR_FILENO, line,
               LeftOutLine(path, reason, hostText, ConsoleIsUtf8(), line, sizeof line));
}

bool WriteErrorConsole(const char* text) {
  return WriteWholeTo(STDERR_FILENO, text, std::strlen(text));
}

bool ConsoleIsUtf8() {
  // The user's LC_CTYPE, asked once; the C library's own locale is put back
  // to "C" at once, so that nothing else the process does depends on it.
  static int utf8 = -1;
  if (utf8 < 0) {
    utf8 = 0;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
      const char* codeset = nl_langinfo(CODESET);
      utf8 = codeset != nullptr &&
             (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
      std::setlocale(LC_CTYPE, "C");
    }
  }
  return utf8 == 1;
}
