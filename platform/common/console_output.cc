#include "platform/common/console_output.h"

#include <cstdio>
#include <cstring>

#include "platform/common/fault_text.h"
#include "platform/dos.h"
#include "platform/run_fault.h"

int32_t WriteToConsole(ConsoleOutput* console, const char* text, size_t length) {
  // Every write that does not reach the output is the fault of the run that
  // made it, even when an earlier write (the prompt after "?", before the
  // run began) found the output failed first.
  if (console->Failed) {
    RecordRunFault(ERROR_OUTPUT_FAILED);
    return -1;
  }
  if (!console->WriteWhole(text, length)) {
    console->Failed = true;
    RecordRunFault(ERROR_OUTPUT_FAILED);
    return -1;
  }
  return static_cast<int32_t>(length);
}

int32_t PrintToConsole(ConsoleOutput* console, const char* format, va_list args) {
  if (console->Failed) return WriteToConsole(console, nullptr, 0);
  char text[kConsoleTextSize];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return -1;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  return WriteToConsole(console, text, length);
}

namespace {

// The length of the whole UTF-8 sequence at p (1 for ASCII), or 0 where
// none begins there.
size_t Utf8SequenceAt(const unsigned char* p) {
  if (p[0] < 0x80) return 1;
  size_t size = p[0] >= 0xc2 && p[0] <= 0xdf   ? 2
                : p[0] >= 0xe0 && p[0] <= 0xef ? 3
                : p[0] >= 0xf0 && p[0] <= 0xf4 ? 4
                                               : 0;
  for (size_t i = 1; i < size; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return size;
}

}  // namespace

size_t LeftOutLine(const char* path, int32_t reason, const char* hostText, bool utf8, char* out,
                   size_t size) {
  char shown[kConsoleTextSize];
  size_t length = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(path);
  while (*p != 0 && length + 5 < sizeof shown) {
    size_t sequence = utf8 ? Utf8SequenceAt(p) : 1;
    bool control =
        *p < 0x20 || *p == 0x7f ||
        (utf8 ? sequence == 0 || (p[0] == 0xc2 && p[1] <= 0x9f) : *p >= 0x80 && *p <= 0x9f);
    if (control) {
      shown[length++] = '?';
      p += sequence == 0 ? 1 : sequence;
      continue;
    }
    for (size_t i = 0; i < sequence; ++i) shown[length++] = static_cast<char>(*p++);
  }
  shown[length] = '\0';
  int n;
  if (hostText != nullptr) {
    n = std::snprintf(out, size, "grovesum: %s: %s\n", shown, hostText);
  } else {
    char header[kConsoleTextSize + 16];
    std::snprintf(header, sizeof header, "grovesum: %s", shown);
    return FormatFault(reason, header, out, size);
  }
  if (n < 0 || size == 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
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
