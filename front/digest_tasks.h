// How many tasks digest the files of a run: the user's GROVESUM_JOBS, or
// else as many as the processors the command may run on, up to the point
// past which more did not help.
#ifndef GROVESUM_FRONT_DIGEST_TASKS_H_
#define GROVESUM_FRONT_DIGEST_TASKS_H_

#include <cstdint>

#include "tree/file_digest_stage.h"

// The variable, and the most it may ask for: as many as the stage can run.
constexpr char kJobsVariable[] = "GROVESUM_JOBS";
constexpr int kMostJobs = kMostFileDigestTasks;

// Where it is not set: the processors available, at most this many.
constexpr int kMostDefaultJobs = 16;

// 0 with *tasks set (1 means none beside the walk), or ERROR_BAD_JOBS when
// the variable holds anything but a whole number from 1 to kMostJobs.
int32_t DigestTasksWanted(int* tasks);

#endif  // GROVESUM_FRONT_DIGEST_TASKS_H_
