// Exec's tasks and signals on the simulated platform. Each task is a
// thread of its own, so that the system's code runs in it unchanged, but
// only one task runs at any moment: a baton passes between them at the
// calls below (Signal, Wait, and the end of a task), and which task gets it
// is decided by a seeded choice, so a test repeats any interleaving exactly
// and can try many.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/dos_objects.h"
#include "platform/common/task_records.h"
#include "platform/exec.h"
#include "platform/sim/sim_state.h"

struct Task {
  std::thread Thread;
  TaskEntry Entry = nullptr;
  void* Data = nullptr;
  uint32_t Pending = 0;     // signals set and not yet waited for
  uint32_t WaitingFor = 0;  // blocked until one of these is set
  Task* Joining = nullptr;  // blocked until that task has ended
  bool Done = false;
  bool Ended = false;  // joined by EndTask
  TaskRecords* Records = nullptr;
  int32_t LastError = 0;
  std::condition_variable Turn;
};

namespace {

std::mutex Baton;
Task MainTask;              // the thread the test runs on
Task* Running = &MainTask;  // the one task that may run
std::vector<Task*> Live;    // started and not yet deleted, in order
thread_local Task* Self = &MainTask;

bool Runnable(const Task* task) {
  if (task->Done) return false;
  if (task->WaitingFor != 0 && (task->Pending & task->WaitingFor) == 0) return false;
  return task->Joining == nullptr || task->Joining->Done;
}

uint32_t NextRandom() {
  // xorshift32: the same choices for the same seed on every host.
  uint32_t x = Sim.ScheduleState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  Sim.ScheduleState = x;
  return x;
}

// The task to run next, among the runnable ones (the current one included
// when orElseSelf): with no seed, the current one as long as it can, else
// the first in order of creation; with a seed, any of them.
Task* Choose(bool orElseSelf) {
  std::vector<Task*> candidates;
  if (Runnable(&MainTask)) candidates.push_back(&MainTask);
  for (Task* task : Live) {
    if (Runnable(task)) candidates.push_back(task);
  }
  if (!orElseSelf) std::erase(candidates, Self);
  if (candidates.empty()) {
    std::fprintf(stderr, "simulated tasks: every task waits, none can run\n");
    std::abort();
  }
  if (Sim.ScheduleState == 0) {
    for (Task* task : candidates) {
      if (task == Self) return task;
    }
    return candidates.front();
  }
  return candidates[NextRandom() % candidates.size()];
}

// Hands the baton to next and waits until it comes back.
void Pass(std::unique_lock<std::mutex>& lock, Task* next) {
  if (next == Self) return;
  Running = next;
  next->Turn.notify_one();
  Self->Turn.wait(lock, [] { return Running == Self; });
}

// A point where another task may run.
void MayYield() {
  std::unique_lock<std::mutex> lock(Baton);
  Pass(lock, Choose(true));
}

// Waits, running others, until the current task is runnable again.
void Block() {
  std::unique_lock<std::mutex> lock(Baton);
  while (!Runnable(Self)) Pass(lock, Choose(false));
}

void RunTask(Task* task) {
  {
    std::unique_lock<std::mutex> lock(Baton);
    Self = task;
    task->Turn.wait(lock, [task] { return Running == task; });
  }
  UseTaskRecords(task->Records);
  task->Entry(task->Data);
  ReleaseKeptObjects();
  UseTaskRecords(nullptr);
  std::unique_lock<std::mutex> lock(Baton);
  task->Done = true;
  Task* next = Choose(false);
  Running = next;
  next->Turn.notify_one();
}

}  // namespace

void SimMayYield() {
  MayYield();
}

int32_t* SimErrorSlot() {
  return Self == &MainTask ? &Sim.LastError : &Self->LastError;
}

Task* FindTask(const char* /*name*/) {
  return Self;
}

void Signal(Task* task, uint32_t signals) {
  task->Pending |= signals;
  MayYield();
}

uint32_t Wait(uint32_t signalSet) {
  Self->WaitingFor = signalSet;
  Block();
  Self->WaitingFor = 0;
  uint32_t got = Self->Pending & signalSet;
  Self->Pending &= ~signalSet;
  return got;
}

Task* CreateTask(const char* /*name*/, TaskEntry entry, void* data) {
  SimLog("CreateTask");
  if (SimShouldFail(SimOp::CreateTask, "")) return nullptr;
  auto* task = new Task;
  task->Entry = entry;
  task->Data = data;
  task->Records = NewTaskRecords();
  Live.push_back(task);
  task->Thread = std::thread(RunTask, task);
  return task;
}

namespace {

// Runs others until task has ended, then lets go of what it ran on.
void Join(Task* task) {
  if (task->Ended) return;
  Self->Joining = task;
  Block();
  Self->Joining = nullptr;
  task->Thread.join();
  task->Ended = true;
  std::erase(Live, task);
  FreeTaskRecords(task->Records);
  task->Records = nullptr;
}

}  // namespace

void EndTask(Task* task) {
  if (task == nullptr) return;
  SimLog("EndTask");
  Join(task);
}

void DeleteTask(Task* task) {
  if (task == nullptr) return;
  Join(task);
  delete task;
}

bool SimOnATask() {
  return Self != &MainTask;
}

uint32_t SetSignal(uint32_t newSignals, uint32_t signalSet) {
  SimMayYield();
  uint32_t own = signalSet & ~SIGBREAKF_CTRL_C;
  uint32_t before = (Self->Pending & ~SIGBREAKF_CTRL_C) | (Sim.BreakPending ? SIGBREAKF_CTRL_C : 0);
  Self->Pending = (Self->Pending & ~own) | (newSignals & own);
  if ((signalSet & SIGBREAKF_CTRL_C) != 0) Sim.BreakPending = (newSignals & SIGBREAKF_CTRL_C) != 0;
  return before;
}

uint32_t ProcessorsAvailable() {
  return Sim.Processors;
}
