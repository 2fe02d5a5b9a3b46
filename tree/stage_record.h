// The record of the stage of tasks beside the walk, as its protocols share
// it: the queues (job_queue.h), the slots of listings ahead
// (listing_ahead.h), the tasks, and what the walk alone keeps. Every field
// that is not a protocol's shared word is the walk's alone; each entry of
// the walk checks, where the build checks states, that the walk is the
// caller (WalkOnly).
#ifndef GROVESUM_TREE_STAGE_RECORD_H_
#define GROVESUM_TREE_STAGE_RECORD_H_

#include <cstdint>

#include "platform/exec.h"
#include "platform/impossible.h"
#include "tree/break_flag.h"
#include "tree/job_queue.h"
#include "tree/known_files.h"
#include "tree/listing_ahead.h"
#include "tree/stage_job.h"
#include "tree/walk_options.h"

struct FileDigestStage;

// One task's own, beside its part of the queues (Queues.Tasks[Index]).
struct DigestTask {
  FileDigestStage* Stage;  // set before the task starts
  int Index;               // set before the task starts
  // The task's own while it runs; the walk's to give back once the task
  // has ended (EndTask).
  uint8_t* Buffer;
};

// The buffer the walk reads a queued file through once no task is left:
// few files are (those the tasks left for the walk's reading as the last
// of them was retired), so it is small beside a task's, each chunk taking
// kFileChunkSize / kWalkReadSize reads.
constexpr int32_t kWalkReadSize = 64 << 10;
static_assert(kFileChunkSize % kWalkReadSize == 0, "a chunk is whole pieces");

struct FileDigestStage {
  // The shared words, each argued where it is declared (job_queue.h).
  JobQueues<ExecSync> Queues;
  // Set before the tasks start, and then only read.
  BreakFlag* Break;
  const WalkOptions* Options;
  DigestTask Tasks[kMostQueueTasks];
  // The walk's alone; no task reads them.
  int MostShared;  // directories whose entries may be queued at once
  int TaskCount;   // started: Tasks[0] to Tasks[TaskCount - 1]
  // Still running: Tasks[0] to Tasks[Running - 1]; the others were retired
  // for the memory the walk needed, the last first.
  int Running;
  MemHandler GiveBack;
  StageJob* Jobs;
  StageJob* Free;
  // What the walk reads a queued file through once no task is left
  // (kWalkReadSize bytes), held with the jobs: the pool's buffer of a walk
  // alone would come on top of them, where a walk alone has none of them.
  uint8_t* WalkRead;
  ListingSlots Slots;
  int Queued;  // jobs of both kinds handed out and not yet back
  // What the walk may wait for: chains of files and listings put on the
  // rings and not yet placed.
  int Out;
  // The chain of files the walk gathers, not yet put (OpenCount of them,
  // Open the first and OpenLast the last); counted in Queued.
  StageJob* Open;
  StageJob* OpenLast;
  int OpenCount;
  KnownCursor Cursor;  // where the walk found the last file of a listing
  int SharedLive;
  FileDirectory* Current;
  LinkTable* Links;  // the walk's files with more than one name
};

// Where the build checks states: names a task that touches what is the
// walk's alone.
inline void WalkOnly([[maybe_unused]] const FileDigestStage* stage) {
  GROVESUM_IMPOSSIBLE_IF(FindTask(nullptr) != stage->Queues.Walk,
                         "the walk's alone, touched by a task");
}

#endif  // GROVESUM_TREE_STAGE_RECORD_H_
