// The break as the forms poll it between two pieces of their work: a piece
// of a listing read, a piece of output written. The break's handler only
// records the signal and lets the call it interrupts go on (a write to a
// blocked pipe goes on once the reader takes it), so a break that comes
// while output blocks is seen by the first poll after that write, as the
// walk sees it before its next entry.
#ifndef GROVESUM_FRONT_BREAK_POLL_H_
#define GROVESUM_FRONT_BREAK_POLL_H_

#include "tree/break_flag.h"

// Whether the break has come: it is then taken (CheckSignal) and recorded
// in *breakFlag for good; true as well where the flag holds it already.
bool BreakArrived(BreakFlag* breakFlag);

#endif  // GROVESUM_FRONT_BREAK_POLL_H_
