// The simulated console's kind: a file or a terminal of the width a test
// sets, in the character set it sets.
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

void ClearConsoleRow() {
  if (Sim.ConsoleColumns == 0 || Sim.Output.Failed) return;
  char blank[kWidestBlankedRow + 2];
  Sim.Console.append(blank, BlankRow(Sim.ConsoleColumns, blank));
}
