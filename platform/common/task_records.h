// What the DOS calls of one task need for the objects it reaches one at a
// time (the record of a lock, the platform's object, the file opened after
// it), made before the task runs by the task that starts it, so that the
// task never asks the host's allocator: where memory has run out it still
// runs, and a C library that would give each new thread a heap of its own
// on its first allocation never does.
#ifndef GROVESUM_PLATFORM_COMMON_TASK_RECORDS_H_
#define GROVESUM_PLATFORM_COMMON_TASK_RECORDS_H_

#include <cstddef>

struct TaskRecords;

// Blocks enough for a task that holds one lock of an entry, with its path,
// and one file at a time; null when they cannot be had.
TaskRecords* NewTaskRecords();
void FreeTaskRecords(TaskRecords* records);  // null is ignored

// The calling thread's records from now on (null: none, as the thread that
// the process started on has).
void UseTaskRecords(TaskRecords* records);

// A block of size bytes from the calling thread's records; null when it
// has none, or none free that is large enough, for the caller to take from
// the allocator.
void* TakeTaskRecord(size_t size);

// Gives block back to the calling thread's records; false when it is none
// of theirs.
bool GiveBackTaskRecord(void* block);

#endif  // GROVESUM_PLATFORM_COMMON_TASK_RECORDS_H_
