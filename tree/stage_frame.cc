#include "tree/stage_frame.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/exec.h"
#include "platform/impossible.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/file_digest.h"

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

uint32_t PowerOfTwoAtLeast(uint32_t n) {
  uint32_t power = 1;
  while (power < n) power *= 2;
  return power;
}

std::atomic<QueuedJob*>* MakeRing(JobRing<ExecSync>* ring, uint32_t slots) {
  ring->Mask = slots - 1;
  ring->Slots =
      static_cast<std::atomic<QueuedJob*>*>(PoolTryAlloc(sizeof(std::atomic<QueuedJob*>) * slots));
  if (ring->Slots == nullptr) return nullptr;
  for (uint32_t i = 0; i < slots; ++i) new (&ring->Slots[i]) std::atomic<QueuedJob*>(nullptr);
  return ring->Slots;
}

// The jobs' rings and records for buffers tasks, each part optional: a
// part that cannot be had is none (no slots for listings: none is read
// ahead). False where the files' cannot.
bool MakeJobs(FileDigestStage* stage, int buffers) {
  // A ring as long as there are jobs never fills: a job is queued only
  // once it is free.
  uint32_t jobs = PowerOfTwoAtLeast(static_cast<uint32_t>(buffers * kJobsPerTask));
  MakeRing(&stage->Queues.Files, jobs);
  stage->Jobs = static_cast<StageJob*>(PoolTryAlloc(sizeof(StageJob) * jobs));
  stage->WalkRead = static_cast<uint8_t*>(PoolTryAlloc(kWalkReadSize));
  if (stage->Queues.Files.Slots == nullptr || stage->Jobs == nullptr ||
      stage->WalkRead == nullptr) {
    return false;
  }
  for (uint32_t i = 0; i < jobs; ++i) {
    StageJob* job = new (&stage->Jobs[i]) StageJob{};
    job->Kind = JobKind::File;
    InitJobState(job);
    job->NextFree = stage->Free;
    stage->Free = job;
  }
  // Listings ahead: as many slots as their memory could be had for, and a
  // ring with a place for each.
  int wanted = buffers * 4 < kMostListingsAhead ? buffers * 4 : kMostListingsAhead;
  if (MakeRing(&stage->Queues.Listings, PowerOfTwoAtLeast(static_cast<uint32_t>(wanted))) ==
      nullptr) {
    return true;
  }
  MakeListingSlots(&stage->Slots, wanted);
  return true;
}

// One run at a time has a stage: the walk's, which starts and stops it.
alignas(FileDigestStage) unsigned char TheStage[sizeof(FileDigestStage)];

}  // namespace

FileDigestStage* StartStage(int tasks, BreakFlag* breakFlag, const WalkOptions* options,
                            TaskEntry entry, bool (*giveBack)(void* stage)) {
  if (tasks > kMostQueueTasks) tasks = kMostQueueTasks;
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
  stage->Options = options;
  stage->Queues.Walk = FindTask(nullptr);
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
  stage->Queues.MostLooking = processors < 2 ? 0 : processors < 3 ? 1 : 2;
  stage->MostShared = static_cast<int>(shared);
  bool ready = buffers != 0 && MakeJobs(stage, buffers);
  for (int i = 0; ready && i < buffers; ++i) {
    DigestTask& task = stage->Tasks[i];
    QueueTask<ExecSync>& queued = stage->Queues.Tasks[i];
    task.Stage = stage;
    task.Index = i;
    queued.Bit = uint64_t{1} << i;
    queued.Handle = CreateTask("grovesum digest", entry, &task);
    if (queued.Handle == nullptr) break;
    ++stage->TaskCount;
    stage->Queues.RunningBits |= queued.Bit;
  }
  // Buffers without a task go back at once.
  for (int i = stage->TaskCount; i < buffers; ++i) {
    PoolFree(stage->Tasks[i].Buffer);
    stage->Tasks[i].Buffer = nullptr;
  }
  stage->Running = stage->TaskCount;
  stage->GiveBack = {giveBack, stage, nullptr};
  AddMemHandler(&stage->GiveBack);
  if (stage->TaskCount == 0 || RunFault() != 0) {
    StopStage(stage);
    return nullptr;
  }
  return stage;
}

void StopStage(FileDigestStage* stage) {
  WalkOnly(stage);
  RemMemHandler(&stage->GiveBack);
  CloseQueues(&stage->Queues, stage->Running);
  for (int i = 0; i < stage->TaskCount; ++i) DeleteTask(stage->Queues.Tasks[i].Handle);
  for (int i = 0; i < stage->TaskCount; ++i) PoolFree(stage->Tasks[i].Buffer);
  FreeListingSlots(&stage->Slots);
  PoolFree(stage->Queues.Listings.Slots);
  PoolFree(stage->Queues.Files.Slots);
  PoolFree(stage->Jobs);
  PoolFree(stage->WalkRead);
  stage->~FileDigestStage();
  ReserveObjects(0);
}

bool SharedLocksFull(const FileDigestStage* stage) {
  return stage->SharedLive >= stage->MostShared;
}

SharedDirectory* Share(FileDigestStage* stage, FileLock* lock) {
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

void Release(FileDigestStage* stage, SharedDirectory* shared) {
  GROVESUM_IMPOSSIBLE_IF(shared->References <= 0, "a shared directory released once too often");
  if (--shared->References != 0) return;
  UnLock(shared->Lock);
  PoolFree(shared);
  --stage->SharedLive;
  GROVESUM_IMPOSSIBLE_IF(stage->SharedLive < 0, "fewer shared directories than none");
}

void FreeFileJobs(FileDigestStage* stage) {
  PoolFree(stage->Queues.Files.Slots);
  PoolFree(stage->Jobs);
  PoolFree(stage->WalkRead);
  stage->Queues.Files.Slots = nullptr;
  stage->Jobs = nullptr;
  stage->WalkRead = nullptr;
  stage->Free = nullptr;
}
