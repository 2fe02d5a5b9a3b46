#include "platform/run_fault.h"

static int32_t RunFaultCode = 0;

void ClearRunFault() {
  RunFaultCode = 0;
}

void RecordRunFault(int32_t code) {
  if (RunFaultCode == 0) RunFaultCode = code;
}

int32_t RunFault() {
  return RunFaultCode;
}
