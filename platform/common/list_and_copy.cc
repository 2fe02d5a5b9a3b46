// The Exec services that need nothing of the host.
#include <cstring>

#include "platform/exec.h"

void NewList(MinList* list) {
  list->Head = ListTailMarker(list);
  list->Tail = nullptr;
  list->TailPred = ListHeadMarker(list);
}

void CopyMem(const void* source, void* destination, size_t length) {
  if (length != 0) std::memcpy(destination, source, length);
}
