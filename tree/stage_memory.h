// Memory given back to the walk while the tasks run, and the tasks retired
// for it.
//
// Contract, on one rule: nothing is given back that anyone is in the middle
// of preparing or using.
//  - The walk's memory handler (GiveBackForTheWalk) runs inside one of the
//    walk's allocations, at any of them while the stage lasts; it gives
//    back, the least useful first: a free slot for a listing ahead; the
//    last task that runs, retired; once none runs, a slot that is back and
//    that the walk reads nothing of; then the slots themselves.
//  - A slot that the walk is preparing is off the free slots before its
//    first allocation (ClaimSlot), so the handler never meets it; a slot
//    whose listing the walk reads, or that a task may list into, is never
//    given back.
//  - A retired task ends after the job it works on, if any (the last one
//    once both rings are empty too, so that the walk, which goes on alone,
//    never meets a queued job while the queue still holds the memory it was
//    made of); EndTask gives back its stack, the pool its buffer. Its
//    handle stays until the stage stops, so that a task that chose it to
//    wake a moment ago signals no released record.
//  - With no task left and every job back (BecomeTheWalkAlone), the stage
//    holds no more of the pool than a walk without tasks would, but for the
//    slots that the walk still holds, which go back as it drops them.
#ifndef GROVESUM_TREE_STAGE_MEMORY_H_
#define GROVESUM_TREE_STAGE_MEMORY_H_

#include "tree/stage_record.h"

// The walk's memory handler (exec.h): false once nothing is left.
bool GiveBackForTheWalk(void* stage);

// Once no task runs and the walk holds no slot, the slots and their ring
// go back to the pool; false when they cannot yet, or are gone.
bool FreeSlotsOnceDone(FileDigestStage* stage);

// With no task left and every job back: the shared locks of the walk's
// levels, the free slots, the jobs and the rings go back.
void GiveBackWhatTheTasksNeeded(FileDigestStage* stage);

#endif  // GROVESUM_TREE_STAGE_MEMORY_H_
