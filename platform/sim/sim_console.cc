// The simulated console's kind: a file or a terminal of the width a test
// sets, in the character set it sets; the error console's; and standard
// input read in pieces.
#include <cstring>
#include <string>

#include "platform/common/console_output.h"
#include "platform/dos.h"
#include "platform/sim/sim_state.h"

void SimSetConsoleColumns(int32_t columns) {
  Sim.ConsoleColumns = columns;
}

void SimSetConsoleUtf8(bool utf8) {
  Sim.ConsoleUtf8 = utf8;
}

int32_t ConsoleColumns() {
  return Sim.ConsoleColumns;
}

bool ConsoleIsUtf8() {
  return Sim.ConsoleUtf8;
}

void SimSetErrorConsoleColumns(int32_t columns) {
  Sim.ErrorConsoleColumns = columns;
}

void SimSetInputPieceSize(size_t bytes) {
  Sim.InputPieceSize = bytes;
}

int32_t ErrorConsoleColumns() {
  return Sim.ErrorConsoleColumns;
}

void ReportLeftOut(const char* path, int32_t reason) {
  if (reason == 0) return;
  char line[kConsoleTextSize + 256];
  LeftOutLine(path, reason, nullptr, Sim.ConsoleUtf8, line, sizeof line);
  Sim.Errors += line;
}

int32_t FailureReason() {
  return IoErr();
}

bool WriteErrorConsole(const char* text) {
  SimLog("WriteErrorConsole");
  Sim.Errors += text;
  return true;
}

int32_t ReadInput(void* buffer, int32_t length) {
  SimLog("ReadInput " + std::to_string(length));
  // The break is seen while input is awaited, and left pending, as on the
  // host.
  if (Sim.BreakPending) {
    SetIoErr(ERROR_BREAK);
    return -1;
  }
  size_t left = Sim.InputLine.size() - Sim.InputRead;
  size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  if (count > left) count = left;
  if (Sim.InputPieceSize != 0 && count > Sim.InputPieceSize) count = Sim.InputPieceSize;
  std::memcpy(buffer, Sim.InputLine.data() + Sim.InputRead, count);
  Sim.InputRead += count;
  return static_cast<int32_t>(count);
}

void ClearConsoleRow() {
  if (Sim.ConsoleColumns == 0 || Sim.Output.Failed) return;
  char blank[kWidestBlankedRow + 2];
  Sim.Console.append(blank, BlankRow(Sim.ConsoleColumns, blank));
}
