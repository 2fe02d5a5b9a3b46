// Exec's tasks and signals on a POSIX host: a task is a thread, and its
// signals are one atomic word, which a waker sets without a lock; only a
// task that sleeps costs its waker the mutex and the condition variable.
// (A sleep the C library sees, too, so that a signal handler it defers,
// as a sanitizer's does, still runs in a sleeping thread.)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/common/dos_objects.h"
#include "platform/common/task_records.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/host/host_state.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GROVESUM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GROVESUM_SANITIZED 1
#endif

// A task digests files: a few frames of its own and a SHA-256 context. A
// small stack keeps many tasks cheap where address space is limited. The
// thread's own thread-local storage lies on it too: a few kilobytes, but
// most of a megabyte where a sanitizer keeps its state there.
#ifdef GROVESUM_SANITIZED
constexpr size_t kTaskStackSize = 4 * 1024 * 1024;
#else
constexpr size_t kTaskStackSize = 512 * 1024;
#endif

}  // namespace

struct Task {
  pthread_t Thread;
  TaskEntry Entry;
  void* Data;
  std::atomic<uint32_t> Pending;  // signals set and not yet waited for
  std::atomic<bool> Sleeping;
  pthread_mutex_t Mutex;
  pthread_cond_t Woken;
  // Mapped here rather than by the C library, which keeps the stacks of
  // ended threads for later ones: a task that ends gives its stack back.
  void* Stack;
  size_t StackSize;
  TaskRecords* Records;
  bool Ended;
};

namespace {

void InitSignals(Task* task) {
  new (&task->Pending) std::atomic<uint32_t>(0);
  new (&task->Sleeping) std::atomic<bool>(false);
  pthread_mutex_init(&task->Mutex, nullptr);
  pthread_cond_init(&task->Woken, nullptr);
}

// What the task ran on: its stack and its records.
void ReleaseRun(Task* task) {
  if (task->Stack != nullptr) munmap(task->Stack, task->StackSize);
  task->Stack = nullptr;
  FreeTaskRecords(task->Records);
  task->Records = nullptr;
}

void FreeTask(Task* task) {
  ReleaseRun(task);
  pthread_cond_destroy(&task->Woken);
  pthread_mutex_destroy(&task->Mutex);
  std::free(task);
}

// The thread that the process started on, which no CreateTask made.
Task* MainTask() {
  static Task* task = [] {
    static Task made;
    InitSignals(&made);
    return &made;
  }();
  return task;
}

thread_local Task* Self = nullptr;

void* RunTask(void* data) {
  auto* task = static_cast<Task*>(data);
  Self = task;
  TakeOwnDescriptorTable();
  UseTaskRecords(task->Records);
  task->Entry(task->Data);
  // What the thread's calls keep goes with the thread.
  ReleaseKeptObjects();
  UseTaskRecords(nullptr);
  return nullptr;
}

// A stack of size bytes with a guard page below it; null when the address
// space has no room.
void* MapStack(size_t size) {
  void* stack =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  mprotect(stack, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
  return stack;
}

// The process as a descriptor, through which a task with a table of its
// own copies the walk's descriptors: opened by the first CreateTask, and
// only where a copy of one of its own proves to work (a kernel without
// pidfd_getfd, or an emulator without it, gives the tasks no table of
// their own). -1: none.
int ProcessDescriptor = -1;
bool ProcessDescriptorTried = false;

// One table for everyone where a sanitizer watches descriptors: it keeps
// one record of each number for the whole process.
#ifdef __SANITIZE_THREAD__
constexpr bool kOwnTablesAllowed = true;  // EXPERIMENT
#else
constexpr bool kOwnTablesAllowed = true;
#endif

void OpenProcessDescriptor() {
  ProcessDescriptorTried = true;
  if (!kOwnTablesAllowed) return;
  int process = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (process < 0) return;
  int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, process, 0));
  if (copy < 0) {
    close(process);
    return;
  }
  close(copy);
  ProcessDescriptor = process;
}

thread_local bool OwnTable = false;

}  // namespace

void TakeOwnDescriptorTable() {
  if (ProcessDescriptor < 0 || unshare(CLONE_FILES) != 0) return;
  OwnTable = true;
  // Unshared, the table is a copy of the process's as it is now: every held
  // directory of the walk, every file of the other tasks. The task uses none
  // of them (CopyOfTheWalksDescriptor takes a fresh copy of the one it
  // needs), so they go at once, but the process's descriptor, through which
  // it copies, and the standard streams, where a sanitizer writes its
  // report from any thread. A host without close_range keeps them until the
  // thread ends, as the task never looks at them.
  auto closeFrom = [](unsigned first, unsigned last) {
#ifdef SYS_close_range
    if (first <= last) syscall(SYS_close_range, first, last, 0);
#else
    (void)first;
    (void)last;
#endif
  };
  auto process = static_cast<unsigned>(ProcessDescriptor);
  closeFrom(3, process - 1);
  closeFrom(process + 1, ~0u);
}

const void* ThisDescriptorTable() {
  return OwnTable ? &OwnTable : nullptr;
}

int CopyOfTheWalksDescriptor(int fd) {
  // Set once any copy is refused: the host refuses all of them from then on.
  static std::atomic<bool> refused{false};
  if (!refused.load(std::memory_order_relaxed)) {
    int copy = static_cast<int>(syscall(SYS_pidfd_getfd, ProcessDescriptor, fd, 0));
    // Descriptors or memory that run short are the caller's to meet.
    if (copy >= 0 || errno == EMFILE || errno == ENFILE || errno == ENOMEM) return copy;
    refused.store(true, std::memory_order_relaxed);
  }
  // A host that let the first copy through may refuse later ones (a seccomp
  // filter, a security module: EPERM, EACCES, EBADF, ENOSYS). The walk's
  // table, as the process's own entry in /proc shows it, then gives the
  // very directory that the walk's descriptor is open on: the link is to
  // that open object, never a path looked up again. Only directories are
  // lent to tasks.
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getpid()), fd);
  int copy;
  do {
    copy = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (copy < 0 && errno == EINTR);
  return copy;
}

Task* CreateTask(const char* /*name*/, TaskEntry entry, void* data) {
  if (!ProcessDescriptorTried) OpenProcessDescriptor();
  // Fewer tasks can still do the work: none that cannot be had is the
  // run's fault, so nothing here is recorded as one.
  auto* task = static_cast<Task*>(std::calloc(1, sizeof(Task)));
  if (task == nullptr) {
    SetIoErr(ERROR_NO_FREE_STORE);
    return nullptr;
  }
  task->Entry = entry;
  task->Data = data;
  InitSignals(task);
  task->StackSize = kTaskStackSize;
  task->Stack = MapStack(task->StackSize);
  task->Records = NewTaskRecords();
  int error = ENOMEM;
  if (task->Stack != nullptr && task->Records != nullptr) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, task->Stack, task->StackSize);
    error = pthread_create(&task->Thread, &attributes, RunTask, task);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    SetIoErr(ERROR_NO_FREE_STORE);
    FreeTask(task);
    return nullptr;
  }
  return task;
}

void EndTask(Task* task) {
  if (task == nullptr || task->Ended) return;
  pthread_join(task->Thread, nullptr);
  task->Ended = true;
  ReleaseRun(task);
}

void DeleteTask(Task* task) {
  if (task == nullptr) return;
  EndTask(task);
  FreeTask(task);
}

Task* FindTask(const char* /*name*/) {
  return Self != nullptr ? Self : MainTask();
}

void Signal(Task* task, uint32_t signals) {
  task->Pending.fetch_or(signals, std::memory_order_seq_cst);
  if (!task->Sleeping.load(std::memory_order_seq_cst)) return;
  pthread_mutex_lock(&task->Mutex);
  pthread_cond_signal(&task->Woken);
  pthread_mutex_unlock(&task->Mutex);
}

uint32_t Wait(uint32_t signalSet) {
  Task* self = FindTask(nullptr);
  if ((self->Pending.load(std::memory_order_acquire) & signalSet) == 0) {
    pthread_mutex_lock(&self->Mutex);
    // A read-modify-write, so that the read of Pending after it is never
    // made first: Signal makes the same two steps the other way round.
    self->Sleeping.exchange(true, std::memory_order_seq_cst);
    while ((self->Pending.load(std::memory_order_seq_cst) & signalSet) == 0) {
      pthread_cond_wait(&self->Woken, &self->Mutex);
    }
    self->Sleeping.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&self->Mutex);
  }
  return self->Pending.fetch_and(~signalSet, std::memory_order_acq_rel) & signalSet;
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
