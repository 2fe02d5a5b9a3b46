// A fault of the command reported under the header "grovesum", after what
// it concerns and, in a file of lines, the line ("grovesum: old.list:7:
// ..."), and left as the secondary result.
#ifndef GROVESUM_FRONT_FAULT_REPORT_H_
#define GROVESUM_FRONT_FAULT_REPORT_H_

#include <cstdint>

// "-" as an operand: standard input, and the name a report gives it.
constexpr char kStandardInput[] = "-";

struct FormFault {
  int32_t Code;
  const char* Operand;  // the one it concerns; null for the run's own
  int64_t Line;         // in that operand's lines; 0 for none
};

// Writes the report of fault (its Code not 0) to standard error and sets
// IoErr to the code. A long operand is shown by its end, which names what
// it is, as the console shows names.
void ReportFault(const FormFault& fault);

#endif  // GROVESUM_FRONT_FAULT_REPORT_H_
