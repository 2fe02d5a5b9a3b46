#include "front/break_poll.h"

#include "platform/dos.h"

bool BreakArrived(BreakFlag* breakFlag) {
  if (breakFlag->load(std::memory_order_relaxed) != 0) return true;
  if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) == 0) return false;
  breakFlag->store(1, std::memory_order_relaxed);
  return true;
}
