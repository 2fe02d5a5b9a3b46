#include "tree/directory_scanner.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/file_digest_stage.h"

namespace {

// Subdirectories of one batch listed ahead of the walk at once: those that
// follow the entry being taken, in their order. Each level of the walk
// keeps its own few, so the directories met next, whether below or beside
// the one being read, are mostly read already when the walk gets there.
constexpr int kListingsAheadPerLevel = 4;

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

bool WalkStopped(const BreakFlag* breakFlag) {
  return breakFlag->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

// Why a directory listed was not read: the platform's reason; listed as a
// directory, it is a link or a file now.
int32_t DirectoryLeftOutReason() {
  int32_t code = IoErr();
  if (code == ERROR_IS_SOFT_LINK || code == ERROR_OBJECT_WRONG_TYPE) {
    return ERROR_DIRECTORY_CHANGED_AS_READ;
  }
  return FailureReason();
}

// Asks for the subdirectories that follow record, up to the level's few,
// while the stage has room; the rest are asked for at a later entry. The
// directory's path is in workPath.
void AskAhead(BatchAhead* ahead, ExAllData* record, const char* workPath) {
  if (ahead->NextToAsk == record) ahead->NextToAsk = record->ed_Next;
  while (ahead->Count < kListingsAheadPerLevel && ahead->NextToAsk != nullptr) {
    ExAllData* next = ahead->NextToAsk;
    if (next->ed_Type == ST_USERDIR &&
        (ahead->Chained == nullptr || std::strcmp(next->ed_Name, ahead->Chained) != 0)) {
      ListingAhead* listing = AskListingAhead(RunDigestStage, workPath, next->ed_Name);
      if (listing == nullptr) return;
      int slot = (ahead->First + ahead->Count) % kListingsAheadPerLevel;
      ahead->Records[slot] = next;
      ahead->Listings[slot] = listing;
      ++ahead->Count;
    }
    ahead->NextToAsk = next->ed_Next;
  }
}

// The listing asked for record, now the walk's to take; null where none
// was.
ListingAhead* AheadFor(BatchAhead* ahead, const ExAllData* record) {
  if (ahead->Count == 0 || ahead->Records[ahead->First] != record) return nullptr;
  ListingAhead* listing = ahead->Listings[ahead->First];
  ahead->First = (ahead->First + 1) % kListingsAheadPerLevel;
  --ahead->Count;
  return listing;
}

// Listings that the walk will not take, where it stopped before their
// directories.
void DropAhead(BatchAhead* ahead) {
  for (; ahead->Count != 0; --ahead->Count) {
    DropListingAhead(RunDigestStage, ahead->Listings[ahead->First]);
    ahead->First = (ahead->First + 1) % kListingsAheadPerLevel;
  }
}

void ScanLevel(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag,
               ListingAhead* listed, bool entry);

// Handles the records of one batch; false once the walk must stop. chained,
// where not null, points to the listings read ahead with this directory's
// own, that also hold its first subdirectory's: the walk hands them on
// there (and *chained becomes null), or keeps them.
bool TakeBatch(TreeNode* node, ExAllData* records, char* workPath, ProgressLineFn progress,
               BreakFlag* breakFlag, ListingAhead** chained) {
  // Cutting back to this length, rather than searching for the last
  // separator, gives the directory's path back exactly, whatever characters
  // its names hold and whatever form the top directory was given in.
  size_t directoryLength = std::strlen(workPath);
  BatchAhead ahead{};
  ahead.NextToAsk = records;
  if (*chained != nullptr) ahead.Chained = ChainedBelow(RunDigestStage, *chained);
  bool more = true;
  for (ExAllData* record = records; record != nullptr; record = record->ed_Next) {
    if (WalkStopped(breakFlag)) {
      more = false;
      break;
    }
    if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
      breakFlag->store(1, std::memory_order_relaxed);
      more = false;
      break;
    }
    int32_t type = record->ed_Type;
    if (type != ST_FILE && type != ST_USERDIR) continue;
    if (RunDigestStage != nullptr) AskAhead(&ahead, record, workPath);
    ListingAhead* listed = nullptr;
    if (type == ST_USERDIR && ahead.Chained != nullptr &&
        std::strcmp(record->ed_Name, ahead.Chained) == 0) {
      listed = *chained;
      *chained = nullptr;
      ahead.Chained = nullptr;
    } else if (type == ST_USERDIR) {
      listed = AheadFor(&ahead, record);
    }
    if (!AddPart(workPath, record->ed_Name, kWorkPathSize)) {
      if (listed != nullptr) DropListingAhead(RunDigestStage, listed);
      RecordRunFault(ERROR_LINE_TOO_LONG);
      more = false;
      break;
    }
    TreeNode* child = NewTreeNode(node, workPath, type, progress, breakFlag);
    if (child != nullptr && type == ST_USERDIR) {
      ScanLevel(child, workPath, progress, breakFlag, listed, true);
    } else if (listed != nullptr) {
      DropListingAhead(RunDigestStage, listed);
    }
    workPath[directoryLength] = '\0';
  }
  if (ahead.Count != 0) DropAhead(&ahead);
  return more;
}

// Scans the directory whose path workPath holds into node; listed, when
// not null, is its listing as a task read it ahead, for the walk to take
// and then drop. What an entry (not the top directory, which the run
// reports on itself) loses is told on the error console.
void ScanLevel(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag,
               ListingAhead* listed, bool entry) {
  FileLock* lock = Lock(workPath, SHARED_LOCK);
  if (lock == nullptr) {
    if (entry && !WalkStopped(breakFlag)) ReportLeftOut(node->Name, DirectoryLeftOutReason());
    if (listed != nullptr) DropListingAhead(RunDigestStage, listed);
    return;
  }
  auto* buffer = static_cast<ExAllData*>(PoolAlloc(kListingBufferSize));
  if (buffer == nullptr) {
    if (listed != nullptr) DropListingAhead(RunDigestStage, listed);
    UnLock(lock);
    return;
  }
  FileDirectory level;
  if (RunDigestStage != nullptr) EnterFileDirectory(RunDigestStage, &level, lock);
  // The listing as read ahead is handed out for this lock only when it is
  // of the very directory locked now; a directory that took its name since
  // is read now instead (ExAll).
  ExAllControl* control = listed != nullptr ? TakeListingAhead(RunDigestStage, listed) : nullptr;
  bool ownControl = control == nullptr;
  if (ownControl) {
    control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    if (control == nullptr) RecordRunFault(ERROR_NO_FREE_STORE);
  }
  if (control != nullptr) {
    if (ownControl) control->eac_LastKey = 0;
    bool more = true;
    while (more && !WalkStopped(breakFlag)) {
      more = ExAll(lock, buffer, kListingBufferSize, ED_TYPE, control);
      if (!more && IoErr() != ERROR_NO_MORE_ENTRIES) {
        if (entry && !WalkStopped(breakFlag)) ReportLeftOut(node->Name, DirectoryLeftOutReason());
        break;
      }
      uint32_t entries = control->eac_Entries;
      // Handed out in full: the slot it was read into goes back before the
      // walk goes below, where it may be read into again, unless it holds
      // the listing of the first subdirectory too, which the walk takes
      // there. Only then, as the walk reads this listing no longer.
      ListingAhead* chained = nullptr;
      if (!more && !ownControl) {
        if (ChainedBelow(RunDigestStage, listed) == nullptr) {
          DropListingAhead(RunDigestStage, listed);
          listed = nullptr;
        }
        chained = listed;
      }
      bool going = entries == 0 || TakeBatch(node, buffer, workPath, progress, breakFlag, &chained);
      if (!more && !ownControl) listed = chained;
      if (!going) break;
    }
  }
  // Once a directory, by its status: what changed in it since it was
  // locked may be missing from what was read.
  if (!WalkStopped(breakFlag) && ChangedSinceLocked(lock)) {
    ReportLeftOut(node->Name, ERROR_DIRECTORY_CHANGED_AS_READ);
  }
  if (RunDigestStage != nullptr) LeaveFileDirectory(RunDigestStage, &level);
  if (ownControl && control != nullptr) FreeDosObject(DOS_EXALLCONTROL, control);
  if (listed != nullptr) DropListingAhead(RunDigestStage, listed);
  PoolFree(buffer);
  UnLock(lock);
}

}  // namespace

void ScanDirectory(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag) {
  ScanLevel(node, workPath, progress, breakFlag, nullptr, false);
}
