#include "tree/file_digest_stage.h"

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

// Directories whose files may be queued at once: each costs a descriptor,
// and the walk waits for the tasks before it shares another. Enough that
// the walk goes on through directories of small files while large files
// of others hold the tasks; never more than half the descriptors that the
// tasks' files leave, the rest staying with the walk's levels; at least a
// few, where fewer tasks start to leave room for them.
constexpr size_t kMostSharedDirectories = 128;
constexpr size_t kFewestSharedDirectories = 4;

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
  int References;  // queued files, and the walk's level while it reads there
};

// Where a job is on its way, checked where the build checks states: each
// step is taken once, by its one taker, from the step before.
enum class JobState : uint8_t { Free, Queued, Taken, Back };

// One file handed to a task and back. Between its queueing and its return
// the task alone touches it; otherwise only the walk.
struct FileJob {
  TreeNode* Node;
  SharedDirectory* Directory;
  FileJob* Next;  // on the free list, or on the list of digests back
  bool Digested;
  bool Empty;  // examined as 0 bytes long
#ifdef GROVESUM_CHECKS
  std::atomic<JobState> State;
#endif
  uint8_t Digest[kSha256DigestSize];
};

// Moves job from one state to the next, and names a step taken twice or
// out of turn (a slot claimed by two tasks, a digest placed twice).
inline void Step([[maybe_unused]] FileJob* job, [[maybe_unused]] JobState from,
                 [[maybe_unused]] JobState to) {
#ifdef GROVESUM_CHECKS
  GROVESUM_IMPOSSIBLE_IF(job->State.exchange(to, std::memory_order_acq_rel) != from,
                         "a file job taken twice, or out of its turn");
#endif
}

struct DigestTask {
  FileDigestStage* Stage;
  uint8_t* Buffer;  // the task's own
  Task* Handle;
  uint64_t Bit;  // its bit in Idle
  // Set by the walk when memory runs out: kRetireNow, the task ends once it
  // has given back the file it digests, if any; kRetireLast, the last task
  // to run ends once the queue is empty too, so that the walk, which goes on
  // alone, never reads a queued file while the queue still holds the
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
//  - WorkHead, the walk's alone: it writes a job to Ring[WorkHead &
//    RingMask], then moves the head on. WorkTail, the tasks': a task takes
//    the job at the tail by moving the tail past it with a compare-and-swap,
//    so each job is taken by one task. The ring never overflows: it has a
//    slot for every job there is, and the walk queues a job only once it
//    took it from its free list, where a job goes back only once its digest
//    is placed, so at most that many are between tail and head.
//  - DoneTop, a stack of the jobs back: pushed by the tasks with a
//    compare-and-swap, taken whole by the walk with an exchange.
//  - Idle, a bit for each task that sleeps, set by that task; cleared by it
//    when it wakes, or by whoever claims its wake-up (WakeForWaiting).
//    Looking, the tasks that look for work before they sleep, theirs.
//    WalkWaiting, set by the walk before it sleeps; cleared by the task
//    that claims its wake-up, or by the walk once awake. Closing, set once
//    by the walk, at the end.
//
// No wake-up is lost, by two pairs of a write and a read: a task about to
// sleep sets its bit in Idle and then reads the queue, while the walk moves
// WorkHead and then reads Idle; the walk about to sleep sets WalkWaiting and
// then reads DoneTop, while a task pushes on DoneTop and then reads
// WalkWaiting. In each pair both sides write with a sequentially consistent
// read-modify-write before they read the other side's word, so at least one
// of them sees the other's write: the sleeper sees the work and stays
// awake, or the other sees the sleeper and signals it (and a signal that
// comes before its Wait is kept, exec.h). A plain store would do on paper;
// an emulator was seen to let the read go first.
struct FileDigestStage {
  alignas(64) std::atomic<uint32_t> WorkHead;
  alignas(64) std::atomic<uint32_t> WorkTail;
  alignas(64) std::atomic<FileJob*> DoneTop;
  alignas(64) std::atomic<uint64_t> Idle;
  alignas(64) std::atomic<int> Looking;
  alignas(64) std::atomic<bool> WalkWaiting;
  alignas(64) std::atomic<bool> Closing;
  // Set before the tasks start, and then only read, but for the slots of
  // the ring, which the walk writes while the tasks read them: a task may
  // read a slot that the walk is writing, when another task took that file
  // first and the walk came round to the slot again; the task then drops
  // what it read (its compare-and-swap fails), but the slot must be atomic
  // for that to be sound.
  alignas(64) std::atomic<FileJob*>* Ring;
  uint32_t RingMask;
  BreakFlag* Break;
  Task* Walk;
  int MostLooking;  // tasks that may look for work at once
  DigestTask Tasks[kMostFileDigestTasks];
  // The walk's alone; no task reads them.
  int MostShared;  // directories whose files may be queued at once
  int TaskCount;   // started: Tasks[0] to Tasks[TaskCount - 1]
  // Still running: Tasks[0] to Tasks[Running - 1]; the others were retired
  // for the memory the walk needed, the last first.
  int Running;
  MemHandler GiveBack;
  FileJob* Jobs;
  FileJob* Free;
  int Queued;  // handed out and not yet placed
  int SharedLive;
  FileDirectory* Current;
};

// Task i has bit i of Idle.
static_assert(kMostFileDigestTasks <= 64, "a task's bit in Idle");

namespace {

// How often a task that finds no work looks again before it sleeps: a few
// tens of microseconds, the time the walk takes for a few files.
constexpr int kLooksBeforeSleep = 2000;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

uint32_t Waiting(const FileDigestStage* stage) {
  return stage->WorkHead.load(std::memory_order_seq_cst) -
         stage->WorkTail.load(std::memory_order_relaxed);
}

// Wakes one sleeping task when more files wait than the tasks looking for
// work can take. A looking task reads the queue again at every look, so it
// takes a file queued meanwhile without a wake-up; and one that stops
// looking to sleep sets its bit in Idle before it reads the queue a last
// time, so that either it sees the file or this sees its bit (the first
// pair above). Called by the walk after it queues a file, and by a task
// after it takes one, for what it leaves behind.
void WakeForWaiting(FileDigestStage* stage) {
  uint64_t idle = stage->Idle.load(std::memory_order_seq_cst);
  if (idle == 0) return;
  int looking = stage->Looking.load(std::memory_order_relaxed);
  if (Waiting(stage) <= static_cast<uint32_t>(looking)) return;
  uint64_t bit = idle & (~idle + 1);
  // Whoever clears the bit first wakes the task; another waker finds it
  // clear and leaves it.
  if ((stage->Idle.fetch_and(~bit, std::memory_order_seq_cst) & bit) == 0) return;
  Signal(stage->Tasks[std::countr_zero(bit)].Handle, SIGF_WAKE);
}

// The next file for task, or null once the work is over. A task that finds
// none looks again for a while, if few enough others do, then sleeps.
FileJob* TakeJob(DigestTask* task) {
  FileDigestStage* stage = task->Stage;
  bool looking = false;
  int looks = 0;
  auto stopLooking = [&] {
    if (looking) stage->Looking.fetch_sub(1, std::memory_order_relaxed);
    looking = false;
    looks = 0;
  };
  for (;;) {
    // A retiring task takes no further file, but the last one empties the
    // queue first.
    int retiring = task->Retiring.load(std::memory_order_seq_cst);
    uint32_t tail = stage->WorkTail.load(std::memory_order_acquire);
    bool queued = tail != stage->WorkHead.load(std::memory_order_acquire);
    if (retiring == kRetireNow || (retiring == kRetireLast && !queued)) {
      stopLooking();
      return nullptr;
    }
    if (queued) {
      FileJob* job = stage->Ring[tail & stage->RingMask].load(std::memory_order_relaxed);
      if (!stage->WorkTail.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel)) {
        continue;
      }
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
    // Asleep from here, by the first pair above: a file queued after the
    // bit is set is seen by the read below, or the walk that queued it
    // sees the bit and wakes this task. The end of the work is seen alike:
    // the walk sets Closing before it signals every task.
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
  while (FileJob* job = TakeJob(task)) {
    // The directory is current only for this file: the walk may release it
    // as soon as the digest is back.
    CurrentDir(job->Directory->Lock);
    job->Digested =
        DigestFileInto(job->Node->Name, task->Buffer, stage->Break, job->Digest, &job->Empty);
    CurrentDir(nullptr);
    Step(job, JobState::Taken, JobState::Back);
    FileJob* top = stage->DoneTop.load(std::memory_order_relaxed);
    do {
      job->Next = top;
    } while (!stage->DoneTop.compare_exchange_weak(top, job, std::memory_order_seq_cst));
    // The first digest back wakes the walk, by the second pair above; the
    // others find it awake.
    if (stage->WalkWaiting.load(std::memory_order_seq_cst) &&
        stage->WalkWaiting.exchange(false, std::memory_order_seq_cst)) {
      Signal(stage->Walk, SIGF_WAKE);
    }
  }
}

bool Stopped(const FileDigestStage* stage) {
  return stage->Break->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

void Release(FileDigestStage* stage, SharedDirectory* shared) {
  GROVESUM_IMPOSSIBLE_IF(shared->References <= 0, "a shared directory released once too often");
  if (--shared->References != 0) return;
  UnLock(shared->Lock);
  PoolFree(shared);
  --stage->SharedLive;
  GROVESUM_IMPOSSIBLE_IF(stage->SharedLive < 0, "fewer shared directories than none");
}

// A job whose file is done with goes back to the free list.
void Recycle(FileDigestStage* stage, FileJob* job) {
  Release(stage, job->Directory);
  --stage->Queued;
  GROVESUM_IMPOSSIBLE_IF(stage->Queued < 0, "fewer files queued than none");
  job->Next = stage->Free;
  stage->Free = job;
}

void Place(FileDigestStage* stage, FileJob* job) {
  Step(job, JobState::Back, JobState::Free);
  if (job->Digested) {
    auto* digest = static_cast<uint8_t*>(PoolAlloc(kSha256DigestSize));
    if (digest != nullptr) std::memcpy(digest, job->Digest, kSha256DigestSize);
    job->Node->Digest = digest;
  }
  if (job->Empty) job->Node->Kind = NodeKind::EmptyFile;
  Recycle(stage, job);
}

// With no task left, the walk digests the files still queued itself, as it
// would without tasks: each through the lock the tasks would have used,
// made its current directory for the file.
void DigestQueuedByWalk(FileDigestStage* stage) {
  uint32_t head = stage->WorkHead.load(std::memory_order_relaxed);
  for (uint32_t tail = stage->WorkTail.load(std::memory_order_relaxed); tail != head; ++tail) {
    FileJob* job = stage->Ring[tail & stage->RingMask].load(std::memory_order_relaxed);
    stage->WorkTail.store(tail + 1, std::memory_order_relaxed);
    Step(job, JobState::Queued, JobState::Free);
    if (!Stopped(stage)) {
      FileLock* before = CurrentDir(job->Directory->Lock);
      DigestFileNode(job->Node, stage->Break);
      CurrentDir(before);
    }
    Recycle(stage, job);
  }
}

void PlaceAll(FileDigestStage* stage, FileJob* back);

// With no task left and every file placed, the stage gives back what the
// tasks needed, the shared locks of the walk's levels among it: from now on
// it holds no more of the pool than a walk without tasks would.
void BecomeTheWalkAlone(FileDigestStage* stage) {
  DigestQueuedByWalk(stage);
  PlaceAll(stage, stage->DoneTop.exchange(nullptr, std::memory_order_acquire));
  if (stage->Queued != 0) return;
  for (FileDirectory* level = stage->Current; level != nullptr; level = level->Outer) {
    if (level->Shared != nullptr) Release(stage, level->Shared);
    level->Shared = nullptr;
  }
  PoolFree(stage->Ring);
  PoolFree(stage->Jobs);
  stage->Ring = nullptr;
  stage->Jobs = nullptr;
  stage->Free = nullptr;
}

void PlaceAll(FileDigestStage* stage, FileJob* back) {
  while (back != nullptr) {
    FileJob* next = back->Next;
    Place(stage, back);
    back = next;
  }
}

// Places every digest that is back; with wait, sleeps first until one is.
void PlaceDigests(FileDigestStage* stage, bool wait) {
  if (stage->Running == 0) {
    BecomeTheWalkAlone(stage);
    return;
  }
  FileJob* back = stage->DoneTop.exchange(nullptr, std::memory_order_acquire);
  // The tasks usually finish a small file within microseconds: the walk
  // looks for a while before it sleeps, so that it does not sleep and wake
  // once a file where it outruns them.
  for (int look = 0; back == nullptr && wait && stage->Queued != 0 && stage->MostLooking != 0 &&
                     look < kLooksBeforeSleep;
       ++look) {
    Pause();
    if (stage->DoneTop.load(std::memory_order_relaxed) != nullptr) {
      back = stage->DoneTop.exchange(nullptr, std::memory_order_acquire);
    }
  }
  while (back == nullptr && wait && stage->Queued != 0 && stage->Running != 0) {
    // Each side of a wake-up writes with a read-modify-write and then reads
    // the other side's word: that order is kept on every processor and by
    // every emulator, where a plain store may still sit in a buffer.
    // The walk's side of the second pair.
    stage->WalkWaiting.exchange(true, std::memory_order_seq_cst);
    if (stage->DoneTop.load(std::memory_order_seq_cst) == nullptr) Wait(SIGF_WAKE);
    stage->WalkWaiting.store(false, std::memory_order_relaxed);
    back = stage->DoneTop.exchange(nullptr, std::memory_order_acquire);
  }
  PlaceAll(stage, back);
}

SharedDirectory* Share(FileDigestStage* stage, FileLock* lock) {
  while (stage->SharedLive >= stage->MostShared && stage->Queued != 0) {
    PlaceDigests(stage, true);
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

// Retires the last task that still runs, for memory that the walk needs:
// it ends after the file it digests, its buffer and its stack go back, and
// its part of the work goes to the others; the very last one empties the
// queue before it ends. The handle stays until Stop, so that a task that
// chose it to wake it a moment ago signals no released record. False once
// none runs.
bool RetireATask(void* data) {
  auto* stage = static_cast<FileDigestStage*>(data);
  GROVESUM_IMPOSSIBLE_IF(FindTask(nullptr) != stage->Walk, "a task beside the walk allocating");
  if (stage->Running == 0) return false;
  DigestTask& task = stage->Tasks[--stage->Running];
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
  PoolFree(stage->Ring);
  PoolFree(stage->Jobs);
  stage->~FileDigestStage();
  ReserveObjects(0);
}

// One run at a time has a stage: the walk's, which starts and finishes it.
alignas(FileDigestStage) unsigned char TheStage[sizeof(FileDigestStage)];

}  // namespace

FileDigestStage* StartFileDigests(int tasks, BreakFlag* breakFlag) {
  if (tasks > kMostFileDigestTasks) tasks = kMostFileDigestTasks;
  if (tasks < 2) return nullptr;
  // A task holds one file open at a time, and a shared directory one
  // descriptor.
  size_t spare = ReserveObjects(SIZE_MAX);
  if (spare < static_cast<size_t>(tasks) + kFewestSharedDirectories) {
    tasks =
        spare > kFewestSharedDirectories ? static_cast<int>(spare - kFewestSharedDirectories) : 0;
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
  size_t files = static_cast<size_t>(buffers);
  size_t shared = (spare - files) / 2;
  if (shared > kMostSharedDirectories) shared = kMostSharedDirectories;
  if (shared < kFewestSharedDirectories) shared = kFewestSharedDirectories;
  ReserveObjects(files + shared);  // the rest goes back to the walk
  // Looking spends a processor, so only a few tasks look at once, and none
  // where the walk has the only one.
  uint32_t processors = ProcessorsAvailable();
  stage->MostLooking = processors < 2 ? 0 : processors < 3 ? 1 : 2;
  stage->MostShared = static_cast<int>(shared);
  // A ring as long as there are jobs never fills: a job is queued only
  // once it is free.
  uint32_t jobs = JobsFor(buffers);
  stage->RingMask = jobs - 1;
  if (buffers != 0) {
    stage->Ring =
        static_cast<std::atomic<FileJob*>*>(PoolTryAlloc(sizeof(std::atomic<FileJob*>) * jobs));
    stage->Jobs = static_cast<FileJob*>(PoolTryAlloc(sizeof(FileJob) * jobs));
  }
  bool ready = stage->Ring != nullptr && stage->Jobs != nullptr;
  for (uint32_t i = 0; ready && i < jobs; ++i) {
    new (&stage->Ring[i]) std::atomic<FileJob*>(nullptr);
#ifdef GROVESUM_CHECKS
    new (&stage->Jobs[i].State) std::atomic<JobState>(JobState::Free);
#endif
    stage->Jobs[i].Next = stage->Free;
    stage->Free = &stage->Jobs[i];
  }
  for (int i = 0; ready && i < buffers; ++i) {
    DigestTask& task = stage->Tasks[i];
    task.Stage = stage;
    task.Bit = uint64_t{1} << i;
    new (&task.Retiring) std::atomic<int>(0);
    task.Handle = CreateTask("grovesum digest", DigestFiles, &task);
    if (task.Handle == nullptr) break;
    ++stage->TaskCount;
  }
  // Buffers without a task go back at once.
  for (int i = stage->TaskCount; i < buffers; ++i) {
    PoolFree(stage->Tasks[i].Buffer);
    stage->Tasks[i].Buffer = nullptr;
  }
  stage->Running = stage->TaskCount;
  stage->GiveBack = {RetireATask, stage, nullptr};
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
  // The directory above keeps its shared lock only for the files already
  // queued; so no more are shared at once than the walk has files queued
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
  FileDirectory* level = stage->Current;
  if (stage->Running != 0 && level->Shared == nullptr) level->Shared = Share(stage, level->Lock);
  if (stage->Running != 0 && level->Shared == nullptr) {
    // No lock of their own for the tasks: the walk reads this one itself.
    if (RunFault() == 0) DigestFileNode(node, stage->Break);
    return;
  }
  if (stage->Running != 0 && stage->Free == nullptr) PlaceDigests(stage, false);
  while (stage->Running != 0 && stage->Free == nullptr) PlaceDigests(stage, true);
  if (stage->Running == 0) {
    PlaceDigests(stage, false);
    if (RunFault() == 0) DigestFileNode(node, stage->Break);
    return;
  }
  FileJob* job = stage->Free;
  stage->Free = job->Next;
  Step(job, JobState::Free, JobState::Queued);
  job->Node = node;
  job->Directory = level->Shared;
  job->Digested = false;
  job->Empty = false;
  ++level->Shared->References;
  ++stage->Queued;
  uint32_t head = stage->WorkHead.load(std::memory_order_relaxed);
  stage->Ring[head & stage->RingMask].store(job, std::memory_order_relaxed);
  // The walk's side of the first pair: the head moved, then Idle is read.
  stage->WorkHead.fetch_add(1, std::memory_order_seq_cst);
  WakeForWaiting(stage);
}

void FinishFileDigests(FileDigestStage* stage) {
  while (stage->Queued != 0) PlaceDigests(stage, true);
  Stop(stage);
}
