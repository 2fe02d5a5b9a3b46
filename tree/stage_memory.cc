#include "tree/stage_memory.h"

#include "platform/exec.h"
#include "platform/impossible.h"
#include "platform/run_pool.h"
#include "tree/stage_frame.h"

bool FreeSlotsOnceDone(FileDigestStage* stage) {
  if (stage->Running != 0 || stage->Slots.Out != 0 || stage->Slots.Slots == nullptr) return false;
  FreeListingSlots(&stage->Slots);
  PoolFree(stage->Queues.Listings.Slots);
  stage->Queues.Listings.Slots = nullptr;
  return true;
}

bool GiveBackForTheWalk(void* data) {
  auto* stage = static_cast<FileDigestStage*>(data);
  WalkOnly(stage);
  if (GiveBackFreeSlot(&stage->Slots)) return true;
  if (stage->Running == 0) {
    return GiveBackListedSlot(&stage->Slots) || FreeSlotsOnceDone(stage);
  }
  int last = --stage->Running;
  TellToLeave(&stage->Queues, last, last == 0 ? Leaving::Last : Leaving::Now);
  DigestTask& task = stage->Tasks[last];
  EndTask(stage->Queues.Tasks[last].Handle);
  PoolFree(task.Buffer);
  task.Buffer = nullptr;
  return true;
}

void GiveBackWhatTheTasksNeeded(FileDigestStage* stage) {
  GROVESUM_IMPOSSIBLE_IF(stage->Running != 0 || stage->Queued != 0,
                         "the tasks' memory given back while they may need it");
  for (FileDirectory* level = stage->Current; level != nullptr; level = level->Outer) {
    if (level->Shared != nullptr) Release(stage, level->Shared);
    level->Shared = nullptr;
  }
  GiveBackFreeSlots(&stage->Slots);
  FreeSlotsOnceDone(stage);
  FreeFileJobs(stage);
}
