// The stage's frame: its start and its stop, the descriptors kept back for
// the tasks, and the locks that they share on the walk's directories.
//
// Contract:
//  - Everything here is the walk's: it starts the stage before its scan
//    and stops it after, and no task runs before StartStage makes it or
//    after StopStage returns.
//  - The tasks are optional: whatever they cannot have (descriptors,
//    memory, threads) means fewer of them, or none, and never the run's
//    fault; the stage's record takes no memory of the run's.
//  - A task holds at most kObjectsPerTask descriptors at once, and the
//    tasks' shared locks at most MostShared: ReserveObjects keeps that many
//    back from the walk's held directories for the whole stage.
//  - A shared lock is the tasks' own copy of the walk's lock (DupLock), so
//    it stays whatever the walk does with its own; it lives while a job of
//    its entries is out or the walk reads its directory, and is released by
//    the walk, in the table it was made in.
#ifndef GROVESUM_TREE_STAGE_FRAME_H_
#define GROVESUM_TREE_STAGE_FRAME_H_

#include <cstddef>

#include "tree/stage_record.h"

// Descriptors a task holds at once: a file's, or a directory's and then
// its first subdirectory's as it lists them (ListAhead).
constexpr size_t kObjectsPerTask = 2;

// Starts up to tasks tasks (2 or more), each running entry on its
// DigestTask, with giveBack as the walk's memory handler while the stage
// lasts, and the walk's breakFlag and options (null: none) in the stage
// before any task starts; null where none could start.
FileDigestStage* StartStage(int tasks, BreakFlag* breakFlag, const WalkOptions* options,
                            TaskEntry entry, bool (*giveBack)(void* stage));

// Ends the tasks that were started (each ends once it sees the queues
// closed) and releases everything the stage holds.
void StopStage(FileDigestStage* stage);

// Whether the walk must wait for jobs to come back before it shares
// another directory's lock.
bool SharedLocksFull(const FileDigestStage* stage);

// A shared lock on the directory behind lock, with one reference; null
// where no copy or no memory can be had.
SharedDirectory* Share(FileDigestStage* stage, FileLock* lock);

// Drops one reference; the last releases the lock.
void Release(FileDigestStage* stage, SharedDirectory* shared);

// Gives back the jobs' records and the files' ring: nothing may be out.
void FreeFileJobs(FileDigestStage* stage);

#endif  // GROVESUM_TREE_STAGE_FRAME_H_
