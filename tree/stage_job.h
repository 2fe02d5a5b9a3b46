// One piece of work handed to a task and back: a file to digest, or a
// directory to list ahead of the walk.
#ifndef GROVESUM_TREE_STAGE_JOB_H_
#define GROVESUM_TREE_STAGE_JOB_H_

#include <atomic>
#include <cstdint>
#include <new>

#include "digest/sha256.h"
#include "platform/dos.h"
#include "platform/impossible.h"
#include "tree/file_digest.h"
#include "tree/job_queue.h"
#include "tree/known_files.h"
#include "tree/link_table.h"
#include "tree/tree_node.h"

// A directory as the tasks reach its entries: a lock of their own on it,
// which stays however the walk's lock or the directory's path changes, and
// is released by the walk once nothing needs it. The walk's alone but for
// Lock, which the tasks read while they have a job of its entries.
struct SharedDirectory {
  FileLock* Lock;
  int References;  // queued jobs of its entries, and the walk's level while it reads there
};

// One directory that the walk is reading, as the stage sees it: the walk's
// lock on it and, once a file of it is queued, the lock that the tasks
// share. Lives in the walk's frame for that directory; the walk's alone.
struct FileDirectory {
  FileLock* Lock;
  SharedDirectory* Shared;
  FileDirectory* Outer;  // the directory the walk reads after this one
};

// Where a job is on its way, checked where the build checks states: each
// step is taken once, by its one taker, from the step before.
enum class JobState : uint8_t { Free, Queued, Taken, Back };

enum class JobKind : uint8_t { File, Listing };

struct ListingAhead;

// From its put on a ring (a file's in its chain: one the walk still
// gathers is the walk's) to its hand-back, the task that took it alone
// touches it (the queues publish it both ways, job_queue.h); otherwise only
// the walk. A file's job may wait, the walk's alone, for another name of
// its file being read (LinkWaiter, link_table.h).
struct StageJob : QueuedJob, LinkWaiter {
  JobKind Kind;
  SharedDirectory* Directory;  // what the file or directory is an entry of
  StageJob* NextFree;          // the walk's: on the free list
  // The next file of its chain, or null: written by the walk before the
  // chain is put, read by the task that takes it.
  StageJob* NextInChain;
  // The earlier listing's record of the file, as the walk found it, or
  // null (none, or no listing).
  const KnownFile* Known;
  // Where no listing's record is, but the file's directory listed it under
  // the number of a file that another name gave a digest: that status,
  // copied by the walk, with the digest in Digest (HasOtherName).
  bool HasOtherName;
  OtherNameStatus OtherName;
  // A file's.
  TreeNode* Node;
  bool Digested;
  FileOutcome Outcome;  // what the task found beside the digest
  int32_t LeftOut;      // why it has no digest (FileLeftOutReason)
  // The walk's word to the task: read a file with other names all the same
  // (DigestFileInto's leaveLinked, the other way round), for Reading, the
  // entry of the file whose names wait for this reading.
  bool ReadLinked;
  LinkedFile* Reading;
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

inline void InitJobState([[maybe_unused]] StageJob* job) {
#ifdef GROVESUM_CHECKS
  new (&job->State) std::atomic<JobState>(JobState::Free);
#endif
}

#endif  // GROVESUM_TREE_STAGE_JOB_H_
