// Directories listed by a task ahead of the walk: the slots they are read
// into, both sides of the hand-over, and the walk's choice of what to ask
// for in each batch it takes.
//
// Contract:
//  - A slot is the walk's but while a task lists into it. Its life is one
//    state (SlotLife), moved by the walk alone; the task meets the walk on
//    two words only: Claim, which decides whether the task lists the
//    directory or the walk took the job back first (whoever moves it from
//    Open has it), and Ready, the listings of the chain the walk may take.
//  - The task writes each listing, its control and the name of the next
//    one before it moves Ready past it (release), and touches neither
//    again; the walk takes a listing only once it has read Ready past it
//    (acquire), while the task may still read the next one.
//  - A slot is claimed (off the free slots) before anything is allocated
//    for it, and its memory goes back only where no task can list into it
//    and the walk reads nothing of it: nothing is given back that anyone is
//    in the middle of preparing or reading.
//  - A listing is handed to the walk only as a control whose ExAll on the
//    walk's own lock of the very directory read hands it out (ExAllAhead);
//    a directory that took the name since is read anew. The walk never
//    waits for a listing: one not ready when it arrives it reads itself.
//  - No task begins a listing once the break has come or the run has
//    stopped (MustStopListing), at its start or down its chain.
#ifndef GROVESUM_TREE_LISTING_AHEAD_H_
#define GROVESUM_TREE_LISTING_AHEAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "tree/break_flag.h"
#include "tree/stage_job.h"
#include "tree/walk_limits.h"

struct ExcludeRules;

// The listings of one job: the directory asked for, then the first
// subdirectory of each directory listed, as far as the chain goes. The walk
// gets to a directory's first subdirectory right after the files before
// it, too soon for a listing asked for once it is in the directory; the
// task that lists the directory reaches that subdirectory at once, through
// the lock it holds.
constexpr int kListingChain = 3;

// Jobs of listings ahead of the walk at once: each holds its listings in a
// slot of its own, and a task's descriptors while they are read. Enough
// for the device to read many directories at once where the cache holds
// none, and for the walk's levels, each of which keeps a few asked for,
// and its first subdirectory's chain, while it reads; few enough that
// their memory is small beside the tasks' buffers.
constexpr int kMostListingsAhead = 64;

// A slot's memory: its directory's path, then each listing with its names,
// a few hundred entries; a directory whose listing does not fit is listed
// by the walk itself. So small that any listing that fits goes out in one
// batch (ExAllAhead): the walk holds a slot only until its first ExAll of
// the last listing of the chain it takes, never while it reads below that
// one.
constexpr size_t kListingAheadListing = 16384;
constexpr size_t kListingAheadSize = kWorkPathSize + kListingChain * kListingAheadListing;
static_assert(2 * kListingAheadListing <= static_cast<size_t>(kListingBufferSize),
              "a listing read ahead goes out in one batch");

// Subdirectories of one batch listed ahead of the walk at once: those that
// follow the entry being taken, in their order. Each level of the walk
// keeps its own few, so the directories met next, whether below or beside
// the one being read, are mostly read already when the walk gets there.
constexpr int kListingsAheadPerLevel = 4;

// A slot's life, as the walk sees it; each step is the walk's. "Out": its
// job is queued or with a task; "back": the job came back (placed).
enum class SlotLife : uint8_t {
  Free,        // among the free slots, its memory held
  Preparing,   // claimed by the walk, its path and controls being made
  Asked,       // out; the walk has taken no listing of it
  Handed,      // out; the walk reads a listing of it
  Abandoned,   // out; the walk is done with it
  Listed,      // back; the walk has taken no listing of it
  HandedBack,  // back; the walk reads a listing of it
  Emptied,     // back, its memory given back; the walk is yet to be done with it
  Gone,        // its memory given back, and nobody's
};

// Who has a listing job: nobody yet; a task, which lists the directory; or
// the walk, which took it back before any task took it and lists the
// directory itself. Whichever moves it from Open first has it.
enum class ListingClaim : int { Open, Taken, Withdrawn };

struct ListingAhead {
  StageJob Job;  // its Ahead is this slot
  // Shared with the task that has the job: see the contract above.
  std::atomic<ListingClaim> Claim;
  std::atomic<int> Ready;  // listings of the chain that the walk may take
  // Written by the task that has the job, each before Ready passes it; then
  // read by the walk. Below[k], for k from 1: the name listing k is read
  // for, the first subdirectory in listing k - 1 (in that listing's
  // memory); null where the chain ends before it. Path: the directory's
  // path, then the task's path down the chain, at the start of Memory.
  const char* Below[kListingChain];
  char* Path;
  // Written by the walk before the job is queued, and then read only, by
  // the task and then by the walk, until the slot is Free again:
  // Controls (null from where the chain cannot go on) and Memory.
  ExAllControl* Controls[kListingChain];
  uint8_t* Memory;
  // Set before any job is queued (LeaveOutOfChains), and then only read:
  // the user's rules, where there are, by which the task ends its chain
  // before a directory they leave out, and where in Path an entry's path
  // below the top begins.
  const ExcludeRules* Rules;
  size_t PathOffset;
  // Set as Rules are (StayOnDevice): where the walk stays on the top's file
  // system, that one's device, off which the task lists no directory.
  bool OneDevice;
  uint64_t Device;
  // The walk's alone.
  SlotLife Life;
  int Handed;  // listings of the chain handed to the walk so far
  ListingAhead* NextFree;
};

// The slots of a run; the walk's alone.
struct ListingSlots {
  ListingAhead* Slots;
  int Count;
  int Out;  // claimed, and not Free or Gone again
  ListingAhead* Free;
};

// ---- The walk's side ----

// As many slots as memory can be had for, up to wanted, each a part of
// jobs' memory (the caller's); none is no fault.
void MakeListingSlots(ListingSlots* slots, int wanted);

// Gives back every slot's memory and the slots; nothing may be out.
void FreeListingSlots(ListingSlots* slots);

// A free slot, off the free slots and Preparing, before anything is
// allocated for it; null where none is free.
ListingAhead* ClaimSlot(ListingSlots* slots);

// Makes the path of the subdirectory name of directory in a claimed slot;
// false where it does not fit (then ReturnSlot).
bool SetSlotPath(ListingAhead* ahead, const char* directory, const char* name);

// Every slot's chain ends before a directory that rules (where not null)
// leave out, whose path below the top begins pathOffset bytes into the
// path that the walk gives; called before any slot's job is queued.
void LeaveOutOfChains(ListingSlots* slots, const ExcludeRules* rules, size_t pathOffset);

// Every slot's task lists no directory whose device (its lock's, examined)
// is not device, nor goes down its chain past one: a mount point, which the
// walk does not enter. Called before any slot's job is queued.
void StayOnDevice(ListingSlots* slots, uint64_t device);

// Makes the controls of a claimed slot, as many of the chain as can be
// had; false where not even the first can (then ReturnSlot).
bool MakeSlotControls(ListingAhead* ahead);

// The prepared slot's job is to be queued now: Asked, Open, nothing ready.
void MarkAsked(ListingAhead* ahead);

// A slot that the walk will not ask for after all, back among the free
// slots, or its memory given back where no task runs (tasksRun false).
void ReturnSlot(ListingSlots* slots, ListingAhead* ahead, bool tasksRun);

// Takes the job back where no task has taken it yet: true, and the walk
// lists the directory itself.
bool WithdrawUntaken(ListingAhead* ahead);

// Whether a listing is ready that the walk has not taken yet.
bool NextListingReady(const ListingAhead* ahead);

// The next listing of the chain, where it is ready: its control, and the
// slot is Handed (or HandedBack); null otherwise, and the walk holds
// nothing of the slot's from now on (Asked, or Listed).
ExAllControl* HandNextListing(ListingAhead* ahead);

// The first subdirectory in the listing handed last, which the task went
// on to list; null where the chain ends.
const char* ChainedBelow(const ListingAhead* ahead);

// The slot's job is back (a job that no task took, with nothing ready);
// tasksRun as for ReturnSlot.
void ListingJobBack(ListingSlots* slots, ListingAhead* ahead, bool tasksRun);

// The walk is done with the slot, taken or not.
void DropSlot(ListingSlots* slots, ListingAhead* ahead, bool tasksRun);

// Gives back the memory of one free slot; false where none is free.
bool GiveBackFreeSlot(ListingSlots* slots);

// With no task left: the memory of one slot that is back and that the walk
// reads nothing of (its controls first, whose listings lie in it); false
// where there is none.
bool GiveBackListedSlot(ListingSlots* slots);

// Gives back the memory of every free slot.
void GiveBackFreeSlots(ListingSlots* slots);

// ---- The task's side ----

// Whether a task may begin no further listing: the break has come and
// waits for the walk's poll, or the run has stopped.
bool MustStopListing(const BreakFlag* breakFlag);

// Lists the slot's directory, an entry of directory (the tasks' lock on
// it), and its chain below, where the job is still the task's to take.
void ListAhead(ListingAhead* ahead, FileLock* directory, const BreakFlag* breakFlag);

// ---- What the walk asks for in one batch ----

// The listings asked for ahead of the walk in one batch, oldest first,
// with the records they are for; the walk's alone, in its frame.
struct BatchAhead {
  ExAllData* Records[kListingsAheadPerLevel];
  ListingAhead* Listings[kListingsAheadPerLevel];
  int First;
  int Count;
  ExAllData* NextToAsk;  // the first record not yet looked at
  // The subdirectory whose listing a task read with the directory's own,
  // not to be asked for again; null once the walk took it.
  const char* Chained;
};

// A batch that begins at records; chained, where not null, names the
// subdirectory already listed with the directory's own.
void BeginBatchAhead(BatchAhead* batch, ExAllData* records, const char* chained);

// The next record after the one at hand (record) that the walk should ask
// a listing for now, while the batch has room; null where none.
ExAllData* NextToAskFor(BatchAhead* batch, ExAllData* record);

// The listing asked for next was listing (null: none could be, and the
// walk asks no more at this record).
void AskedFor(BatchAhead* batch, ExAllData* next, ListingAhead* listing);

// The listing for record: the chained one where record is that
// subdirectory (*chained becomes null), else the one asked for it in this
// batch, else null.
ListingAhead* ListingFor(BatchAhead* batch, const ExAllData* record, ListingAhead** chained);

// The oldest listing asked for and not handed out, to be dropped; null
// once none is left.
ListingAhead* NextToDrop(BatchAhead* batch);

#endif  // GROVESUM_TREE_LISTING_AHEAD_H_
