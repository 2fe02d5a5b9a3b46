#include "front/digest_tasks.h"

#include "platform/dos.h"
#include "platform/exec.h"

int32_t DigestTasksWanted(int* tasks) {
  char value[16];
  if (GetVar(kJobsVariable, value, sizeof value, 0) < 0) {
    if (IoErr() != ERROR_OBJECT_NOT_FOUND) return ERROR_BAD_JOBS;
    uint32_t processors = ProcessorsAvailable();
    *tasks = processors < kMostDefaultJobs ? static_cast<int>(processors) : kMostDefaultJobs;
    return 0;
  }
  // Digits only: a sign, a blank or a fraction is refused rather than
  // guessed at.
  int number = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return ERROR_BAD_JOBS;
    number = number * 10 + (*c - '0');
    if (number > kMostJobs) return ERROR_BAD_JOBS;
  }
  if (value[0] == '\0' || number < 1) return ERROR_BAD_JOBS;
  *tasks = number;
  return 0;
}
