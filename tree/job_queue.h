// The tasks' work queues and the hand-back of finished work, with the two
// pairs of sleep and wake-up that keep both sides from spinning.
//
// Contract:
//  - One walk, which alone puts jobs (PutJob), takes back what is finished
//    (TakeAllBack) and counts it off (CountOff), sleeps for a count of
//    finished jobs (SleepUntilBack), wakes tasks (Wake*), tells them to
//    leave (TellToLeave) and closes the queues (CloseQueues). Up to
//    kMostQueueTasks tasks, each of which takes jobs (TakeJob) and hands
//    each back (HandBack) once done with it.
//  - Every job put is taken by exactly one task, or by the walk once no task
//    is left (TakeByWalk); a listing before a file.
//  - Whatever the walk wrote into a job before PutJob, the task that takes
//    it sees; whatever the task wrote before HandBack, the walk sees once
//    TakeAllBack gives it the job.
//  - No wake-up is lost: a task never sleeps while a job waits that no
//    other task looks for, and the walk never sleeps past the moment the
//    count it waits for is back; nor does a task sleep through CloseQueues
//    or TellToLeave.
//  - A ring never overflows: the caller puts no more jobs on a ring at once
//    than it has slots (the stage has a slot for every job of its kind).
//
// How the words are read and written, and how a side sleeps and wakes
// another, is Sync's: the platform's atomics and Exec's signals (ExecSync),
// or, for the queue's own test, a schedule that may switch tasks at every
// step (tests/unit/job_queue_test.cc).
#ifndef GROVESUM_TREE_JOB_QUEUE_H_
#define GROVESUM_TREE_JOB_QUEUE_H_

#include <atomic>
#include <bit>
#include <cstdint>

#include "platform/exec.h"
#include "platform/impossible.h"

// The most tasks that take jobs: one bit each in Idle.
constexpr int kMostQueueTasks = 64;

// A job as the queues see it.
struct QueuedJob {
  // On the stack of jobs back: written by the task that hands the job
  // back, before its push; read by the walk after its take of the stack.
  QueuedJob* NextBack;
};

struct ExecSync {
  template <typename T>
  using Atomic = std::atomic<T>;
  static void Sleep() { Wait(SIGF_WAKE); }
  static void Wake(Task* task) { Signal(task, SIGF_WAKE); }
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
  }
};

// How a task that takes no more jobs leaves: at once, after the job it
// works on; or, for the last task, once both rings are empty too.
enum class Leaving : int { No, Now, Last };

template <typename Sync>
struct JobRing {
  // The walk's alone to write (PutJob), by a read-modify-write: the first
  // pair's walk side. Read by the tasks.
  alignas(64) typename Sync::template Atomic<uint32_t> Head;
  // Moved by the task that takes the job at it, by a compare-and-swap, so
  // each job has one taker; by the walk only once no task is left.
  alignas(64) typename Sync::template Atomic<uint32_t> Tail;
  // Set before the tasks start, and then only read, but for the slots,
  // which the walk writes while the tasks read them: a task may read a
  // slot that the walk is writing, when another task took that job first
  // and the walk came round to the slot again; the task then drops what it
  // read (its compare-and-swap fails), but the slot must be atomic for that
  // to be sound.
  alignas(64) typename Sync::template Atomic<QueuedJob*>* Slots;
  uint32_t Mask;  // slots - 1, a power of two less one
};

template <typename Sync>
struct QueueTask {
  Task* Handle;  // set before the task starts
  uint64_t Bit;  // its bit in Idle
  // Written by the walk (TellToLeave) before it signals the task; read by
  // the task before each take and, after it set its bit in Idle, before it
  // sleeps: the first pair again, so it never sleeps through it.
  typename Sync::template Atomic<Leaving> Leave;
};

// Each shared word on a cache line of its own, since a line written by
// several cores at once costs them all; each word has one writer, or one
// kind of writer that takes turns by a read-modify-write.
template <typename Sync>
struct JobQueues {
  // A task takes a listing before a file: the walk will soon wait for it.
  JobRing<Sync> Files;
  JobRing<Sync> Listings;
  // The stack of jobs back: pushed by the tasks with a compare-and-swap,
  // taken whole by the walk with an exchange. BackCount: added to by each
  // task right after its push, taken from by the walk after it took the
  // stack. It is never more than the jobs on the stack, as each job is
  // pushed before it is counted: the walk that sees a count of n finds at
  // least n jobs there. It is less, and may even be below zero, by the
  // jobs pushed and not yet counted, one a task at most, since the walk may
  // take and count off a job that its task has yet to count.
  alignas(64) typename Sync::template Atomic<QueuedJob*> DoneTop;
  typename Sync::template Atomic<int> BackCount;
  // A bit for each task that sleeps, set by that task; cleared by it when
  // it wakes, or by whoever claims its wake-up (WakeOne).
  alignas(64) typename Sync::template Atomic<uint64_t> Idle;
  // The tasks that look for work before they sleep: a hint for the
  // wake-ups, added to and taken from by the tasks themselves.
  alignas(64) typename Sync::template Atomic<int> Looking;
  // Set by the walk before it sleeps, with WakeAt, the count of jobs back it
  // sleeps for (the walk's to write); cleared by the task that claims its
  // wake-up, or by the walk once awake.
  alignas(64) typename Sync::template Atomic<bool> WalkWaiting;
  typename Sync::template Atomic<int> WakeAt;
  // Set once by the walk, at the end, before it signals every task.
  alignas(64) typename Sync::template Atomic<bool> Closing;
  // Set before the tasks start, and then only read.
  alignas(64) Task* Walk;
  int MostLooking;  // tasks that may look for work at once
  QueueTask<Sync> Tasks[kMostQueueTasks];
  // The walk's alone: the bits of the tasks that still run.
  uint64_t RunningBits;
};

// How often a task that finds no work looks again before it sleeps: a few
// tens of microseconds, the time the walk takes for a few files.
constexpr int kLooksBeforeSleep = 2000;

// Files that may wait, while some task is awake, before the walk wakes
// another: the waking costs the walk a call to the host, the run's one
// serial part, while an awake task takes the files as well and wakes the
// next for what it leaves behind. A few dozen files take the tasks a few
// microseconds each, so none waits for long.
constexpr uint32_t kFilesBeforeTheWalkWakes = 32;

// Puts job at the ring's head; the walk's. The slot is written before the
// head moves past it: the task that reads the head (acquire) sees the slot
// and all the walk wrote into the job (the head's read-modify-write is a
// release). Sequentially consistent, as the walk's side of the first pair:
// the head moved, then Idle is read (Wake*).
template <typename Sync>
void PutJob(JobRing<Sync>* ring, QueuedJob* job) {
  // Relaxed: the walk is the head's only writer, so it reads its own value.
  uint32_t head = ring->Head.load(std::memory_order_relaxed);
  // Relaxed: published by the release of the head's move below.
  ring->Slots[head & ring->Mask].store(job, std::memory_order_relaxed);
  ring->Head.fetch_add(1, std::memory_order_seq_cst);
}

// The job at the ring's tail, taken by this task alone; null when there is
// none.
template <typename Sync>
QueuedJob* TryTake(JobRing<Sync>* ring) {
  // Acquire: what an earlier taker saw is no concern of this one's, but the
  // load must not see a tail older than the head read next (an acquire
  // keeps the head's load after it); a stale tail only fails the swap.
  uint32_t tail = ring->Tail.load(std::memory_order_acquire);
  // Acquire, with PutJob's release: the slot and the job's fields below.
  while (tail != ring->Head.load(std::memory_order_acquire)) {
    // Relaxed: written before the head moved past it, which was acquired.
    // A slot that the walk writes again meanwhile belongs to a tail that
    // another task took, and the swap below fails for it.
    QueuedJob* job = ring->Slots[tail & ring->Mask].load(std::memory_order_relaxed);
    // The swap makes this task the job's one taker. Acquire and release
    // both: the takers of one ring take turns by it, and the walk, once no
    // task is left, reads the tail after them (TakeByWalk, after EndTask,
    // whose join orders it as well). A failure reloads tail (acquire, as
    // above) and looks again.
    if (ring->Tail.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel)) return job;
  }
  return nullptr;
}

// Jobs waiting on the ring. Its head sequentially consistent: the second
// read of the first pair, where a task reads the rings after it set its
// bit in Idle. The tail relaxed: a tail older than the head read only
// overstates what waits, which wakes a task for nothing, at worst.
template <typename Sync>
uint32_t Waiting(const JobRing<Sync>* ring) {
  return ring->Head.load(std::memory_order_seq_cst) - ring->Tail.load(std::memory_order_relaxed);
}

template <typename Sync>
uint32_t Waiting(const JobQueues<Sync>* queues) {
  return Waiting(&queues->Files) + Waiting(&queues->Listings);
}

// Claims the wake-up of the task of the lowest bit in idle and wakes it.
// Whoever clears the bit first wakes the task; another waker finds it
// clear and leaves it. Sequentially consistent, as a side of the first
// pair.
template <typename Sync>
void WakeOne(JobQueues<Sync>* queues, uint64_t idle) {
  uint64_t bit = idle & (~idle + 1);
  if ((queues->Idle.fetch_and(~bit, std::memory_order_seq_cst) & bit) == 0) return;
  Sync::Wake(queues->Tasks[std::countr_zero(bit)].Handle);
}

// Wakes one sleeping task when more jobs wait than the tasks looking for
// work can take. A looking task reads the rings again at every look, so it
// takes a job queued meanwhile without a wake-up; and one that stops
// looking to sleep sets its bit in Idle before it reads the rings a last
// time, so that either it sees the job or this sees its bit (the first
// pair). Called by a task after it takes a job, for what it leaves behind,
// and by the walk before it sleeps.
template <typename Sync>
void WakeForWaiting(JobQueues<Sync>* queues) {
  // Sequentially consistent: the first pair's read of Idle, after the
  // caller's move of a head (the walk) or a tail (a task).
  uint64_t idle = queues->Idle.load(std::memory_order_seq_cst);
  if (idle == 0) return;
  // Relaxed: a hint; a count too high leaves a job to a looking task,
  // which reads the rings at every look, or to the sleeper's own last read.
  int looking = queues->Looking.load(std::memory_order_relaxed);
  if (Waiting(queues) <= static_cast<uint32_t>(looking)) return;
  WakeOne(queues, idle);
}

// The walk's wake-up after it puts a file: as WakeForWaiting, but while any
// running task is awake, only once kFilesBeforeTheWalkWakes wait. An awake
// task comes back to the rings before it sleeps (it sets its bit and then
// reads the rings: the first pair), takes a file and wakes another for the
// rest, so no file waits for a task that never comes; and where every task
// sleeps, the walk wakes one at once. Before the walk sleeps it wakes for
// whatever waits (WakeForWaiting), so that files never wait on a walk that
// waits itself. Waking at each directory as well was measured: a tenth
// slower on the copy of /usr/share, for the calls it costs.
template <typename Sync>
void WakeForFile(JobQueues<Sync>* queues) {
  uint64_t idle = queues->Idle.load(std::memory_order_seq_cst);  // as in WakeForWaiting
  if (idle == 0) return;
  uint32_t waiting = Waiting(&queues->Files);
  uint32_t looking = static_cast<uint32_t>(queues->Looking.load(std::memory_order_relaxed));
  if (waiting <= looking) return;
  bool allAsleep = (idle & queues->RunningBits) == queues->RunningBits;
  if (!allAsleep && waiting - looking < kFilesBeforeTheWalkWakes) return;
  WakeOne(queues, idle);
}

// Wakes a task where every task that runs sleeps: for work that some task
// must come to, and that the awake ones take without a wake-up.
template <typename Sync>
void WakeIfAllAsleep(JobQueues<Sync>* queues) {
  uint64_t idle = queues->Idle.load(std::memory_order_seq_cst);  // as in WakeForWaiting
  if (idle != 0 && (idle & queues->RunningBits) == queues->RunningBits) WakeOne(queues, idle);
}

// The next job for task (its index), or null once it is to take no more:
// the queues closed, or the task told to leave. A task that finds none
// looks again for a while, if few enough others do, then sleeps.
template <typename Sync>
QueuedJob* TakeJob(JobQueues<Sync>* queues, int index) {
  QueueTask<Sync>* task = &queues->Tasks[index];
  bool looking = false;
  int looks = 0;
  auto stopLooking = [&] {
    // Relaxed: a hint (WakeForWaiting).
    if (looking) queues->Looking.fetch_sub(1, std::memory_order_relaxed);
    looking = false;
    looks = 0;
  };
  for (;;) {
    // Sequentially consistent, as the read after the bit (below), which
    // this one may stand in for.
    Leaving leave = task->Leave.load(std::memory_order_seq_cst);
    if (leave == Leaving::Now || (leave == Leaving::Last && Waiting(queues) == 0)) {
      stopLooking();
      return nullptr;
    }
    QueuedJob* job = TryTake(&queues->Listings);
    if (job == nullptr) job = TryTake(&queues->Files);
    if (job != nullptr) {
      stopLooking();
      // What it leaves behind may be more than the others can take.
      WakeForWaiting(queues);
      return job;
    }
    // Acquire, with CloseQueues' store: the walk wrote nothing that the task
    // reads after this, but the closing is the last word of the run.
    if (queues->Closing.load(std::memory_order_acquire)) {
      stopLooking();
      return nullptr;
    }
    if (!looking && looks == 0) {
      looking = queues->Looking.fetch_add(1, std::memory_order_relaxed) < queues->MostLooking;
      if (!looking) queues->Looking.fetch_sub(1, std::memory_order_relaxed);
    }
    if (looking && looks < kLooksBeforeSleep) {
      ++looks;
      Sync::Pause();
      continue;
    }
    stopLooking();
    // Asleep from here, by the first pair: the task's side is this
    // read-modify-write of Idle, then its reads of the rings, Closing and
    // Leave, all sequentially consistent; the walk's is its move of a head
    // (or its store of Closing or Leave), then its read of Idle. One of the
    // two sees the other: a job put after the bit is set is seen by the
    // read below, or the walk that put it sees the bit and wakes this task,
    // or another task awake then does (WakeForWaiting). A signal that comes
    // before the Wait is kept (exec.h), so the wake-up comes in either
    // order. A plain store of the bit would do on paper; an emulator was
    // seen to let the read go first.
    queues->Idle.fetch_or(task->Bit, std::memory_order_seq_cst);
    if (Waiting(queues) == 0 && !queues->Closing.load(std::memory_order_seq_cst) &&
        task->Leave.load(std::memory_order_seq_cst) == Leaving::No) {
      Sync::Sleep();
    }
    // The task is awake; its bit may be cleared already by its waker.
    queues->Idle.fetch_and(~task->Bit, std::memory_order_seq_cst);
  }
}

// Hands job back to the walk: pushed on the stack, then counted. The job
// that brings the count to what a sleeping walk waits for wakes it, by the
// second pair: the task adds to BackCount and then reads WalkWaiting, the
// walk sets WalkWaiting and then reads BackCount, each side with a
// sequentially consistent read-modify-write before its sequentially
// consistent read, so at least one sees the other's write. The others find
// the walk awake, or waiting for more.
template <typename Sync>
void HandBack(JobQueues<Sync>* queues, QueuedJob* job) {
  // Relaxed: only the first guess of the swap below, which reloads it.
  QueuedJob* top = queues->DoneTop.load(std::memory_order_relaxed);
  do {
    job->NextBack = top;
    // Release, with TakeAllBack's acquire: the job's fields and NextBack.
    // Each push is a read-modify-write, so the pushes of other tasks below
    // this one stay in the release sequence that the walk's exchange
    // acquires: it sees every job in the chain as its task left it.
    // Sequentially consistent besides, which costs a read-modify-write no
    // more than a release.
  } while (!queues->DoneTop.compare_exchange_weak(top, job, std::memory_order_seq_cst));
  int back = queues->BackCount.fetch_add(1, std::memory_order_seq_cst) + 1;
  // WakeAt relaxed: written before WalkWaiting's exchange, which this load
  // of WalkWaiting acquired. The exchange below claims the wake-up, so one
  // task signals the walk, once.
  if (queues->WalkWaiting.load(std::memory_order_seq_cst) &&
      back >= queues->WakeAt.load(std::memory_order_relaxed) &&
      queues->WalkWaiting.exchange(false, std::memory_order_seq_cst)) {
    Sync::Wake(queues->Walk);
  }
}

// The walk's: every job on the stack of those back, the last pushed first,
// linked by NextBack; CountOff takes them off BackCount once placed.
template <typename Sync>
QueuedJob* TakeAllBack(JobQueues<Sync>* queues) {
  // Acquire, with HandBack's release: every job of the chain, and its
  // NextBack, as its task left it.
  return queues->DoneTop.exchange(nullptr, std::memory_order_acquire);
}

// The walk's: whether any job is back, as a hint for a look that costs
// less than a take (TakeAllBack) when none is.
template <typename Sync>
bool AnyBack(const JobQueues<Sync>* queues) {
  // Relaxed: only a hint; the take that follows acquires.
  return queues->DoneTop.load(std::memory_order_relaxed) != nullptr;
}

// The walk's: taken jobs off BackCount.
template <typename Sync>
void CountOff(JobQueues<Sync>* queues, int taken) {
  if (taken == 0) return;
  // Relaxed: the count only tells the walk whether to sleep, and the tasks
  // whether to wake it; the jobs reach the walk by the stack. A
  // read-modify-write on the count stays in its one order with the tasks'
  // additions, so none of them is lost, and a task that adds before it
  // sees this subtraction wakes the walk early, at worst, which then waits
  // again.
  int left = queues->BackCount.fetch_sub(taken, std::memory_order_relaxed) - taken;
  GROVESUM_IMPOSSIBLE_IF(left < -kMostQueueTasks, "more jobs counted off than were back");
}

// The walk sleeps until at least wanted jobs are back (counted), having
// woken a task for whatever waits, so that no job waits on a walk that
// waits itself. Wanted is at most the jobs out: every one of them comes
// back.
template <typename Sync>
void SleepUntilBack(JobQueues<Sync>* queues, int wanted) {
  // Nothing to wait for, though the count may stand below zero.
  if (wanted <= 0) return;
  // Sequentially consistent: the second read of the second pair, here
  // standing in for the one after WalkWaiting's exchange.
  if (queues->BackCount.load(std::memory_order_seq_cst) >= wanted) return;
  WakeForWaiting(queues);
  while (queues->BackCount.load(std::memory_order_seq_cst) < wanted) {
    // Relaxed: WalkWaiting's exchange publishes it (release).
    queues->WakeAt.store(wanted, std::memory_order_relaxed);
    // The walk's side of the second pair: the exchange, then the read of
    // BackCount, both sequentially consistent. Each side of a wake-up
    // writes with a read-modify-write and then reads the other side's word:
    // that order is kept on every processor and by every emulator, where a
    // plain store may still sit in a buffer.
    queues->WalkWaiting.exchange(true, std::memory_order_seq_cst);
    if (queues->BackCount.load(std::memory_order_seq_cst) < wanted) Sync::Sleep();
    // Relaxed: only the walk acts on its own flag being false; a task that
    // still read it true claims a wake-up that comes to nothing (a signal
    // kept for a later Sleep, which then looks at the count again).
    queues->WalkWaiting.store(false, std::memory_order_relaxed);
  }
}

// Tells task index to leave as leave says, and wakes it: the walk's side
// of the first pair, with Leave for a job (the task reads it after its bit
// in Idle).
template <typename Sync>
void TellToLeave(JobQueues<Sync>* queues, int index, Leaving leave) {
  QueueTask<Sync>* task = &queues->Tasks[index];
  queues->RunningBits &= ~task->Bit;
  task->Leave.store(leave, std::memory_order_seq_cst);
  Sync::Wake(task->Handle);
}

// Tells every task that runs that the work is over: no job will come.
template <typename Sync>
void CloseQueues(JobQueues<Sync>* queues, int running) {
  // Sequentially consistent, as a write of the first pair; and release, for
  // TakeJob's acquire.
  queues->Closing.store(true, std::memory_order_seq_cst);
  for (int i = 0; i < running; ++i) Sync::Wake(queues->Tasks[i].Handle);
}

// The job at the ring's tail, for the walk once no task is left (every one
// ended, and joined); null when the ring is empty.
template <typename Sync>
QueuedJob* TakeByWalk(JobRing<Sync>* ring) {
  // Relaxed: the walk is the only side left, and the joins of the tasks
  // ordered their moves of the tail before this.
  uint32_t tail = ring->Tail.load(std::memory_order_relaxed);
  if (tail == ring->Head.load(std::memory_order_relaxed)) return nullptr;
  QueuedJob* job = ring->Slots[tail & ring->Mask].load(std::memory_order_relaxed);
  ring->Tail.store(tail + 1, std::memory_order_relaxed);
  return job;
}

#endif  // GROVESUM_TREE_JOB_QUEUE_H_
