#include "tree/file_digest_stage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "digest/sha256.h"
#include "platform/exec.h"
#include "platform/impossible.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/directory_scanner.h"
#include "tree/file_digest.h"

FileDigestStage* RunDigestStage = nullptr;

namespace {

// Queued files per task. A queued file costs a few dozen bytes and no
// descriptor, and a task skips the rest once the run stops, so the queue is
// deep: the tasks work on through a while in which the walk is held up (its
// processor taken by another, a directory slow to list) and rarely find it
// empty, and so rarely sleep and need waking. The ring of them is a power of
// two long.
constexpr int kJobsPerTask = 256;

// Directories whose entries may be queued at once: each costs a descriptor,
// and the walk waits for the tasks before it shares another. Enough that
// the walk goes on through directories of small files while large files
// of others hold the tasks; never more than half the descriptors that the
// tasks' files leave, the rest staying with the walk's levels; at least a
// few, where fewer tasks start to leave room for them.
constexpr size_t kMostSharedDirectories = 128;
constexpr size_t kFewestSharedDirectories = 4;

// Descriptors a task holds at once: a file's, or a directory's and then
// its first subdirectory's as it lists them (ListAhead).
constexpr size_t kObjectsPerTask = 2;

// The jobs for tasks: a power of two, so that the ring of them wraps by a
// mask.
uint32_t JobsFor(int tasks) {
  uint32_t jobs = 1;
  while (jobs < static_cast<uint32_t>(tasks * kJobsPerTask)) jobs *= 2;
  return jobs;
}

}  // namespace

// A directory as the tasks reach its entries: a lock of their own on it,
// which stays however the walk's lock or the directory's path changes, and
// is released by the walk once nothing needs it.
struct SharedDirectory {
  FileLock* Lock;
  int References;  // queued jobs of its entries, and the walk's level while it reads there
};

// Where a job is on its way, checked where the build checks states: each
// step is taken once, by its one taker, from the step before.
enum class JobState : uint8_t { Free, Queued, Taken, Back };

enum class JobKind : uint8_t { File, Listing };

// One piece of work handed to a task and back: a file to digest, or a
// directory to list ahead of the walk. Between its queueing and its return
// the task alone touches it; otherwise only the walk.
struct StageJob {
  JobKind Kind;
  SharedDirectory* Directory;  // what the file or directory is an entry of
  StageJob* Next;              // on the free list, or on the list of jobs back
  // A file's.
  TreeNode* Node;
  bool Digested;
  bool Empty;           // examined as 0 bytes long
  int32_t LeftOut;      // why it has no digest (FileLeftOutReason)
  ListingAhead* Ahead;  // a listing's
#ifdef GROVESUM_CHECKS
  std::atomic<JobState> State;
#endif
  uint8_t Digest[kSha256DigestSize];
};

// Moves job from one state to the next, and names a step taken twice or
// out of turn (a slot claimed by two tasks, a digest placed twice).
inline void Step([[maybe_unused]] StageJob* job, [[maybe_unused]] JobState from,
                 [[maybe_unused]] JobState to) {
#ifdef GROVESUM_CHECKS
  GROVESUM_IMPOSSIBLE_IF(job->State.exchange(to, std::memory_order_acq_rel) != from,
                         "a job taken twice, or out of its turn");
#endif
}

// Who has a listing job: nobody yet; a task, which lists the directory; or
// the walk, which took it back before any task took it and lists the
// directory itself. Whichever moves it from Open first has it.
enum class ListingClaim : int { Open, Taken, Withdrawn };

// The listings of one job: the directory asked for, then the first
// subdirectory of each directory listed, as far as the chain goes. The walk
// gets to a directory's first subdirectory right after the files before
// it, too soon for a listing asked for once it is in the directory; the
// task that lists the directory reaches that subdirectory at once, through
// the lock it holds.
constexpr int kListingChain = 3;

// Directories listed by a task ahead of the walk, in one of a few slots,
// each with the memory that its listings are kept in. The walk writes the
// path, the controls and the job before it queues the job. The task then
// writes each listing of the chain, its control, and the name of the next
// one (Below) before it moves Ready past it, and touches neither again:
// the walk may take a listing from the moment it reads Ready past it
// (Ready's release and acquire), while the task still reads the next one.
// Claim is touched by both at once; Ready is written by the task while it
// has the job, and by the walk only while no task has it.
struct ListingAhead {
  StageJob Job;
  std::atomic<ListingClaim> Claim;
  std::atomic<int> Ready;  // listings of the chain that the walk may take
  // Below[k], for k from 1: the name listing k is read for, the first
  // subdirectory in listing k - 1 (in that listing's memory); null where
  // the chain ends before it.
  const char* Below[kListingChain];
  // The walk's alone.
  bool Back;                              // the job is back from the task, or was never taken
  bool InUse;                             // its listings handed to the walk (TakeListingAhead)
  bool Dropped;                           // the walk wants it no longer
  int Handed;                             // listings of the chain handed to the walk so far
  ExAllControl* Controls[kListingChain];  // null from where the chain cannot go on
  ListingAhead* NextFree;
  char* Path;  // the directory's path, at the start of Memory
  uint8_t* Memory;
};

// Jobs in their order: the walk puts each at Head, which is its alone;
// tasks take at Tail by moving it past the job with a compare-and-swap, so
// each job is taken by one task. A ring never overflows: it has a slot for
// every job of its kind there is, and the walk queues a job only once it
// took it from its free list, where a job goes back only once it is back,
// so at most that many are between tail and head.
struct JobRing {
  alignas(64) std::atomic<uint32_t> Head;
  alignas(64) std::atomic<uint32_t> Tail;
  // Set before the tasks start, and then only read, but for the slots,
  // which the walk writes while the tasks read them: a task may read a
  // slot that the walk is writing, when another task took that job first
  // and the walk came round to the slot again; the task then drops what it
  // read (its compare-and-swap fails), but the slot must be atomic for that
  // to be sound.
  alignas(64) std::atomic<StageJob*>* Slots;
  uint32_t Mask;
};

struct DigestTask {
  FileDigestStage* Stage;
  uint8_t* Buffer;  // the task's own
  Task* Handle;
  uint64_t Bit;  // its bit in Idle
  // Set by the walk when memory runs out: kRetireNow, the task ends once it
  // has given back the job it works on, if any; kRetireLast, the last task
  // to run ends once both queues are empty too, so that the walk, which
  // goes on alone, never meets a queued job while the queue still holds the
  // memory it was made of.
  std::atomic<int> Retiring;
};

constexpr int kRetireNow = 1;
constexpr int kRetireLast = 2;

// The stage. What the walk and the tasks share is a few words, each on a
// cache line of its own, since a line written by several cores at once
// costs them all; each word has one writer, or one kind of writer that
// takes turns by a compare-and-swap:
//
//  - Files and Listings, the two queues (JobRing). A task takes a listing
//    before a file: the walk will soon wait for it.
//  - DoneTop, a stack of the jobs back: pushed by the tasks with a
//    compare-and-swap, taken whole by the walk with an exchange; and
//    BackCount, the jobs pushed there and not yet placed, added to by each
//    task after its push and taken from by the walk after it placed them,
//    both by a read-modify-write.
//  - Idle, a bit for each task that sleeps, set by that task; cleared by it
//    when it wakes, or by whoever claims its wake-up (WakeForWaiting).
//    Looking, the tasks that look for work before they sleep, theirs.
//    WalkWaiting, set by the walk before it sleeps, with WakeAt, the count
//    of jobs back it sleeps for (the walk's); cleared by the task that
//    claims its wake-up, or by the walk once awake. Closing, set once by
//    the walk, at the end.
//
// No wake-up is lost, by two pairs of a write and a read: a task about to
// sleep sets its bit in Idle and then reads both queues, while the walk
// moves a queue's head and then reads Idle; the walk about to sleep sets
// WalkWaiting and then reads BackCount, while a task adds to BackCount and
// then reads WalkWaiting (the task whose job makes the count that the walk
// waits for sees it waiting, or the walk sees that count). In each pair
// both sides write with a sequentially consistent read-modify-write before
// they read the other side's word, so at least one of them sees the other's
// write: the sleeper sees the work and stays awake, or the other sees the
// sleeper and signals it (and a signal that comes before its Wait is kept,
// exec.h). A plain store would do on paper; an emulator was seen to let the
// read go first.
struct FileDigestStage {
  JobRing Files;
  JobRing Listings;
  // Each side writes both, one right after the other: one line.
  alignas(64) std::atomic<StageJob*> DoneTop;
  std::atomic<int> BackCount;
  alignas(64) std::atomic<uint64_t> Idle;
  alignas(64) std::atomic<int> Looking;
  alignas(64) std::atomic<bool> WalkWaiting;
  std::atomic<int> WakeAt;
  alignas(64) std::atomic<bool> Closing;
  // Set before the tasks start, and then only read.
  alignas(64) BreakFlag* Break;
  Task* Walk;
  int MostLooking;  // tasks that may look for work at once
  DigestTask Tasks[kMostFileDigestTasks];
  // The walk's alone; no task reads them.
  int MostShared;  // directories whose entries may be queued at once
  int TaskCount;   // started: Tasks[0] to Tasks[TaskCount - 1]
  // Still running: Tasks[0] to Tasks[Running - 1]; the others were retired
  // for the memory the walk needed, the last first.
  int Running;
  uint64_t RunningBits;  // their bits in Idle
  MemHandler GiveBack;
  StageJob* Jobs;
  StageJob* Free;
  ListingAhead* Aheads;
  int AheadCount;
  int AheadsOut;  // asked for, and not back in FreeAheads yet
  ListingAhead* FreeAheads;
  int Queued;  // jobs of both kinds handed out and not yet back
  int SharedLive;
  FileDirectory* Current;
};

// Task i has bit i of Idle.
static_assert(kMostFileDigestTasks <= 64, "a task's bit in Idle");

namespace {

// How often a task that finds no work looks again before it sleeps: a few
// tens of microseconds, the time the walk takes for a few files.
constexpr int kLooksBeforeSleep = 2000;

// Files that may wait, while some task is awake, before the walk wakes
// another: the waking costs the walk a call to the host, the run's one
// serial part, while an awake task takes the files as well and wakes the
// next for what it leaves behind. A few dozen files take the tasks a few
// microseconds each, so none waits for long.
constexpr uint32_t kFilesBeforeTheWalkWakes = 32;

// Jobs of listings ahead of the walk at once: each holds its listings in a
// slot of its own, and a task's descriptors while they are read. Enough
// for the device to read many directories at once where the cache holds
// none, and for the walk's levels, each of which keeps a few asked for,
// and its first subdirectory's chain, while it reads; few enough that
// their memory is small beside the tasks' buffers.
constexpr int kMostListingsAhead = 64;
// A slot's memory: its directory's path, then each listing with its names,
// a few hundred entries; a directory whose listing does not fit is listed
// by the walk itself. So small that any listing that fits goes out in one
// batch (ExAllAhead): the walk holds a slot only until its first ExAll of
// the last listing of the chain it takes, never while it reads below that
// one.
constexpr size_t kListingAheadListing = 16384;
constexpr size_t kListingAheadSize = kWorkPathSize + kListingChain * kListingAheadListing;
static_assert(2 * kListingAheadListing <= static_cast<size_t>(kListingBufferSize),
              "a listing read ahead goes out in one batch");

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

// Puts job at the ring's head; the walk's, for a job from its free list.
void Put(JobRing* ring, StageJob* job) {
  uint32_t head = ring->Head.load(std::memory_order_relaxed);
  ring->Slots[head & ring->Mask].store(job, std::memory_order_relaxed);
  // The walk's side of the first pair: the head moved, then Idle is read.
  ring->Head.fetch_add(1, std::memory_order_seq_cst);
}

// The job at the ring's tail, taken by this task alone; null when there is
// none.
StageJob* TryTake(JobRing* ring) {
  uint32_t tail = ring->Tail.load(std::memory_order_acquire);
  while (tail != ring->Head.load(std::memory_order_acquire)) {
    StageJob* job = ring->Slots[tail & ring->Mask].load(std::memory_order_relaxed);
    if (ring->Tail.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel)) return job;
  }
  return nullptr;
}

uint32_t Waiting(const JobRing* ring) {
  return ring->Head.load(std::memory_order_seq_cst) - ring->Tail.load(std::memory_order_relaxed);
}

uint32_t Waiting(const FileDigestStage* stage) {
  return Waiting(&stage->Files) + Waiting(&stage->Listings);
}

// Claims the wake-up of the task of the lowest bit in idle and wakes it.
// Whoever clears the bit first wakes the task; another waker finds it
// clear and leaves it.
void WakeOne(FileDigestStage* stage, uint64_t idle) {
  uint64_t bit = idle & (~idle + 1);
  if ((stage->Idle.fetch_and(~bit, std::memory_order_seq_cst) & bit) == 0) return;
  Signal(stage->Tasks[std::countr_zero(bit)].Handle, SIGF_WAKE);
}

// Wakes one sleeping task when more jobs wait than the tasks looking for
// work can take. A looking task reads the queues again at every look, so it
// takes a job queued meanwhile without a wake-up; and one that stops
// looking to sleep sets its bit in Idle before it reads the queues a last
// time, so that either it sees the job or this sees its bit (the first
// pair above). Called by a task after it takes a job, for what it leaves
// behind, and by the walk before it sleeps.
void WakeForWaiting(FileDigestStage* stage) {
  uint64_t idle = stage->Idle.load(std::memory_order_seq_cst);
  if (idle == 0) return;
  int looking = stage->Looking.load(std::memory_order_relaxed);
  if (Waiting(stage) <= static_cast<uint32_t>(looking)) return;
  WakeOne(stage, idle);
}

// The walk's wake-up after it queues a file: as WakeForWaiting, but while
// any running task is awake, only once kFilesBeforeTheWalkWakes wait. An
// awake task comes back to the queue before it sleeps (it sets its bit and
// then reads the queues: the first pair), takes a file and wakes another
// for the rest, so no file waits for a task that never comes; and where
// every task sleeps, the walk wakes one at once. Before the walk sleeps it
// wakes for whatever waits (WakeForWaiting), so that files never wait on a
// walk that waits itself. Waking at each directory as well was measured:
// a tenth slower on the copy of /usr/share, for the calls it costs.
void WakeForFile(FileDigestStage* stage) {
  uint64_t idle = stage->Idle.load(std::memory_order_seq_cst);
  if (idle == 0) return;
  uint32_t waiting = Waiting(&stage->Files);
  uint32_t looking = static_cast<uint32_t>(stage->Looking.load(std::memory_order_relaxed));
  if (waiting <= looking) return;
  bool allAsleep = (idle & stage->RunningBits) == stage->RunningBits;
  if (!allAsleep && waiting - looking < kFilesBeforeTheWalkWakes) return;
  WakeOne(stage, idle);
}

// Wakes a task where every task that runs sleeps: for work that some task
// must come to, and that the awake ones take without a wake-up.
void WakeIfAllAsleep(FileDigestStage* stage) {
  uint64_t idle = stage->Idle.load(std::memory_order_seq_cst);
  if (idle != 0 && (idle & stage->RunningBits) == stage->RunningBits) WakeOne(stage, idle);
}

bool Stopped(const FileDigestStage* stage) {
  return stage->Break->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

// A listing job for task, which the walk may have taken back: then it goes
// back as it is, unlisted.
void ListAhead(DigestTask* task, StageJob* job) {
  FileDigestStage* stage = task->Stage;
  ListingAhead* ahead = job->Ahead;
  ListingClaim open = ListingClaim::Open;
  if (!ahead->Claim.compare_exchange_strong(open, ListingClaim::Taken, std::memory_order_acq_rel)) {
    return;
  }
  if (Stopped(stage) || (SetSignal(0, 0) & SIGBREAKF_CTRL_C) != 0) return;
  // Reached as an entry of the walk's directory, through the lock of the
  // tasks' own on it, never by its path: the directory that the walk will
  // lock next, or the listing is not handed out for it (ExAllAhead).
  CurrentDir(job->Directory->Lock);
  FileLock* lock = Lock(ahead->Path, SHARED_LOCK);
  CurrentDir(nullptr);
  for (int ready = 0; lock != nullptr; ++ready) {
    uint8_t* memory = ahead->Memory + kWorkPathSize + ready * kListingAheadListing;
    const char* below = nullptr;
    if (!ExAllAhead(lock, ahead->Controls[ready], memory, kListingAheadListing)) {
      UnLock(lock);
      break;
    }
    // The next one is an entry of the directory this task holds now,
    // reached through it (it is the held directory that the path names),
    // and is held itself before that one is let go: two descriptors at
    // most, as the stage keeps for each task. Its name is read out of this
    // listing before the walk may take it.
    bool further = ready + 1 < kListingChain;
    if (further && ahead->Controls[ready + 1] != nullptr && !Stopped(stage)) {
      below = FirstListedDirectory(ahead->Controls[ready]);
      if (below != nullptr && !AddPart(ahead->Path, below, kWorkPathSize)) below = nullptr;
    }
    if (further) ahead->Below[ready + 1] = below;
    ahead->Ready.store(ready + 1, std::memory_order_release);
    FileLock* inner = below != nullptr ? Lock(ahead->Path, SHARED_LOCK) : nullptr;
    UnLock(lock);
    lock = inner;
  }
}

// The next job for task, or null once the work is over. A task that finds
// none looks again for a while, if few enough others do, then sleeps.
StageJob* TakeJob(DigestTask* task) {
  FileDigestStage* stage = task->Stage;
  bool looking = false;
  int looks = 0;
  auto stopLooking = [&] {
    if (looking) stage->Looking.fetch_sub(1, std::memory_order_relaxed);
    looking = false;
    looks = 0;
  };
  for (;;) {
    // A retiring task takes no further job, but the last one empties the
    // queues first.
    int retiring = task->Retiring.load(std::memory_order_seq_cst);
    if (retiring == kRetireNow || (retiring == kRetireLast && Waiting(stage) == 0)) {
      stopLooking();
      return nullptr;
    }
    StageJob* job = TryTake(&stage->Listings);
    if (job == nullptr) job = TryTake(&stage->Files);
    if (job != nullptr) {
      Step(job, JobState::Queued, JobState::Taken);
      stopLooking();
      // What it leaves behind may be more than the others can take.
      WakeForWaiting(stage);
      return job;
    }
    if (stage->Closing.load(std::memory_order_acquire)) {
      stopLooking();
      return nullptr;
    }
    if (!looking && looks == 0) {
      looking = stage->Looking.fetch_add(1, std::memory_order_relaxed) < stage->MostLooking;
      if (!looking) stage->Looking.fetch_sub(1, std::memory_order_relaxed);
    }
    if (looking && looks < kLooksBeforeSleep) {
      ++looks;
      Pause();
      continue;
    }
    stopLooking();
    // Asleep from here, by the first pair above: a job queued after the
    // bit is set is seen by the read below, or the walk that queued it
    // sees the bit and wakes this task, or another task awake then does
    // (WakeForFile). The end of the work is seen alike: the walk sets
    // Closing before it signals every task.
    stage->Idle.fetch_or(task->Bit, std::memory_order_seq_cst);
    if (Waiting(stage) == 0 && !stage->Closing.load(std::memory_order_seq_cst) &&
        task->Retiring.load(std::memory_order_seq_cst) == 0) {
      Wait(SIGF_WAKE);
    }
    stage->Idle.fetch_and(~task->Bit, std::memory_order_seq_cst);
  }
}

void DigestFiles(void* data) {
  auto* task = static_cast<DigestTask*>(data);
  FileDigestStage* stage = task->Stage;
  while (StageJob* job = TakeJob(task)) {
    if (job->Kind == JobKind::Listing) {
      ListAhead(task, job);
    } else {
      // The directory is current only for this file: the walk may release
      // it as soon as the digest is back.
      CurrentDir(job->Directory->Lock);
      job->Digested =
          DigestFileInto(job->Node->Name, task->Buffer, stage->Break, job->Digest, &job->Empty);
      job->LeftOut = job->Digested ? 0 : FileLeftOutReason();
      CurrentDir(nullptr);
    }
    Step(job, JobState::Taken, JobState::Back);
    StageJob* top = stage->DoneTop.load(std::memory_order_relaxed);
    do {
      job->Next = top;
    } while (!stage->DoneTop.compare_exchange_weak(top, job, std::memory_order_seq_cst));
    // The job that brings the count back to what the walk waits for wakes
    // it, by the second pair above; the others find it awake, or waiting
    // for more.
    int back = stage->BackCount.fetch_add(1, std::memory_order_seq_cst) + 1;
    if (stage->WalkWaiting.load(std::memory_order_seq_cst) &&
        back >= stage->WakeAt.load(std::memory_order_relaxed) &&
        stage->WalkWaiting.exchange(false, std::memory_order_seq_cst)) {
      Signal(stage->Walk, SIGF_WAKE);
    }
  }
  // What the task read is still in its buffer's pages; given back here, in
  // every task at once, they are not the walk's to give back one task
  // after another as it ends the stage.
  DiscardMemory(task->Buffer, kFileChunkSize);
}

void Release(FileDigestStage* stage, SharedDirectory* shared) {
  GROVESUM_IMPOSSIBLE_IF(shared->References <= 0, "a shared directory released once too often");
  if (--shared->References != 0) return;
  UnLock(shared->Lock);
  PoolFree(shared);
  --stage->SharedLive;
  GROVESUM_IMPOSSIBLE_IF(stage->SharedLive < 0, "fewer shared directories than none");
}

// Once no task runs and the walk holds no slot, the slots and their ring
// go back to the pool; false when they cannot yet, or are gone.
bool FreeListingSlots(FileDigestStage* stage) {
  if (stage->Running != 0 || stage->AheadsOut != 0 || stage->Aheads == nullptr) return false;
  for (int i = 0; i < stage->AheadCount; ++i) PoolFree(stage->Aheads[i].Memory);
  PoolFree(stage->Aheads);
  PoolFree(stage->Listings.Slots);
  stage->Aheads = nullptr;
  stage->Listings.Slots = nullptr;
  stage->AheadCount = 0;
  stage->FreeAheads = nullptr;
  return true;
}

void FreeControls(ListingAhead* ahead) {
  for (ExAllControl*& control : ahead->Controls) {
    if (control != nullptr) FreeDosObject(DOS_EXALLCONTROL, control);
    control = nullptr;
  }
}

// A slot that the walk wants no longer and that is back goes back to the
// free slots, or, once no task runs, its memory goes back to the pool.
void RecycleAhead(FileDigestStage* stage, ListingAhead* ahead) {
  FreeControls(ahead);
  ahead->InUse = false;
  --stage->AheadsOut;
  if (stage->Running == 0 || ahead->Memory == nullptr) {
    PoolFree(ahead->Memory);
    ahead->Memory = nullptr;
    FreeListingSlots(stage);
    return;
  }
  ahead->NextFree = stage->FreeAheads;
  stage->FreeAheads = ahead;
}

// A job that is back, or that no task will take, is done with: the walk's
// again.
void Recycle(FileDigestStage* stage, StageJob* job) {
  Release(stage, job->Directory);
  --stage->Queued;
  GROVESUM_IMPOSSIBLE_IF(stage->Queued < 0, "fewer jobs queued than none");
  if (job->Kind == JobKind::Listing) {
    ListingAhead* ahead = job->Ahead;
    ahead->Back = true;
    if (ahead->Dropped) RecycleAhead(stage, ahead);
    return;
  }
  job->Next = stage->Free;
  stage->Free = job;
}

void Place(FileDigestStage* stage, StageJob* job) {
  Step(job, JobState::Back, JobState::Free);
  if (job->Kind == JobKind::File) {
    job->Node->Pending = false;
    // A block of its own, as the walk alone would take: a digest costs the
    // pool what it costs without tasks, and a file without one nothing.
    if (job->Digested) {
      auto* digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
      if (digest != nullptr) std::memcpy(digest, job->Digest, kSha256DigestSize);
      job->Node->Digest = digest;
    } else if (!job->Empty && !Stopped(stage)) {
      ReportLeftOut(job->Node->Name, job->LeftOut);
    }
    if (job->Empty) job->Node->Kind = NodeKind::EmptyFile;
  }
  Recycle(stage, job);
}

// With no task left, the walk does what is still queued itself, as it
// would without tasks: each file digested through the lock the tasks
// would have used, made its current directory for the file; each listing
// left for the walk to read when it gets there.
void DoQueuedByWalk(FileDigestStage* stage, JobRing* ring) {
  uint32_t head = ring->Head.load(std::memory_order_relaxed);
  for (uint32_t tail = ring->Tail.load(std::memory_order_relaxed); tail != head; ++tail) {
    StageJob* job = ring->Slots[tail & ring->Mask].load(std::memory_order_relaxed);
    ring->Tail.store(tail + 1, std::memory_order_relaxed);
    Step(job, JobState::Queued, JobState::Free);
    if (job->Kind == JobKind::Listing) {
      job->Ahead->Ready.store(0, std::memory_order_relaxed);
    } else {
      job->Node->Pending = false;
      if (!Stopped(stage)) {
        FileLock* before = CurrentDir(job->Directory->Lock);
        DigestFileNode(job->Node, stage->Break);
        CurrentDir(before);
      }
    }
    Recycle(stage, job);
  }
}

void PlaceWhatIsBack(FileDigestStage* stage);

// With no task left and every job back, the stage gives back what the
// tasks needed, the shared locks of the walk's levels among it: from now on
// it holds no more of the pool than a walk without tasks would, but for
// the slots of listings that the walk still holds, which go back as it
// drops them.
void BecomeTheWalkAlone(FileDigestStage* stage) {
  DoQueuedByWalk(stage, &stage->Listings);
  DoQueuedByWalk(stage, &stage->Files);
  PlaceWhatIsBack(stage);
  if (stage->Queued != 0) return;
  for (FileDirectory* level = stage->Current; level != nullptr; level = level->Outer) {
    if (level->Shared != nullptr) Release(stage, level->Shared);
    level->Shared = nullptr;
  }
  for (ListingAhead* ahead = stage->FreeAheads; ahead != nullptr; ahead = ahead->NextFree) {
    PoolFree(ahead->Memory);
    ahead->Memory = nullptr;
  }
  stage->FreeAheads = nullptr;
  FreeListingSlots(stage);
  PoolFree(stage->Files.Slots);
  PoolFree(stage->Jobs);
  stage->Files.Slots = nullptr;
  stage->Jobs = nullptr;
  stage->Free = nullptr;
}

// Places every job on the stack of those back, and counts them off
// BackCount.
void PlaceWhatIsBack(FileDigestStage* stage) {
  int placed = 0;
  for (StageJob* back = stage->DoneTop.exchange(nullptr, std::memory_order_acquire);
       back != nullptr; ++placed) {
    StageJob* next = back->Next;
    Place(stage, back);
    back = next;
  }
  if (placed != 0) stage->BackCount.fetch_sub(placed, std::memory_order_relaxed);
}

// Jobs to be back before a walk that waits for the tasks is woken: an
// eighth of those out. The walk then sleeps through a batch rather than
// spin for each job (its spinning took half its time on a flat directory,
// and a processor from a task), and wakes with most of the queue still
// before the tasks, so that none of them runs dry while it refills it.
int BatchToWaitFor(const FileDigestStage* stage) {
  return std::max(stage->Queued / 8, 1);
}

// Places every job that is back; with wanted, sleeps first until that many
// are. Wanted is at most the jobs queued: every one of them comes back.
void PlaceDigests(FileDigestStage* stage, int wanted) {
  if (stage->Running == 0) {
    BecomeTheWalkAlone(stage);
    return;
  }
  GROVESUM_IMPOSSIBLE_IF(wanted > stage->Queued, "a wait for more jobs than are out");
  if (wanted > 0 && stage->BackCount.load(std::memory_order_seq_cst) < wanted) {
    // Whatever waits is taken up before the walk sleeps: no file waits on a
    // walk that waits itself.
    WakeForWaiting(stage);
    while (stage->BackCount.load(std::memory_order_seq_cst) < wanted) {
      // Each side of a wake-up writes with a read-modify-write and then
      // reads the other side's word: that order is kept on every processor
      // and by every emulator, where a plain store may still sit in a
      // buffer. The walk's side of the second pair; WakeAt goes out with
      // WalkWaiting's release.
      stage->WakeAt.store(wanted, std::memory_order_relaxed);
      stage->WalkWaiting.exchange(true, std::memory_order_seq_cst);
      if (stage->BackCount.load(std::memory_order_seq_cst) < wanted) Wait(SIGF_WAKE);
      stage->WalkWaiting.store(false, std::memory_order_relaxed);
    }
  }
  PlaceWhatIsBack(stage);
}

SharedDirectory* Share(FileDigestStage* stage, FileLock* lock) {
  while (stage->SharedLive >= stage->MostShared && stage->Queued != 0) {
    PlaceDigests(stage, BatchToWaitFor(stage));
  }
  FileLock* copy = DupLock(lock);
  if (copy == nullptr) return nullptr;
  auto* shared = static_cast<SharedDirectory*>(PoolAlloc(sizeof(SharedDirectory)));
  if (shared == nullptr) {
    UnLock(copy);
    return nullptr;
  }
  shared->Lock = copy;
  shared->References = 1;
  ++stage->SharedLive;
  return shared;
}

// The tasks' lock on the directory entered last, shared from now on for
// its entries' jobs; null when the tasks can have none (or none runs).
SharedDirectory* SharedForCurrent(FileDigestStage* stage) {
  FileDirectory* level = stage->Current;
  if (stage->Running != 0 && level->Shared == nullptr) level->Shared = Share(stage, level->Lock);
  return stage->Running != 0 ? level->Shared : nullptr;
}

// Gives back memory that the walk needs, the least useful first: a free
// slot for a listing ahead; then the last task that still runs, which ends
// after the job it works on (its buffer and its stack go back, and its part
// of the work goes to the others; the very last one empties the queues
// before it ends); once none runs, the listings that are back and that the
// walk has not taken yet, which it then reads itself. A retired task's
// handle stays until Stop, so that a task that chose it to wake it a
// moment ago signals no released record. False once nothing is left.
bool GiveBackForTheWalk(void* data) {
  auto* stage = static_cast<FileDigestStage*>(data);
  GROVESUM_IMPOSSIBLE_IF(FindTask(nullptr) != stage->Walk, "a task beside the walk allocating");
  if (ListingAhead* ahead = stage->FreeAheads) {
    stage->FreeAheads = ahead->NextFree;
    PoolFree(ahead->Memory);
    ahead->Memory = nullptr;
    return true;
  }
  if (stage->Running == 0) {
    for (int i = 0; i < stage->AheadCount; ++i) {
      ListingAhead& ahead = stage->Aheads[i];
      if (ahead.Memory == nullptr || !ahead.Back || ahead.InUse) continue;
      // The controls' listings lie in that memory: they go first.
      FreeControls(&ahead);
      PoolFree(ahead.Memory);
      ahead.Memory = nullptr;
      ahead.Ready.store(0, std::memory_order_relaxed);
      return true;
    }
    return FreeListingSlots(stage);
  }
  DigestTask& task = stage->Tasks[--stage->Running];
  stage->RunningBits &= ~task.Bit;
  task.Retiring.store(stage->Running == 0 ? kRetireLast : kRetireNow, std::memory_order_seq_cst);
  Signal(task.Handle, SIGF_WAKE);
  EndTask(task.Handle);
  PoolFree(task.Buffer);
  task.Buffer = nullptr;
  return true;
}

// Ends the tasks that were started, and releases everything.
void Stop(FileDigestStage* stage) {
  RemMemHandler(&stage->GiveBack);
  stage->Closing.store(true, std::memory_order_seq_cst);
  for (int i = 0; i < stage->Running; ++i) Signal(stage->Tasks[i].Handle, SIGF_WAKE);
  for (int i = 0; i < stage->TaskCount; ++i) DeleteTask(stage->Tasks[i].Handle);
  for (int i = 0; i < stage->TaskCount; ++i) PoolFree(stage->Tasks[i].Buffer);
  for (int i = 0; i < stage->AheadCount; ++i) {
    FreeControls(&stage->Aheads[i]);
    PoolFree(stage->Aheads[i].Memory);
  }
  PoolFree(stage->Aheads);
  PoolFree(stage->Listings.Slots);
  PoolFree(stage->Files.Slots);
  PoolFree(stage->Jobs);
  stage->~FileDigestStage();
  ReserveObjects(0);
}

// One run at a time has a stage: the walk's, which starts and finishes it.
alignas(FileDigestStage) unsigned char TheStage[sizeof(FileDigestStage)];

// The jobs' rings and records for buffers tasks, each part optional: a
// part that cannot be had is none (no slots for listings: none is read
// ahead). False where the files' cannot.
bool MakeJobs(FileDigestStage* stage, int buffers) {
  // A ring as long as there are jobs never fills: a job is queued only
  // once it is free.
  uint32_t jobs = JobsFor(buffers);
  stage->Files.Mask = jobs - 1;
  stage->Files.Slots =
      static_cast<std::atomic<StageJob*>*>(PoolTryAlloc(sizeof(std::atomic<StageJob*>) * jobs));
  stage->Jobs = static_cast<StageJob*>(PoolTryAlloc(sizeof(StageJob) * jobs));
  if (stage->Files.Slots == nullptr || stage->Jobs == nullptr) return false;
  for (uint32_t i = 0; i < jobs; ++i) {
    new (&stage->Files.Slots[i]) std::atomic<StageJob*>(nullptr);
    StageJob& job = stage->Jobs[i];
    job.Kind = JobKind::File;
#ifdef GROVESUM_CHECKS
    new (&job.State) std::atomic<JobState>(JobState::Free);
#endif
    job.Next = stage->Free;
    stage->Free = &job;
  }
  // Listings ahead: as many slots as their memory could be had for.
  int wanted = buffers * 4 < kMostListingsAhead ? buffers * 4 : kMostListingsAhead;
  uint32_t ring = 1;
  while (ring < static_cast<uint32_t>(wanted)) ring *= 2;
  stage->Listings.Mask = ring - 1;
  stage->Listings.Slots =
      static_cast<std::atomic<StageJob*>*>(PoolTryAlloc(sizeof(std::atomic<StageJob*>) * ring));
  stage->Aheads = static_cast<ListingAhead*>(PoolTryAlloc(sizeof(ListingAhead) * wanted));
  if (stage->Listings.Slots == nullptr || stage->Aheads == nullptr) return true;
  for (uint32_t i = 0; i < ring; ++i)
    new (&stage->Listings.Slots[i]) std::atomic<StageJob*>(nullptr);
  for (int i = 0; i < wanted; ++i) {
    auto* memory = static_cast<uint8_t*>(PoolTryAlloc(kListingAheadSize));
    if (memory == nullptr) break;
    ListingAhead* ahead = new (&stage->Aheads[i]) ListingAhead{};
    ahead->Job.Kind = JobKind::Listing;
    ahead->Job.Ahead = ahead;
#ifdef GROVESUM_CHECKS
    new (&ahead->Job.State) std::atomic<JobState>(JobState::Free);
#endif
    ahead->Memory = memory;
    ahead->Path = reinterpret_cast<char*>(memory);
    ahead->NextFree = stage->FreeAheads;
    stage->FreeAheads = ahead;
    ++stage->AheadCount;
  }
  return true;
}

}  // namespace

FileDigestStage* StartFileDigests(int tasks, BreakFlag* breakFlag) {
  if (tasks > kMostFileDigestTasks) tasks = kMostFileDigestTasks;
  if (tasks < 2) return nullptr;
  // A task holds one file open at a time, or a directory and its first
  // subdirectory, and a shared directory one descriptor.
  size_t spare = ReserveObjects(SIZE_MAX);
  if (spare < kObjectsPerTask * static_cast<size_t>(tasks) + kFewestSharedDirectories) {
    tasks = spare > kFewestSharedDirectories
                ? static_cast<int>((spare - kFewestSharedDirectories) / kObjectsPerTask)
                : 0;
  }
  if (tasks < 2) {
    ReserveObjects(0);
    return nullptr;
  }
  // The tasks are optional: nothing that they cannot have is the run's
  // fault, and fewer of them, down to none, do the same work. The record
  // takes no memory of the run's, so that once the tasks are retired for
  // the walk's sake nothing of theirs is left in the pool.
  auto* stage = new (&TheStage) FileDigestStage{};
  stage->Break = breakFlag;
  stage->Walk = FindTask(nullptr);
  // Every buffer is taken before the walk starts, so a run holds no more
  // than tasks of them however many files it reads; as many tasks as
  // buffers could be had.
  int buffers = 0;
  while (buffers < tasks) {
    stage->Tasks[buffers].Buffer = static_cast<uint8_t*>(PoolTryAlloc(kFileChunkSize));
    if (stage->Tasks[buffers].Buffer == nullptr) break;
    ++buffers;
  }
  size_t files = kObjectsPerTask * static_cast<size_t>(buffers);
  size_t shared = (spare - files) / 2;
  if (shared > kMostSharedDirectories) shared = kMostSharedDirectories;
  if (shared < kFewestSharedDirectories) shared = kFewestSharedDirectories;
  ReserveObjects(files + shared);  // the rest goes back to the walk
  // Looking spends a processor, so only a few tasks look at once, and none
  // where the walk has the only one.
  uint32_t processors = ProcessorsAvailable();
  stage->MostLooking = processors < 2 ? 0 : processors < 3 ? 1 : 2;
  stage->MostShared = static_cast<int>(shared);
  bool ready = buffers != 0 && MakeJobs(stage, buffers);
  for (int i = 0; ready && i < buffers; ++i) {
    DigestTask& task = stage->Tasks[i];
    task.Stage = stage;
    task.Bit = uint64_t{1} << i;
    new (&task.Retiring) std::atomic<int>(0);
    task.Handle = CreateTask("grovesum digest", DigestFiles, &task);
    if (task.Handle == nullptr) break;
    ++stage->TaskCount;
    stage->RunningBits |= task.Bit;
  }
  // Buffers without a task go back at once.
  for (int i = stage->TaskCount; i < buffers; ++i) {
    PoolFree(stage->Tasks[i].Buffer);
    stage->Tasks[i].Buffer = nullptr;
  }
  stage->Running = stage->TaskCount;
  stage->GiveBack = {GiveBackForTheWalk, stage, nullptr};
  AddMemHandler(&stage->GiveBack);
  if (stage->TaskCount == 0 || RunFault() != 0) {
    Stop(stage);
    return nullptr;
  }
  return stage;
}

void EnterFileDirectory(FileDigestStage* stage, FileDirectory* level, FileLock* lock) {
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

void LeaveFileDirectory(FileDigestStage* stage, FileDirectory* level) {
  if (level->Shared != nullptr) Release(stage, level->Shared);
  level->Shared = nullptr;
  stage->Current = level->Outer;
}

void QueueFileDigest(FileDigestStage* stage, TreeNode* node) {
  // Every wait below may allocate, and so retire tasks for the walk's
  // memory; once none is left, the walk reads what is queued and from now on
  // each file itself, as it would alone.
  SharedDirectory* shared = SharedForCurrent(stage);
  if (stage->Running != 0 && shared == nullptr) {
    // No lock of their own for the tasks: the walk reads this one itself.
    if (RunFault() == 0) DigestFileNode(node, stage->Break);
    return;
  }
  if (stage->Running != 0 && stage->Free == nullptr) PlaceDigests(stage, 0);
  while (stage->Running != 0 && stage->Free == nullptr) PlaceDigests(stage, BatchToWaitFor(stage));
  if (stage->Running == 0) {
    PlaceDigests(stage, 0);
    if (RunFault() == 0) DigestFileNode(node, stage->Break);
    return;
  }
  StageJob* job = stage->Free;
  stage->Free = job->Next;
  Step(job, JobState::Free, JobState::Queued);
  job->Node = node;
  node->Pending = true;
  job->Directory = shared;
  job->Digested = false;
  job->Empty = false;
  ++shared->References;
  ++stage->Queued;
  Put(&stage->Files, job);
  WakeForFile(stage);
}

ListingAhead* AskListingAhead(FileDigestStage* stage, const char* directory, const char* name) {
  if (stage->Running == 0 || stage->FreeAheads == nullptr) return nullptr;
  ListingAhead* ahead = stage->FreeAheads;
  ahead->Path[0] = '\0';
  if (!AddPart(ahead->Path, directory, kWorkPathSize) ||
      !AddPart(ahead->Path, name, kWorkPathSize)) {
    return nullptr;
  }
  SharedDirectory* shared = SharedForCurrent(stage);
  // The wait for a shared lock may have retired tasks, or the last.
  if (shared == nullptr || stage->FreeAheads != ahead) return nullptr;
  // A chain as long as there are controls for it; without the first, none.
  for (int k = 0; k < kListingChain; ++k) {
    ahead->Controls[k] = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    if (ahead->Controls[k] == nullptr) break;
    ahead->Controls[k]->eac_LastKey = 0;
  }
  if (ahead->Controls[0] == nullptr) return nullptr;
  stage->FreeAheads = ahead->NextFree;
  ++stage->AheadsOut;
  ahead->Claim.store(ListingClaim::Open, std::memory_order_relaxed);
  ahead->Ready.store(0, std::memory_order_relaxed);
  ahead->Handed = 0;
  ahead->Back = false;
  ahead->InUse = false;
  ahead->Dropped = false;
  StageJob* job = &ahead->Job;
  Step(job, JobState::Free, JobState::Queued);
  job->Directory = shared;
  ++shared->References;
  ++stage->Queued;
  Put(&stage->Listings, job);
  // A task awake takes it before a file; only where every task sleeps is
  // one woken for it (the walk's wake-ups cost it a call to the host).
  WakeIfAllAsleep(stage);
  return ahead;
}

ExAllControl* TakeListingAhead(FileDigestStage* stage, ListingAhead* ahead) {
  int next = ahead->Handed;
  // Not taken by a task yet (each is busy with a file): the walk, which
  // would wait, reads the directory itself.
  ListingClaim open = ListingClaim::Open;
  if (next == 0 && ahead->Claim.compare_exchange_strong(open, ListingClaim::Withdrawn,
                                                        std::memory_order_acq_rel)) {
    return nullptr;
  }
  // Taken: each listing is the walk's once the task has it ready, though
  // the task may still read those below it. One not ready yet the walk
  // reads itself rather than wait, and the task's is dropped when it
  // comes. Where the directory is in the cache that costs what waiting
  // would; where it is not, the walk's read waits for the very blocks the
  // task asked the device for, no longer than the task.
  int ready = ahead->Ready.load(std::memory_order_acquire);
  if (ready <= next && !ahead->Back) {
    PlaceDigests(stage, 0);
    ready = ahead->Ready.load(std::memory_order_acquire);
  }
  ahead->InUse = ready > next && ahead->Memory != nullptr;
  if (!ahead->InUse) return nullptr;
  ahead->Handed = next + 1;
  return ahead->Controls[next];
}

const char* ChainedBelow(FileDigestStage* /*stage*/, const ListingAhead* ahead) {
  // Below[Handed] was written before Ready passed the listing taken last.
  bool further = ahead->InUse && ahead->Handed != 0 && ahead->Handed < kListingChain;
  return further ? ahead->Below[ahead->Handed] : nullptr;
}

void DropListingAhead(FileDigestStage* stage, ListingAhead* ahead) {
  ListingClaim open = ListingClaim::Open;
  ahead->Claim.compare_exchange_strong(open, ListingClaim::Withdrawn, std::memory_order_acq_rel);
  ahead->Dropped = true;
  if (ahead->Back) RecycleAhead(stage, ahead);
}

void PlaceFinishedDigests(FileDigestStage* stage) {
  PlaceDigests(stage, 0);
}

void FinishFileDigests(FileDigestStage* stage) {
  // Woken once, when the last is back.
  while (stage->Queued != 0) PlaceDigests(stage, stage->Queued);
  Stop(stage);
}
