#include "front/fault_report.h"

#include <cstring>

#include "front/digest_text.h"
#include "front/shown_text.h"
#include "platform/dos.h"

namespace {

constexpr char kStandardInputName[] = "standard input";

// The most of an operand that a report shows: its end, which names what it
// is, and room for the reason after it.
constexpr size_t kMostShownOperand = 120;

}  // namespace

void ReportFault(const FormFault& fault) {
  char header[sizeof "grovesum: ..." + kMostShownOperand + 24] = "grovesum";
  if (fault.Operand != nullptr) {
    const char* name =
        std::strcmp(fault.Operand, kStandardInput) == 0 ? kStandardInputName : fault.Operand;
    size_t length = std::strlen(name);
    size_t n = std::strlen(header);
    std::memcpy(header + n, ": ", 2);
    n += 2;
    if (length > kMostShownOperand) {
      std::memcpy(header + n, "...", 3);
      n += 3;
      name += length - (kMostShownOperand - 3);
      length = kMostShownOperand - 3;
    }
    char* shown = header + n;
    std::memcpy(shown, name, length);
    n += length;
    if (fault.Line != 0) {
      header[n++] = ':';
      n += CountToText(fault.Line, header + n);
    }
    header[n] = '\0';
    // The operand may come from someone else's tree as much as its names do.
    ShowInPlace(shown, {ConsoleIsUtf8(), ErrorConsoleColumns() != 0});
  }
  PrintFault(fault.Code, header);
  SetIoErr(fault.Code);
}
