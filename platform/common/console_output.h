// Console output as every platform build gives it: a line is formatted in
// full, then handed to the platform's writer in one piece, and output that
// fails once is the run's fault and is never written to again.
#ifndef GROVESUM_PLATFORM_COMMON_CONSOLE_OUTPUT_H_
#define GROVESUM_PLATFORM_COMMON_CONSOLE_OUTPUT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The longest text one Printf writes, terminator included; longer texts are
// cut. The command's longest line, the one about missing files, is about
// 1050 bytes.
constexpr size_t kConsoleTextSize = 4096;

struct ConsoleOutput {
  // Writes the whole text or fails: short transfers are the writer's to
  // retry, and a break signal never fails a write.
  bool (*WriteWhole)(const char* text, size_t length);
  bool Failed;  // set by the first failed write, never cleared
};

// The widest row that BlankRow blanks; wider than any progress line.
constexpr int32_t kWidestBlankedRow = 255;

// Writes to out (kWidestBlankedRow + 2 bytes) what blanks the row of a
// terminal columns wide and leaves the cursor at its start: a carriage
// return, a space for every column but the last (kWidestBlankedRow at
// most), and a carriage return. Spaces rather than an erase sequence, which
// not every terminal knows. Returns its length.
size_t BlankRow(int32_t columns, char* out);

// ReportLeftOut's line for path and reason (not 0), terminated, in out
// (size bytes, cut to fit): "grovesum: PATH: TEXT\n", TEXT being hostText
// where it is not null, else the fault text of reason. The path's bytes
// that could act on a terminal (control characters, and C1 controls: in
// UTF-8 where utf8, else as single bytes) are shown as '?'. Returns its
// length.
size_t LeftOutLine(const char* path, int32_t reason, const char* hostText, bool utf8, char* out,
                   size_t size);

// Printf's body: the number of bytes written, or -1 when the output has
// failed, now or before; either way the failure is recorded as the run's
// fault ERROR_OUTPUT_FAILED (unless the run has a fault already), so that a
// run whose lines are lost never ends as if they were written.
int32_t PrintToConsole(ConsoleOutput* console, const char* format, va_list args);

// WriteChars's body: PrintToConsole's, for text as it is.
int32_t WriteToConsole(ConsoleOutput* console, const char* text, size_t length);

#endif  // GROVESUM_PLATFORM_COMMON_CONSOLE_OUTPUT_H_
