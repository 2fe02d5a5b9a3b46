#include "tree/file_digest_stage.h"

#include <algorithm>
#include <cstring>

#include "digest/sha256.h"
#include "platform/exec.h"
#include "platform/impossible.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/file_digest.h"
#include "tree/job_queue.h"
#include "tree/listing_ahead.h"
#include "tree/stage_frame.h"
#include "tree/stage_memory.h"
#include "tree/stage_record.h"

namespace {

bool Stopped(const FileDigestStage* stage) {
  return stage->Break->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

// Files that go to a task in one chain at most, taken and handed back as
// one job: a file that needs only its status examined (an earlier listing
// vouches for it) costs a task less than the hand-over and the wake-up
// that a job of its own would cost the walk, the run's one serial part.
constexpr int kFilesInChain = 32;

// The largest file, as the earlier listing gives it, that goes in a chain:
// should it have changed, its reading holds the rest of its chain up for
// about what the hand-over it saves would cost. A larger one, or one the
// listing does not give, is a job of its own, as every file is without a
// listing: its reading outweighs its hand-over, and the task that is free
// first takes it, so that large files are read by many tasks at once.
constexpr int64_t kLargestChainedFile = 64 << 10;

// The earlier listing's record of node's file, where there is a listing:
// found by the walk, which meets the files in nearly the listing's order
// (FindKnownFileAt), for the task, and to choose whether it goes in a
// chain.
const KnownFile* KnownRecordAtCursor(FileDigestStage* stage, const TreeNode* node) {
  const WalkOptions* options = stage->Options;
  if (options == nullptr || options->Known == nullptr) return nullptr;
  return FindKnownFileAt(options->Known, &stage->Cursor, node->Name + options->PathOffset);
}

// A task's file: its digest, or why it has none, into its job.
void DigestJobFile(FileDigestStage* stage, DigestTask* task, StageJob* job) {
  // The directory is current only for this file: the walk may release it
  // as soon as the digest is back.
  CurrentDir(job->Directory->Lock);
  // A file with other names is examined only, unless the walk asks for it
  // to be read: the walk alone knows whether another name gave its digest,
  // or is being read (link_table.h).
  OtherNamesDigest other{job->OtherName, job->Digest};
  job->Digested = DigestFileInto(job->Node->Name, task->Buffer, stage->Break, job->Digest,
                                 stage->Options, job->Known, &job->Outcome, !job->ReadLinked,
                                 job->HasOtherName ? &other : nullptr);
  // IoErr is the task's own: the reason goes back with the job.
  job->LeftOut = job->Digested || job->Outcome.Linked ? 0 : FileLeftOutReason();
  CurrentDir(nullptr);
}

// A task's chain of files, digested in turn and handed back whole.
void DigestChain(FileDigestStage* stage, DigestTask* task, StageJob* first) {
  for (StageJob* job = first; job != nullptr; job = job->NextInChain) {
    Step(job, JobState::Queued, JobState::Taken);
    DigestJobFile(stage, task, job);
    Step(job, JobState::Taken, JobState::Back);
  }
  HandBack(&stage->Queues, first);
}

// A task: takes jobs until the queues close or it is told to leave, and
// hands each back; a chain of files (QueueFileDigest) is taken and handed
// back whole.
void DigestFiles(void* data) {
  auto* task = static_cast<DigestTask*>(data);
  FileDigestStage* stage = task->Stage;
  while (QueuedJob* queued = TakeJob(&stage->Queues, task->Index)) {
    auto* first = static_cast<StageJob*>(queued);
    if (first->Kind == JobKind::Listing) {
      Step(first, JobState::Queued, JobState::Taken);
      ListAhead(first->Ahead, first->Directory->Lock, stage->Break);
      Step(first, JobState::Taken, JobState::Back);
      HandBack(&stage->Queues, first);
    } else {
      DigestChain(stage, task, first);
    }
  }
  // What the task read is still in its buffer's pages; given back here, in
  // every task at once, they are not the walk's to give back one task
  // after another as it ends the stage.
  DiscardMemory(task->Buffer, kFileChunkSize);
}

bool TasksRun(const FileDigestStage* stage) {
  return stage->Running != 0;
}

// A listing's slot that went back to the free slots or was given back:
// once no task runs and none is out, the slots go too.
void AfterSlotMoved(FileDigestStage* stage) {
  if (!TasksRun(stage)) FreeSlotsOnceDone(stage);
}

// A job that is back, or that no task will take, is done with: the walk's
// again.
void Recycle(FileDigestStage* stage, StageJob* job) {
  Release(stage, job->Directory);
  --stage->Queued;
  GROVESUM_IMPOSSIBLE_IF(stage->Queued < 0, "fewer jobs queued than none");
  if (job->Kind == JobKind::Listing) {
    ListingJobBack(&stage->Slots, job->Ahead, TasksRun(stage));
    AfterSlotMoved(stage);
    return;
  }
  job->NextFree = stage->Free;
  stage->Free = job;
}

// A file's job done with: its digest, or why it has none, in its node.
void PlaceFile(FileDigestStage* stage, StageJob* job) {
  job->Node->Pending = false;
  // A block of its own, as the walk alone would take: a digest costs the
  // pool what it costs without tasks, and a file without one nothing.
  if (job->Digested) {
    auto* digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
    if (digest != nullptr) std::memcpy(digest, job->Digest, kSha256DigestSize);
    job->Node->Digest = digest;
  } else if (!job->Outcome.Empty && !Stopped(stage)) {
    ReportLeftOut(job->Node->Name, job->LeftOut);
  }
  KeepFileOutcome(job->Node, job->Outcome, stage->Options);
  Recycle(stage, job);
}

// The walk digests job's file itself, as it would without tasks: through
// the lock the tasks would have used, made its current directory for the
// file, by the walk's own rule for a file of many names; and read through
// the stage's own buffer, as the jobs' memory is still held.
void DigestByWalk(FileDigestStage* stage, StageJob* job) {
  job->Node->Pending = false;
  if (!Stopped(stage)) {
    FileLock* before = CurrentDir(job->Directory->Lock);
    ReadBuffer through{stage->WalkRead, kWalkReadSize};
    DigestFileNode(job->Node, stage->Break, stage->Options, stage->Links, 0, &through);
    CurrentDir(before);
  }
  Recycle(stage, job);
}

// ---- A file of many names (hard links), read once for all of them ----
//
// A task that examines a file with other names (and no listing's digest
// for it) hands it back unread, with its status as examined; the walk,
// which alone keeps the table of such files (link_table.h), gives it the
// digest another name was read with at the very status; or has it wait
// for the reading of another name under way; or has it read, for all its
// names, queued again with ReadLinked.
//
// No file is read by two tasks at once: a task opens a file examined with
// other names only for a job that ReadForAllNames queued, which marks the
// file as being read first and never marks one being read already
// (MarkLinkedReading checks it), and the mark goes only with that job's
// hand-back (ReadingBack) or, with no task left, with the walk's own
// reading of it (DoQueuedByWalk). A name whose status, the change time
// among them, is not the one read with never takes the digest
// (MayTakeLinkedDigest): it is read itself.

void ReadForAllNames(FileDigestStage* stage, StageJob* job, LinkedFile* file);
void PutChain(FileDigestStage* stage, StageJob* first);
void DoChainByWalk(FileDigestStage* stage, StageJob* first);

// A job whose task examined its file and left it unread for its other
// names.
void PlaceUnreadLinked(FileDigestStage* stage, StageJob* job) {
  FileOutcome& outcome = job->Outcome;
  outcome.Linked = false;
  // Memory that runs out for the entry is the run's fault, and the file
  // adds nothing.
  LinkedFile* file =
      Stopped(stage) ? nullptr : EnterLinkedFile(stage->Links, outcome.Device, outcome.Status);
  if (file != nullptr && MayTakeLinkedDigest(file, outcome.Status)) {
    std::memcpy(job->Digest, file->Digest, kSha256DigestSize);
    job->Digested = true;
    outcome.Taken = true;
    TallyTakenDigest(outcome.Status.Size);
  }
  if (file == nullptr || job->Digested) {
    PlaceFile(stage, job);
  } else if (file->State == LinkState::Reading) {
    // Out of the count of jobs out until the reading is back
    // (GiveToWaiting): the walk never waits for a job that no task has.
    --stage->Queued;
    WaitForLinkedFile(file, job);
  } else {
    ReadForAllNames(stage, job, file);
  }
}

// Queues job again, its file to be read whatever its other names, for all
// of them; with no task left the walk reads it itself, by its own rule.
void ReadForAllNames(FileDigestStage* stage, StageJob* job, LinkedFile* file) {
  if (!TasksRun(stage)) {
    DigestByWalk(stage, job);
    return;
  }
  MarkLinkedReading(file, job->Outcome.Status);
  job->Reading = file;
  job->ReadLinked = true;
  job->HasOtherName = false;
  job->Digested = false;
  job->Outcome = {};
  job->LeftOut = 0;
  // Still counted as out, and still holding its directory's shared lock;
  // alone, as a chain of one.
  Step(job, JobState::Free, JobState::Queued);
  job->NextInChain = nullptr;
  PutChain(stage, job);
}

// The names that wait for file, once its reading is over: each takes the
// digest at the status read with, in the order they came; the first whose
// status differs (the file changed between the examinations), or any once
// the reading gave none, is read for those still waiting.
void GiveToWaiting(FileDigestStage* stage, LinkedFile* file) {
  while (file->State != LinkState::Reading) {
    LinkWaiter* waiting = NextLinkWaiter(file);
    if (waiting == nullptr) return;
    ++stage->Queued;  // out again, until it is placed
    PlaceUnreadLinked(stage, static_cast<StageJob*>(waiting));
  }
}

// The reading of job's file for all its names is back: its digest noted at
// the status the task read it with (examined anew, it may be newer than
// the one marked), its own node placed, and those waiting served.
void ReadingBack(FileDigestStage* stage, StageJob* job) {
  LinkedFile* file = job->Reading;
  job->Reading = nullptr;
  job->ReadLinked = false;
  NoteLinkedDigest(file, job->Outcome.Status, job->Digested ? job->Digest : nullptr);
  PlaceFile(stage, job);
  GiveToWaiting(stage, file);
}

void Place(FileDigestStage* stage, StageJob* job) {
  Step(job, JobState::Back, JobState::Free);
  if (job->Kind == JobKind::Listing) {
    Recycle(stage, job);
  } else if (job->Reading != nullptr) {
    ReadingBack(stage, job);
  } else if (job->Outcome.Linked) {
    PlaceUnreadLinked(stage, job);
  } else {
    PlaceFile(stage, job);
  }
}

// Places every job of what is back, without waiting: each file of a chain
// in turn, out of its chain first, as one may be queued again alone.
void PlaceWhatIsBack(FileDigestStage* stage) {
  int placed = 0;
  for (QueuedJob* back = TakeAllBack(&stage->Queues); back != nullptr; ++placed) {
    QueuedJob* next = back->NextBack;
    auto* job = static_cast<StageJob*>(back);
    while (job != nullptr) {
      StageJob* after = job->NextInChain;
      job->NextInChain = nullptr;
      Place(stage, job);
      job = after;
    }
    back = next;
  }
  stage->Out -= placed;
  CountOff(&stage->Queues, placed);
}

// A job that no task will take, done by the walk as it would without
// tasks: a file digested through the lock the tasks would have used, made
// its current directory for the file; a listing left for the walk to read
// when it gets there.
void DoJobByWalk(FileDigestStage* stage, StageJob* job) {
  Step(job, JobState::Queued, JobState::Free);
  if (job->Kind == JobKind::Listing) {
    Recycle(stage, job);
    return;
  }
  // A reading for all of a file's names that no task took: its mark is
  // withdrawn, the walk reads the file by its own rule, which notes what
  // it gave, and those waiting are served.
  LinkedFile* reading = job->Reading;
  if (reading != nullptr) {
    job->Reading = nullptr;
    job->ReadLinked = false;
    NoteLinkedDigest(reading, reading->Status, nullptr);
  }
  DigestByWalk(stage, job);
  if (reading != nullptr) GiveToWaiting(stage, reading);
}

// Each job of a chain, by the walk (DoJobByWalk).
void DoChainByWalk(FileDigestStage* stage, StageJob* first) {
  for (StageJob* job = first; job != nullptr;) {
    StageJob* after = job->NextInChain;
    job->NextInChain = nullptr;
    DoJobByWalk(stage, job);
    job = after;
  }
}

// With no task left, the walk does what is still queued itself.
void DoQueuedByWalk(FileDigestStage* stage, JobRing<ExecSync>* ring) {
  while (QueuedJob* queued = TakeByWalk(ring)) {
    --stage->Out;
    DoChainByWalk(stage, static_cast<StageJob*>(queued));
  }
}

// Puts a chain of files (one, or the open chain) before the tasks.
void PutChain(FileDigestStage* stage, StageJob* first) {
  ++stage->Out;
  PutJob(&stage->Queues.Files, first);
  WakeForFile(&stage->Queues);
}

// Places what is back, if anything is, without waiting: the walk looks at
// each chain it puts, so that jobs go back to the free ones, and nodes get
// their digests, about as soon as they are back, however long the walk
// goes without waiting.
void PlaceAnyBack(FileDigestStage* stage) {
  if (AnyBack(&stage->Queues)) PlaceWhatIsBack(stage);
}

// The chain the walk gathers, put before the tasks; or, with no task
// left, done by the walk.
void CloseChain(FileDigestStage* stage) {
  StageJob* first = stage->Open;
  if (first == nullptr) return;
  stage->Open = nullptr;
  stage->OpenLast = nullptr;
  stage->OpenCount = 0;
  if (TasksRun(stage)) {
    PutChain(stage, first);
  } else {
    DoChainByWalk(stage, first);
  }
}

// With no task left and every job back, the stage gives back what the
// tasks needed (stage_memory.h).
void BecomeTheWalkAlone(FileDigestStage* stage) {
  CloseChain(stage);
  DoQueuedByWalk(stage, &stage->Queues.Listings);
  DoQueuedByWalk(stage, &stage->Queues.Files);
  PlaceWhatIsBack(stage);
  if (stage->Queued == 0) GiveBackWhatTheTasksNeeded(stage);
}

// Jobs to be back before a walk that waits for the tasks is woken: an
// eighth of those out. The walk then sleeps through a batch rather than
// spin for each job (its spinning took half its time on a flat directory,
// and a processor from a task), and wakes with most of the queue still
// before the tasks, so that none of them runs dry while it refills it.
int BatchToWaitFor(const FileDigestStage* stage) {
  return std::max(stage->Out / 8, 1);
}

// Places every job that is back; with wanted, sleeps first until that many
// chains and listings are. Wanted is at most those out: every one of them
// comes back. The open chain is put first: a walk that waits leaves no
// file to wait on it.
void PlaceDigests(FileDigestStage* stage, int wanted) {
  if (!TasksRun(stage)) {
    BecomeTheWalkAlone(stage);
    return;
  }
  CloseChain(stage);
  GROVESUM_IMPOSSIBLE_IF(wanted > stage->Out, "a wait for more jobs than are out");
  SleepUntilBack(&stage->Queues, wanted);
  PlaceWhatIsBack(stage);
}

// Places what is back, having slept until a batch of what is out is.
void PlaceSomeDigests(FileDigestStage* stage) {
  CloseChain(stage);
  PlaceDigests(stage, BatchToWaitFor(stage));
}

// The tasks' lock on the directory entered last, shared from now on for
// its entries' jobs; null when the tasks can have none (or none runs).
// Waits for jobs to come back while as many locks are shared as may be.
SharedDirectory* SharedForCurrent(FileDigestStage* stage) {
  FileDirectory* level = stage->Current;
  if (TasksRun(stage) && level->Shared == nullptr) {
    while (SharedLocksFull(stage) && stage->Queued != 0) {
      PlaceSomeDigests(stage);
    }
    level->Shared = Share(stage, level->Lock);
  }
  return TasksRun(stage) ? level->Shared : nullptr;
}

// The walk's memory handler (GiveBackForTheWalk), which puts the open
// chain first where it is to retire the last task: that task does all that
// is queued before it leaves, and the walk, alone then, meets no job that
// holds the tasks' memory while it needs memory itself.
bool GiveBackBesideChain(void* data) {
  auto* stage = static_cast<FileDigestStage*>(data);
  if (stage->Running == 1) CloseChain(stage);
  return GiveBackForTheWalk(data);
}

}  // namespace

FileDigestStage* StartFileDigests(int tasks, BreakFlag* breakFlag, const WalkOptions* options,
                                  LinkTable* links) {
  FileDigestStage* stage = StartStage(tasks, breakFlag, options, DigestFiles, GiveBackBesideChain);
  if (stage == nullptr) return nullptr;
  stage->Links = links;
  return stage;
}

void EnterFileDirectory(FileDigestStage* stage, FileDirectory* level, FileLock* lock) {
  WalkOnly(stage);
  // The walk may be a while below: what it gathered goes to the tasks now.
  CloseChain(stage);
  PlaceAnyBack(stage);
  level->Lock = lock;
  level->Shared = nullptr;
  level->Outer = stage->Current;
  // The directory above keeps its shared lock only for the jobs already
  // queued; so no more are shared at once than the walk has jobs queued
  // from, however deep it goes.
  FileDirectory* outer = stage->Current;
  if (outer != nullptr && outer->Shared != nullptr) {
    Release(stage, outer->Shared);
    outer->Shared = nullptr;
  }
  stage->Current = level;
}

void EnterFileDirectories(FileDigestStage* stage, FileDirectory* innermost) {
  WalkOnly(stage);
  GROVESUM_IMPOSSIBLE_IF(stage->Current != nullptr, "levels entered twice");
  stage->Current = innermost;
}

void LeaveFileDirectory(FileDigestStage* stage, FileDirectory* level) {
  WalkOnly(stage);
  CloseChain(stage);
  if (level->Shared != nullptr) Release(stage, level->Shared);
  level->Shared = nullptr;
  stage->Current = level->Outer;
}

void QueueFileDigest(FileDigestStage* stage, TreeNode* node, uint32_t listedNumber) {
  WalkOnly(stage);
  // Every wait below may allocate, and so retire tasks for the walk's
  // memory; once none is left, the walk reads what is queued and from now on
  // each file itself, as it would alone.
  SharedDirectory* shared = SharedForCurrent(stage);
  if (TasksRun(stage) && shared == nullptr) {
    // No lock of their own for the tasks: the walk reads this one itself
    // (while a task may read another name of it: the one such case).
    if (RunFault() == 0) {
      DigestFileNode(node, stage->Break, stage->Options, stage->Links, listedNumber);
    }
    return;
  }
  if (TasksRun(stage) && stage->Free == nullptr) PlaceDigests(stage, 0);
  while (TasksRun(stage) && stage->Free == nullptr) PlaceSomeDigests(stage);
  if (!TasksRun(stage)) {
    PlaceDigests(stage, 0);
    if (RunFault() == 0) {
      DigestFileNode(node, stage->Break, stage->Options, stage->Links, listedNumber);
    }
    return;
  }
  StageJob* job = stage->Free;
  stage->Free = job->NextFree;
  Step(job, JobState::Free, JobState::Queued);
  job->Node = node;
  node->Pending = true;
  job->Directory = shared;
  job->Digested = false;
  job->Outcome = {};
  job->LeftOut = 0;
  job->ReadLinked = false;
  job->Reading = nullptr;
  job->NextInChain = nullptr;
  job->Known = KnownRecordAtCursor(stage, node);
  // Copied now: the table's entry is the walk's, and may change before the
  // task looks (another name read at another status).
  const LinkedFile* other =
      job->Known == nullptr ? FindLinkedByNumber(stage->Links, listedNumber) : nullptr;
  job->HasOtherName = other != nullptr;
  if (other != nullptr) {
    job->OtherName = {other->Device, other->Status};
    std::memcpy(job->Digest, other->Digest, kSha256DigestSize);
  }
  ++shared->References;
  ++stage->Queued;
  // A file whose status alone is likely to decide costs a task one call:
  // in a chain. Where it does not decide, a file of other names goes back
  // unread, and only one that has none left may be read there.
  bool chained =
      other != nullptr || (job->Known != nullptr && job->Known->Status.Size <= kLargestChainedFile);
  if (!chained) {
    PutChain(stage, job);
    return;
  }
  if (stage->Open == nullptr) {
    stage->Open = job;
  } else {
    stage->OpenLast->NextInChain = job;
  }
  stage->OpenLast = job;
  if (++stage->OpenCount == kFilesInChain) {
    CloseChain(stage);
    PlaceAnyBack(stage);
  }
}

ListingAhead* AskListingAhead(FileDigestStage* stage, const char* directory, const char* name) {
  WalkOnly(stage);
  if (!TasksRun(stage)) return nullptr;
  // Off the free slots before anything is allocated for it: an allocation
  // below that fails has the memory handler give back what it can, and a
  // slot being prepared is not among it.
  ListingAhead* ahead = ClaimSlot(&stage->Slots);
  if (ahead == nullptr) return nullptr;
  SharedDirectory* shared = SetSlotPath(ahead, directory, name) ? SharedForCurrent(stage) : nullptr;
  bool controls = shared != nullptr && MakeSlotControls(ahead);
  // Each allocation above may have retired tasks, the last among them.
  if (!controls || !TasksRun(stage)) {
    ReturnSlot(&stage->Slots, ahead, TasksRun(stage));
    AfterSlotMoved(stage);
    return nullptr;
  }
  MarkAsked(ahead);
  StageJob* job = &ahead->Job;
  Step(job, JobState::Free, JobState::Queued);
  job->Directory = shared;
  job->NextInChain = nullptr;
  ++shared->References;
  ++stage->Queued;
  ++stage->Out;
  PutJob(&stage->Queues.Listings, job);
  // A task awake takes it before a file; only where every task sleeps is
  // one woken for it (the walk's wake-ups cost it a call to the host).
  WakeIfAllAsleep(&stage->Queues);
  return ahead;
}

ExAllControl* TakeListingAhead(FileDigestStage* stage, ListingAhead* ahead) {
  WalkOnly(stage);
  // Not taken by a task yet (each is busy with a file): the walk, which
  // would wait, reads the directory itself.
  if (ahead->Handed == 0 && WithdrawUntaken(ahead)) return nullptr;
  // Taken: each listing is the walk's once the task has it ready, though
  // the task may still read those below it. One not ready yet the walk
  // reads itself rather than wait, and the task's is dropped when it
  // comes. Where the directory is in the cache that costs what waiting
  // would; where it is not, the walk's read waits for the very blocks the
  // task asked the device for, no longer than the task.
  bool out = ahead->Life == SlotLife::Asked || ahead->Life == SlotLife::Handed;
  if (out && !NextListingReady(ahead)) PlaceDigests(stage, 0);
  return HandNextListing(ahead);
}

void DropListingAhead(FileDigestStage* stage, ListingAhead* ahead) {
  WalkOnly(stage);
  DropSlot(&stage->Slots, ahead, TasksRun(stage));
  AfterSlotMoved(stage);
}

void PlaceFinishedDigests(FileDigestStage* stage) {
  WalkOnly(stage);
  PlaceDigests(stage, 0);
}

void FinishFileDigests(FileDigestStage* stage) {
  WalkOnly(stage);
  // Woken once, when the last is back.
  CloseChain(stage);
  while (stage->Queued != 0) PlaceDigests(stage, stage->Out);
  StopStage(stage);
}
