#include "tree/listing_ahead.h"

#include <cstring>
#include <new>

#include "platform/exec.h"
#include "platform/impossible.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/exclude_rules.h"

namespace {

void FreeControls(ListingAhead* ahead) {
  for (ExAllControl*& control : ahead->Controls) {
    if (control != nullptr) FreeDosObject(DOS_EXALLCONTROL, control);
    control = nullptr;
  }
}

void GiveBackMemory(ListingAhead* ahead) {
  PoolFree(ahead->Memory);
  ahead->Memory = nullptr;
  ahead->Path = nullptr;
}

// A slot that the walk is done with and whose job is back: free again, or,
// where no task runs to list into it, its memory given back.
void Recycle(ListingSlots* slots, ListingAhead* ahead, bool tasksRun) {
  FreeControls(ahead);
  --slots->Out;
  GROVESUM_IMPOSSIBLE_IF(slots->Out < 0, "fewer slots out than none");
  if (!tasksRun || ahead->Memory == nullptr) {
    if (ahead->Memory != nullptr) GiveBackMemory(ahead);
    ahead->Life = SlotLife::Gone;
    return;
  }
  ahead->Life = SlotLife::Free;
  ahead->NextFree = slots->Free;
  slots->Free = ahead;
}

// Whether the directory whose path the slot's Path holds is one the user's
// rules leave out, which the walk never enters, and so no task lists.
bool LeftOutOfChain(const ListingAhead* ahead) {
  if (ahead->Rules == nullptr) return false;
  const char* below = ahead->Path + ahead->PathOffset;
  return IsEntryExcluded(ahead->Rules, below, std::strlen(below), true);
}

// Whether the directory the task holds lies on another file system than
// the top's, where the walk stays on that one: it is not listed, and the
// chain ends there. One that cannot be examined is not listed either; the
// walk judges it itself.
bool OffTheDevice(const ListingAhead* ahead, FileLock* lock) {
  if (!ahead->OneDevice) return false;
  FileInfoBlock info;
  return !Examine(lock, &info) || info.fib_Device != ahead->Device;
}

}  // namespace

void MakeListingSlots(ListingSlots* slots, int wanted) {
  *slots = ListingSlots{};
  slots->Slots = static_cast<ListingAhead*>(PoolTryAlloc(sizeof(ListingAhead) * wanted));
  if (slots->Slots == nullptr) return;
  for (int i = 0; i < wanted; ++i) {
    auto* memory = static_cast<uint8_t*>(PoolTryAlloc(kListingAheadSize));
    if (memory == nullptr) break;
    ListingAhead* ahead = new (&slots->Slots[i]) ListingAhead{};
    ahead->Job.Kind = JobKind::Listing;
    ahead->Job.Ahead = ahead;
    InitJobState(&ahead->Job);
    ahead->Memory = memory;
    ahead->Path = reinterpret_cast<char*>(memory);
    ahead->Life = SlotLife::Free;
    ahead->NextFree = slots->Free;
    slots->Free = ahead;
    ++slots->Count;
  }
}

void FreeListingSlots(ListingSlots* slots) {
  GROVESUM_IMPOSSIBLE_IF(slots->Out != 0, "slots given back while out");
  for (int i = 0; i < slots->Count; ++i) {
    FreeControls(&slots->Slots[i]);
    PoolFree(slots->Slots[i].Memory);
  }
  PoolFree(slots->Slots);
  *slots = ListingSlots{};
}

ListingAhead* ClaimSlot(ListingSlots* slots) {
  ListingAhead* ahead = slots->Free;
  if (ahead == nullptr) return nullptr;
  GROVESUM_IMPOSSIBLE_IF(ahead->Life != SlotLife::Free, "a slot claimed that is not free");
  slots->Free = ahead->NextFree;
  ++slots->Out;
  ahead->Life = SlotLife::Preparing;
  ahead->Handed = 0;
  return ahead;
}

bool SetSlotPath(ListingAhead* ahead, const char* directory, const char* name) {
  GROVESUM_IMPOSSIBLE_IF(ahead->Life != SlotLife::Preparing, "a slot prepared that is not claimed");
  ahead->Path[0] = '\0';
  return AddPart(ahead->Path, directory, kWorkPathSize) &&
         AddPart(ahead->Path, name, kWorkPathSize);
}

void LeaveOutOfChains(ListingSlots* slots, const ExcludeRules* rules, size_t pathOffset) {
  for (int i = 0; i < slots->Count; ++i) {
    slots->Slots[i].Rules = rules;
    slots->Slots[i].PathOffset = pathOffset;
  }
}

void StayOnDevice(ListingSlots* slots, uint64_t device) {
  for (int i = 0; i < slots->Count; ++i) {
    slots->Slots[i].OneDevice = true;
    slots->Slots[i].Device = device;
  }
}

bool MakeSlotControls(ListingAhead* ahead) {
  GROVESUM_IMPOSSIBLE_IF(ahead->Life != SlotLife::Preparing, "a slot prepared that is not claimed");
  // A chain as long as there are controls for it; without the first, none.
  for (int k = 0; k < kListingChain; ++k) {
    ahead->Controls[k] = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    if (ahead->Controls[k] == nullptr) break;
    ahead->Controls[k]->eac_LastKey = 0;
  }
  return ahead->Controls[0] != nullptr;
}

void MarkAsked(ListingAhead* ahead) {
  GROVESUM_IMPOSSIBLE_IF(ahead->Life != SlotLife::Preparing, "a slot asked for twice");
  ahead->Life = SlotLife::Asked;
  // Relaxed: the queue's put publishes both to the task that takes the job
  // (job_queue.h).
  ahead->Claim.store(ListingClaim::Open, std::memory_order_relaxed);
  ahead->Ready.store(0, std::memory_order_relaxed);
}

void ReturnSlot(ListingSlots* slots, ListingAhead* ahead, bool tasksRun) {
  GROVESUM_IMPOSSIBLE_IF(ahead->Life != SlotLife::Preparing, "a slot returned that is not claimed");
  Recycle(slots, ahead, tasksRun);
}

bool WithdrawUntaken(ListingAhead* ahead) {
  // Acquire and release: the claim is the one word on which the walk and
  // the task decide who has the job; the loser touches nothing of the
  // slot's after it.
  ListingClaim open = ListingClaim::Open;
  return ahead->Claim.compare_exchange_strong(open, ListingClaim::Withdrawn,
                                              std::memory_order_acq_rel);
}

bool NextListingReady(const ListingAhead* ahead) {
  // Acquire, with the task's release of Ready: the listing, its control and
  // the name of the next.
  return ahead->Ready.load(std::memory_order_acquire) > ahead->Handed;
}

ExAllControl* HandNextListing(ListingAhead* ahead) {
  bool out = ahead->Life == SlotLife::Asked || ahead->Life == SlotLife::Handed;
  bool back = ahead->Life == SlotLife::Listed || ahead->Life == SlotLife::HandedBack;
  if (!out && !back) return nullptr;
  if (!NextListingReady(ahead)) {
    // The walk reads the directory itself and holds nothing of the slot's
    // until it drops it: its memory may go back meanwhile.
    ahead->Life = out ? SlotLife::Asked : SlotLife::Listed;
    return nullptr;
  }
  ahead->Life = out ? SlotLife::Handed : SlotLife::HandedBack;
  return ahead->Controls[ahead->Handed++];
}

const char* ChainedBelow(const ListingAhead* ahead) {
  // Below[Handed] was written before Ready passed the listing taken last,
  // which the walk acquired.
  bool handed = ahead->Life == SlotLife::Handed || ahead->Life == SlotLife::HandedBack;
  bool further = handed && ahead->Handed != 0 && ahead->Handed < kListingChain;
  return further ? ahead->Below[ahead->Handed] : nullptr;
}

void ListingJobBack(ListingSlots* slots, ListingAhead* ahead, bool tasksRun) {
  switch (ahead->Life) {
    case SlotLife::Asked:
      ahead->Life = SlotLife::Listed;
      return;
    case SlotLife::Handed:
      ahead->Life = SlotLife::HandedBack;
      return;
    case SlotLife::Abandoned:
      Recycle(slots, ahead, tasksRun);
      return;
    default:
      GROVESUM_IMPOSSIBLE_IF(true, "a listing job back that was not out");
  }
}

void DropSlot(ListingSlots* slots, ListingAhead* ahead, bool tasksRun) {
  // Where no task took it yet, none will list it now.
  WithdrawUntaken(ahead);
  switch (ahead->Life) {
    case SlotLife::Asked:
    case SlotLife::Handed:
      ahead->Life = SlotLife::Abandoned;
      return;
    case SlotLife::Listed:
    case SlotLife::HandedBack:
    case SlotLife::Emptied:
      Recycle(slots, ahead, tasksRun);
      return;
    default:
      GROVESUM_IMPOSSIBLE_IF(true, "a slot dropped that the walk did not hold");
  }
}

bool GiveBackFreeSlot(ListingSlots* slots) {
  ListingAhead* ahead = slots->Free;
  if (ahead == nullptr) return false;
  slots->Free = ahead->NextFree;
  GiveBackMemory(ahead);
  ahead->Life = SlotLife::Gone;
  return true;
}

bool GiveBackListedSlot(ListingSlots* slots) {
  for (int i = 0; i < slots->Count; ++i) {
    ListingAhead* ahead = &slots->Slots[i];
    if (ahead->Life != SlotLife::Listed) continue;
    // The controls' listings lie in that memory: they go first.
    FreeControls(ahead);
    GiveBackMemory(ahead);
    ahead->Life = SlotLife::Emptied;
    return true;
  }
  return false;
}

void GiveBackFreeSlots(ListingSlots* slots) {
  while (GiveBackFreeSlot(slots)) {
  }
}

bool MustStopListing(const BreakFlag* breakFlag) {
  // The signal is read first: the walk clears it in its poll and sets the
  // flag right after, so a break that this misses in the signal it finds
  // in the flag, but for the moment between those two steps of the walk
  // (at most one listing a task begun then, as one begun just before the
  // break). Relaxed: the flag publishes nothing (break_flag.h).
  return (SetSignal(0, 0) & SIGBREAKF_CTRL_C) != 0 ||
         breakFlag->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

void ListAhead(ListingAhead* ahead, FileLock* directory, const BreakFlag* breakFlag) {
  // The walk may have taken the job back: then it goes back as it is,
  // unlisted. Acquire and release, as in WithdrawUntaken.
  ListingClaim open = ListingClaim::Open;
  if (!ahead->Claim.compare_exchange_strong(open, ListingClaim::Taken, std::memory_order_acq_rel)) {
    return;
  }
  if (MustStopListing(breakFlag)) return;
  // Reached as an entry of the walk's directory, through the lock of the
  // tasks' own on it, never by its path: the directory that the walk will
  // lock next, or the listing is not handed out for it (ExAllAhead).
  CurrentDir(directory);
  FileLock* lock = Lock(ahead->Path, SHARED_LOCK);
  CurrentDir(nullptr);
  for (int ready = 0; lock != nullptr; ++ready) {
    uint8_t* memory = ahead->Memory + kWorkPathSize + ready * kListingAheadListing;
    const char* below = nullptr;
    if (OffTheDevice(ahead, lock) ||
        !ExAllAhead(lock, ahead->Controls[ready], memory, kListingAheadListing)) {
      UnLock(lock);
      break;
    }
    // The next one is an entry of the directory this task holds now,
    // reached through it (it is the held directory that the path names),
    // and is held itself before that one is let go: two descriptors at
    // most, as the stage keeps for each task. Its name is read out of this
    // listing before the walk may take it.
    bool further = ready + 1 < kListingChain;
    if (further && ahead->Controls[ready + 1] != nullptr && !MustStopListing(breakFlag)) {
      below = FirstListedDirectory(ahead->Controls[ready]);
      if (below != nullptr && !AddPart(ahead->Path, below, kWorkPathSize)) below = nullptr;
      if (below != nullptr && LeftOutOfChain(ahead)) below = nullptr;
    }
    if (further) ahead->Below[ready + 1] = below;
    // Release, with NextListingReady's acquire: the listing, its control
    // and Below; the task touches none of them after this.
    ahead->Ready.store(ready + 1, std::memory_order_release);
    FileLock* inner = below != nullptr ? Lock(ahead->Path, SHARED_LOCK) : nullptr;
    UnLock(lock);
    lock = inner;
  }
}

void BeginBatchAhead(BatchAhead* batch, ExAllData* records, const char* chained) {
  *batch = BatchAhead{};
  batch->NextToAsk = records;
  batch->Chained = chained;
}

ExAllData* NextToAskFor(BatchAhead* batch, ExAllData* record) {
  if (batch->NextToAsk == record) batch->NextToAsk = record->ed_Next;
  while (batch->Count < kListingsAheadPerLevel && batch->NextToAsk != nullptr) {
    ExAllData* next = batch->NextToAsk;
    if (next->ed_Type == ST_USERDIR &&
        (batch->Chained == nullptr || std::strcmp(next->ed_Name, batch->Chained) != 0)) {
      return next;
    }
    batch->NextToAsk = next->ed_Next;
  }
  return nullptr;
}

void AskedFor(BatchAhead* batch, ExAllData* next, ListingAhead* listing) {
  if (listing == nullptr) return;
  int slot = (batch->First + batch->Count) % kListingsAheadPerLevel;
  batch->Records[slot] = next;
  batch->Listings[slot] = listing;
  ++batch->Count;
  batch->NextToAsk = next->ed_Next;
}

ListingAhead* ListingFor(BatchAhead* batch, const ExAllData* record, ListingAhead** chained) {
  if (record->ed_Type != ST_USERDIR) return nullptr;
  if (batch->Chained != nullptr && std::strcmp(record->ed_Name, batch->Chained) == 0) {
    ListingAhead* listing = *chained;
    *chained = nullptr;
    batch->Chained = nullptr;
    return listing;
  }
  if (batch->Count == 0 || batch->Records[batch->First] != record) return nullptr;
  ListingAhead* listing = batch->Listings[batch->First];
  batch->First = (batch->First + 1) % kListingsAheadPerLevel;
  --batch->Count;
  return listing;
}

ListingAhead* NextToDrop(BatchAhead* batch) {
  if (batch->Count == 0) return nullptr;
  ListingAhead* listing = batch->Listings[batch->First];
  batch->First = (batch->First + 1) % kListingsAheadPerLevel;
  --batch->Count;
  return listing;
}
