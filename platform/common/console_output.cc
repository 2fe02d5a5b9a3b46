#include "platform/common/console_output.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/run_fault.h"

int32_t PrintToConsole(ConsoleOutput* console, const char* format, va_list args) {
  // Every write that does not reach the output is the fault of the run that
  // made it, even when an earlier write (the prompt after "?", before the
  // run began) found the output failed first.
  if (console->Failed) {
    RecordRunFault(ERROR_OUTPUT_FAILED);
    return -1;
  }
  char text[kConsoleTextSize];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return -1;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (!console->WriteWhole(text, length)) {
    console->Failed = true;
    RecordRunFault(ERROR_OUTPUT_FAILED);
    return -1;
  }
  return static_cast<int32_t>(length);
}

size_t BlankRow(int32_t columns, char* out) {
  int32_t spaces = columns - 1;
  if (spaces > kWidestBlankedRow) spaces = kWidestBlankedRow;
  if (spaces < 0) spaces = 0;
  out[0] = '\r';
  std::memset(out + 1, ' ', static_cast<size_t>(spaces));
  out[spaces + 1] = '\r';
  return static_cast<size_t>(spaces) + 2;
}
