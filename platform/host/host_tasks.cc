// Exec's tasks and signals on a POSIX host: a task is a thread, and its
// signals are one atomic word, which a waker sets without a lock and a
// sleeper waits on; the host is asked to wake only a task that sleeps.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/common/dos_objects.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/host/host_state.h"

namespace {

// A task digests files: a few frames of its own and a SHA-256 context. A
// small stack keeps many tasks cheap where address space is limited.
constexpr size_t kTaskStackSize = 512 * 1024;

}  // namespace

struct Task {
  pthread_t Thread;
  TaskEntry Entry;
  void* Data;
  std::atomic<uint32_t> Pending;  // signals set and not yet waited for
};

namespace {

// The thread that the process started on, which no CreateTask made.
Task MainTask;

thread_local Task* Self = nullptr;

void* RunTask(void* data) {
  auto* task = static_cast<Task*>(data);
  Self = task;
  task->Entry(task->Data);
  // What the thread's calls keep goes with the thread.
  ReleaseKeptObjects();
  return nullptr;
}

}  // namespace

Task* CreateTask(const char* /*name*/, TaskEntry entry, void* data) {
  auto* task = static_cast<Task*>(HostAllocate(sizeof(Task)));
  if (task == nullptr) return nullptr;
  task->Entry = entry;
  task->Data = data;
  new (&task->Pending) std::atomic<uint32_t>(0);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kTaskStackSize);
  int error = pthread_create(&task->Thread, &attributes, RunTask, task);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // Fewer tasks can still do the work: not the run's fault.
    SetIoErr(ERROR_NO_FREE_STORE);
    std::free(task);
    return nullptr;
  }
  return task;
}

void DeleteTask(Task* task) {
  if (task == nullptr) return;
  pthread_join(task->Thread, nullptr);
  std::free(task);
}

Task* FindTask(const char* /*name*/) {
  return Self != nullptr ? Self : &MainTask;
}

void Signal(Task* task, uint32_t signals) {
  task->Pending.fetch_or(signals, std::memory_order_release);
  task->Pending.notify_one();
}

uint32_t Wait(uint32_t signalSet) {
  Task* self = FindTask(nullptr);
  for (;;) {
    uint32_t pending = self->Pending.load(std::memory_order_acquire);
    if ((pending & signalSet) != 0) {
      return self->Pending.fetch_and(~signalSet, std::memory_order_acq_rel) & signalSet;
    }
    self->Pending.wait(pending, std::memory_order_acquire);
  }
}

uint32_t SetSignal(uint32_t newSignals, uint32_t signalSet) {
  std::atomic<uint32_t>& pending = FindTask(nullptr)->Pending;
  uint32_t own = signalSet & ~SIGBREAKF_CTRL_C;
  uint32_t before = pending.load(std::memory_order_acquire);
  if (own != 0) {
    before = pending.fetch_and(~own, std::memory_order_acq_rel);
    pending.fetch_or(newSignals & own, std::memory_order_release);
  }
  return (before & ~SIGBREAKF_CTRL_C) | HostBreakSignals(newSignals, signalSet);
}

uint32_t ProcessorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}
