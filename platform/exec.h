// Exec services: memory pools, memory that can be given back, memory copy,
// minimal lists, tasks and their signals, and library opening.
//
// This is the whole of what the command asks of Exec. Each platform build
// (the POSIX host, the simulated volume used by the tests) provides the
// pools, the tasks, the signals and the libraries; memory copy, lists and
// the low-memory handlers are the same for both (platform/common).
//
// The pool and the handlers are their task's: the run pool is the walk's
// alone (run_pool.h). Tasks, signals and the break are for every task.
#ifndef GROVESUM_PLATFORM_EXEC_H_
#define GROVESUM_PLATFORM_EXEC_H_

#include <cstddef>
#include <cstdint>

// Memory requirement flags for CreatePool. They are accepted for the sake of
// callers written against Exec; blocks are never cleared by the pool, so a
// caller that needs zeroed memory clears it itself (PoolAllocClear does).
constexpr uint32_t MEMF_PUBLIC = 1u << 0;
constexpr uint32_t MEMF_CLEAR = 1u << 16;

// A minimal list node and header with Exec's conventions:
//  - empty list: Head refers to the Tail field, Tail is null, TailPred refers
//    to the Head field;
//  - the header holds two markers that behave like nodes: the head marker
//    begins at Head, the tail marker at Tail (see ListHeadMarker and
//    ListTailMarker);
//  - walking from the head marker through Succ, an element is a real node
//    exactly when its own Succ is not null.
struct MinNode {
  MinNode* Succ;
  MinNode* Pred;
};

struct MinList {
  MinNode* Head;
  MinNode* Tail;  // always null
  MinNode* TailPred;
};

// The markers are the header seen as two overlapping nodes. Code that walks
// or links a list goes through these two views only, and never mixes them
// with direct field access to the header, so the compiler always sees the
// header's links as MinNode fields.
inline MinNode* ListHeadMarker(MinList* list) {
  return reinterpret_cast<MinNode*>(&list->Head);
}
inline MinNode* ListTailMarker(MinList* list) {
  return reinterpret_cast<MinNode*>(&list->Tail);
}

// Makes the list empty as described above.
void NewList(MinList* list);

// An opaque memory pool.
struct MemoryPool;

// Creates a pool whose small blocks are carved from puddles of puddleSize
// bytes; a block larger than threshSize, or one that does not fit a puddle
// with its bookkeeping, gets a region of its own. Null when no memory is left.
MemoryPool* CreatePool(uint32_t requirements, uint32_t puddleSize, uint32_t threshSize);

// Releases every block still allocated from the pool, and the pool. Null is
// ignored.
void DeletePool(MemoryPool* pool);

// A block of at least size bytes, aligned for any object, that remembers its
// own size. Null when no memory is left or size is 0. Freed blocks of a
// puddle are reused by later requests of the same rounded size.
void* AllocVecPooled(MemoryPool* pool, size_t size);

// Returns a block obtained from AllocVecPooled on the same pool. Null is
// ignored.
void FreeVecPooled(MemoryPool* pool, void* block);

// Copies length bytes between regions that do not overlap.
void CopyMem(const void* source, void* destination, size_t length);

// Says that the length bytes at start, inside a block of the caller's, hold
// nothing it needs: from now on they read as anything, and the memory behind
// them may go back to the system at once rather than when the block is
// freed. The block stays the caller's, allocated as before. Touches no
// pool's records, so a task may call it on a block that another task's pool
// gave it.
void DiscardMemory(void* start, size_t length);

// ---- Memory that can be given back ----
//
// A low-memory handler: what its owner can do without, given back when an
// allocation of the owner's task fails. AllocVecPooled, and the platform's
// own allocations for the DOS calls, then call the owner's handlers in turn
// until one gives something back, and try once more, as often as one does;
// only when none can give anything does the allocation fail. A pool's
// freed regions kept for reuse are given back first.

struct MemHandler {
  // Gives something back and returns true, or returns false when nothing
  // is left to give. Called on the task that added the handler only, and
  // never again while it runs (an allocation it makes is not rescued).
  bool (*GiveBack)(void* data);
  void* Data;
  MemHandler* Next;  // the calling task's handlers
};

// Adds handler for the calling task's allocations, until the same task
// removes it.
void AddMemHandler(MemHandler* handler);
void RemMemHandler(MemHandler* handler);

// Calls the calling task's handlers, the last added first, until one gives
// something back: true when one did. For the platform's allocators
// (platform/common/give_back.h).
bool GiveBackMemory();

// ---- Tasks and signals ----
//
// A task runs beside the one that starts it, as an Exec task does, and
// tasks wake each other with signals: each task has 32 signal bits; Signal
// sets bits of another task, and Wait sleeps until one of the bits asked
// for is set, then clears and returns them. A signal that arrives before
// the Wait is kept, so none is lost. Whatever a task wrote before it
// signalled is seen by the task that its signal wakes.
//
// A task takes nothing from the host's allocator for the DOS calls that it
// makes on one object at a time (a lock of an entry, the file opened after
// it): what those need is made by CreateTask, in the task that starts it,
// so that a task can run where memory has run out.

struct Task;
using TaskEntry = void (*)(void* data);

// A signal bit that the system's own tasks use to wake each other; the
// DOS break signal (SIGBREAKF_CTRL_C) is another bit.
constexpr uint32_t SIGF_WAKE = 1u << 16;

// Starts a task that runs entry(data); null when none can be started (no
// thread, or no memory for it): that is no fault of the run, which goes on
// with the tasks it has. The task ends when entry returns.
Task* CreateTask(const char* name, TaskEntry entry, void* data);

// Waits until the task has ended and gives back what it ran on, its stack
// among it, but keeps its handle: a Signal to it still does no harm, until
// DeleteTask. Null is ignored.
void EndTask(Task* task);

// Waits until the task has ended (EndTask, when that was not called yet),
// and releases it. Null is ignored.
void DeleteTask(Task* task);

// The calling task (name must be null).
Task* FindTask(const char* name);

// Sets signals of task, waking it when it waits for one of them.
void Signal(Task* task, uint32_t signals);

// Sleeps until one of signalSet is set for the calling task; clears and
// returns those of them that are.
uint32_t Wait(uint32_t signalSet);

// Sets the calling task's signals in signalSet to those of newSignals and
// returns all its signals as they were: SetSignal(0, 0) looks without
// clearing any. The break signal (SIGBREAKF_CTRL_C) is the process's, seen
// alike by all its tasks, so that every task sees a break that only one of
// them clears with CheckSignal.
uint32_t SetSignal(uint32_t newSignals, uint32_t signalSet);

// How many processors the tasks of this process may run on at once (at
// least 1).
uint32_t ProcessorsAvailable();

// A library base handle.
struct Library;

// Opens a library by name at a minimum version; null when it is not there.
Library* OpenLibrary(const char* name, uint32_t version);
void CloseLibrary(Library* library);

#endif  // GROVESUM_PLATFORM_EXEC_H_
