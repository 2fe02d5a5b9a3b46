// Exec's low-memory handlers, the same on every platform build. Each task
// has handlers of its own: a task's allocation is rescued only by what that
// task owns, so no handler runs on a task that could race with its owner.
#include "platform/exec.h"

namespace {

thread_local MemHandler* Handlers = nullptr;
// A handler that allocates, and fails, does not call the handlers again.
thread_local bool GivingBack = false;

}  // namespace

void AddMemHandler(MemHandler* handler) {
  handler->Next = Handlers;
  Handlers = handler;
}

void RemMemHandler(MemHandler* handler) {
  for (MemHandler** link = &Handlers; *link != nullptr; link = &(*link)->Next) {
    if (*link == handler) {
      *link = handler->Next;
      return;
    }
  }
}

bool GiveBackMemory() {
  if (GivingBack) return false;
  GivingBack = true;
  bool gave = false;
  for (MemHandler* handler = Handlers; handler != nullptr && !gave; handler = handler->Next) {
    gave = handler->GiveBack(handler->Data);
  }
  GivingBack = false;
  return gave;
}
