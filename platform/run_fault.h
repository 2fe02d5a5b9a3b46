// The run's fault record: the one place where a fault that must end a run is
// kept until the run driver reports it.
//
// Below the run driver failures are silent: a file that cannot be read only
// leaves its digest out. Some failures must not be silent, because the digest
// printed would answer a different question: memory that cannot be had (a
// pool block or the platform's own), an entry path that does not fit the
// working path, output that cannot be written. Whoever meets one records it
// here, the walk stops before its next entry as it does at a break, and the
// run driver prints no result line but returns the code for the entry routine
// to report.
#ifndef GROVESUM_PLATFORM_RUN_FAULT_H_
#define GROVESUM_PLATFORM_RUN_FAULT_H_

#include <cstdint>

// Forgets any fault; the run driver calls it as a run starts.
void ClearRunFault();

// Records code (a DOS error code, not 0) as the run's fault, unless one is
// recorded already: the first fault is the one reported, whichever task of
// the run meets it.
void RecordRunFault(int32_t code);

// 0 while the run is sound, otherwise the code of its first fault.
int32_t RunFault();

#endif  // GROVESUM_PLATFORM_RUN_FAULT_H_
