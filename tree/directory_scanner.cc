#include "tree/directory_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/exclude_rules.h"
#include "tree/file_digest.h"
#include "tree/file_digest_stage.h"
#include "tree/listing_ahead.h"
#include "tree/stage_record.h"

namespace {

// The kind an entry that the user's rules leave out is given in its
// listing: none that the walk takes.
constexpr int32_t kExcludedEntry = 0;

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

// What one walk hands down to every level: the path buffer, the progress
// line, the break, the tasks it may start and, once started, their stage;
// the files it has met before any task, and the levels it reads, innermost
// first; the files with more than one name it has met are Tasks->Links.
struct Walk {
  char* WorkPath;
  ProgressLineFn Progress;
  BreakFlag* Break;
  WalkTasks* Tasks;
  const WalkOptions* Options;  // null for a plain walk
  int FilesMet;
  int64_t BytesMet;
  FileDirectory* Current;
  // The top's file system, where the walk stays on it (OneFileSystem).
  uint64_t Device;
};

bool StaysOnOneFileSystem(const Walk* walk) {
  return walk->Options != nullptr && walk->Options->OneFileSystem;
}

// Starts the tasks, once, and enters into their stage the levels that the
// walk reads now.
void StartTasks(Walk* walk) {
  WalkTasks* tasks = walk->Tasks;
  tasks->Stage = StartFileDigests(tasks->Wanted, walk->Break, walk->Options, &tasks->Links);
  tasks->Wanted = 1;
  if (tasks->Stage == nullptr) return;
  const WalkOptions* options = walk->Options;
  if (options != nullptr && options->Rules != nullptr) {
    LeaveOutOfChains(&tasks->Stage->Slots, options->Rules, options->PathOffset);
  }
  if (StaysOnOneFileSystem(walk)) StayOnDevice(&tasks->Stage->Slots, walk->Device);
  EnterFileDirectories(tasks->Stage, walk->Current);
}

// Marks the entries of a batch that the user's rules leave out as of a kind
// the walk passes over, before it takes the first, so that nothing is
// reached for them: no node, no lock, no listing, neither by the walk nor
// ahead of it by a task. The working path holds the directory's path.
void PassOverExcluded(const Walk* walk, ExAllData* records) {
  const ExcludeRules* rules = walk->Options != nullptr ? walk->Options->Rules : nullptr;
  if (rules == nullptr) return;
  size_t offset = walk->Options->PathOffset;
  char* workPath = walk->WorkPath;
  size_t directoryLength = std::strlen(workPath);
  for (ExAllData* record = records; record != nullptr; record = record->ed_Next) {
    int32_t type = record->ed_Type;
    if (type != ST_FILE && type != ST_USERDIR) continue;
    // An entry whose path does not fit is the run's fault once taken.
    if (!AddPart(workPath, record->ed_Name, kWorkPathSize)) continue;
    size_t length = std::strlen(workPath) - offset;
    if (IsEntryExcluded(rules, workPath + offset, length, type == ST_USERDIR)) {
      record->ed_Type = kExcludedEntry;
    }
    workPath[directoryLength] = '\0';
  }
}

// A plain file's node met while no task runs but some may: digested by the
// walk, unless it is the one that shows the tree needs tasks (the file
// after the first kFilesBeforeTasks, one larger than kLargeFile, or one
// that brings what the walk read itself above kBytesBeforeTasks), which is
// then queued to them.
void DigestBeforeTasks(Walk* walk, TreeNode* node, uint32_t listedNumber) {
  if (++walk->FilesMet > kFilesBeforeTasks) StartTasks(walk);
  if (walk->Tasks->Stage == nullptr) {
    int64_t most = walk->Tasks->Wanted > 1
                       ? std::min(kLargeFile, kBytesBeforeTasks - walk->BytesMet)
                       : INT64_MAX;
    FileOutcome outcome;
    int64_t read = 0;
    node->Digest = HashFileUpTo(node->Name, walk->Break, most, walk->Options, &outcome, &read,
                                &walk->Tasks->Links, listedNumber);
    if (read <= most) {
      walk->BytesMet += read;
      KeepFileOutcome(node, outcome, walk->Options);
      if (node->Digest == nullptr && !outcome.Empty) ReportFileLeftOut(node->Name, walk->Break);
      return;
    }
    StartTasks(walk);
  }
  if (walk->Tasks->Stage != nullptr) {
    QueueFileDigest(walk->Tasks->Stage, node, listedNumber);
  } else {
    DigestFileNode(node, walk->Break, walk->Options, &walk->Tasks->Links, listedNumber);
  }
}

// Asks for the subdirectories that follow record, up to the level's few,
// while the stage has room; the rest are asked for at a later entry. The
// directory's path is in the working path.
void AskAhead(Walk* walk, BatchAhead* batch, ExAllData* record) {
  while (ExAllData* next = NextToAskFor(batch, record)) {
    ListingAhead* listing = AskListingAhead(walk->Tasks->Stage, walk->WorkPath, next->ed_Name);
    AskedFor(batch, next, listing);
    if (listing == nullptr) return;
  }
}

// Listings that the walk will not take, where it stopped before their
// directories.
void DropAhead(Walk* walk, BatchAhead* batch) {
  while (ListingAhead* listing = NextToDrop(batch)) DropListingAhead(walk->Tasks->Stage, listing);
}

void ScanLevel(Walk* walk, TreeNode* node, ListingAhead* listed, bool entry);

// Where the walk stays on one file system: the top's device, learnt from
// its lock (entry false), or whether the directory locked (an entry) is on
// it; one that is not becomes a mount point, as find -xdev and du -x stat
// it and go no further. The status is the one its lock was made with, so
// the directory judged is the one that would be listed. One that cannot be
// examined is left out, and told.
bool OnTheTopsDevice(Walk* walk, TreeNode* node, FileLock* lock, bool entry) {
  FileInfoBlock info;
  if (!Examine(lock, &info)) {
    if (entry && !WalkStopped(walk->Break)) ReportLeftOut(node->Name, FailureReason());
    return false;
  }
  if (!entry) {
    walk->Device = info.fib_Device;
    return true;
  }
  if (info.fib_Device == walk->Device) return true;
  node->Kind = NodeKind::MountPoint;
  return false;
}

// Handles the records of one batch; false once the walk must stop. chained,
// where not null, points to the listings read ahead with this directory's
// own, that also hold its first subdirectory's: the walk hands them on
// there (and *chained becomes null), or keeps them.
bool TakeBatch(Walk* walk, TreeNode* node, ExAllData* records, ListingAhead** chained) {
  char* workPath = walk->WorkPath;
  // Cutting back to this length, rather than searching for the last
  // separator, gives the directory's path back exactly, whatever characters
  // its names hold and whatever form the top directory was given in.
  size_t directoryLength = std::strlen(workPath);
  PassOverExcluded(walk, records);
  BatchAhead batch;
  BeginBatchAhead(&batch, records, *chained != nullptr ? ChainedBelow(*chained) : nullptr);
  bool more = true;
  for (ExAllData* record = records; record != nullptr; record = record->ed_Next) {
    if (WalkStopped(walk->Break)) {
      more = false;
      break;
    }
    if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
      walk->Break->store(1, std::memory_order_relaxed);
      more = false;
      break;
    }
    int32_t type = record->ed_Type;
    if (type != ST_FILE && type != ST_USERDIR) continue;
    ListingAhead* listed = nullptr;
    if (walk->Tasks->Stage != nullptr) {
      AskAhead(walk, &batch, record);
      listed = ListingFor(&batch, record, chained);
    }
    if (!AddPart(workPath, record->ed_Name, kWorkPathSize)) {
      if (listed != nullptr) DropListingAhead(walk->Tasks->Stage, listed);
      RecordRunFault(ERROR_LINE_TOO_LONG);
      more = false;
      break;
    }
    bool handed = type == ST_FILE && walk->Tasks->Stage != nullptr;
    bool mayStart = type == ST_FILE && !handed && walk->Tasks->Wanted > 1;
    // A plain file is digested here, not by NewTreeNode, for the walk's
    // options and its table of files with more than one name.
    TreeNode* child =
        NewTreeNode(node, workPath, type, walk->Progress, walk->Break, type == ST_FILE);
    if (child != nullptr && handed) {
      QueueFileDigest(walk->Tasks->Stage, child, record->ed_Number);
    } else if (child != nullptr && mayStart) {
      DigestBeforeTasks(walk, child, record->ed_Number);
    } else if (child != nullptr && type == ST_FILE) {
      DigestFileNode(child, walk->Break, walk->Options, &walk->Tasks->Links, record->ed_Number);
    } else if (child != nullptr && type == ST_USERDIR) {
      ScanLevel(walk, child, listed, true);
      listed = nullptr;
    }
    if (listed != nullptr) DropListingAhead(walk->Tasks->Stage, listed);
    workPath[directoryLength] = '\0';
  }
  if (walk->Tasks->Stage != nullptr) DropAhead(walk, &batch);
  return more;
}

// Scans the directory whose path the working path holds into node; listed,
// when not null, is its listing as a task read it ahead, for the walk to
// take and then drop. What an entry (not the top directory, which the run
// reports on itself) loses is told on the error console.
void ScanLevel(Walk* walk, TreeNode* node, ListingAhead* listed, bool entry) {
  FileLock* lock = Lock(walk->WorkPath, SHARED_LOCK);
  if (lock == nullptr) {
    if (entry && !WalkStopped(walk->Break)) ReportLeftOut(node->Name, DirectoryLeftOutReason());
    if (listed != nullptr) DropListingAhead(walk->Tasks->Stage, listed);
    return;
  }
  if (StaysOnOneFileSystem(walk) && !OnTheTopsDevice(walk, node, lock, entry)) {
    if (listed != nullptr) DropListingAhead(walk->Tasks->Stage, listed);
    UnLock(lock);
    return;
  }
  auto* buffer = static_cast<ExAllData*>(PoolAlloc(kListingBufferSize));
  if (buffer == nullptr) {
    if (listed != nullptr) DropListingAhead(walk->Tasks->Stage, listed);
    UnLock(lock);
    return;
  }
  FileDirectory level{lock, nullptr, walk->Current};
  if (walk->Tasks->Stage != nullptr) EnterFileDirectory(walk->Tasks->Stage, &level, lock);
  walk->Current = &level;
  // The listing as read ahead is handed out for this lock only when it is
  // of the very directory locked now; a directory that took its name since
  // is read now instead (ExAll).
  ExAllControl* control =
      listed != nullptr ? TakeListingAhead(walk->Tasks->Stage, listed) : nullptr;
  bool ownControl = control == nullptr;
  if (ownControl) {
    control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
    if (control == nullptr) RecordRunFault(ERROR_NO_FREE_STORE);
  }
  if (control != nullptr) {
    if (ownControl) control->eac_LastKey = 0;
    bool more = true;
    while (more && !WalkStopped(walk->Break)) {
      more = ExAll(lock, buffer, kListingBufferSize, ED_TYPE, control);
      if (!more && IoErr() != ERROR_NO_MORE_ENTRIES) {
        if (entry && !WalkStopped(walk->Break)) {
          ReportLeftOut(node->Name, DirectoryLeftOutReason());
        }
        break;
      }
      uint32_t entries = control->eac_Entries;
      // Handed out in full: the slot it was read into goes back before the
      // walk goes below, where it may be read into again, unless it holds
      // the listing of the first subdirectory too, which the walk takes
      // there. Only then, as the walk reads this listing no longer.
      ListingAhead* chained = nullptr;
      if (!more && !ownControl) {
        if (ChainedBelow(listed) == nullptr) {
          DropListingAhead(walk->Tasks->Stage, listed);
          listed = nullptr;
        }
        chained = listed;
      }
      bool going = entries == 0 || TakeBatch(walk, node, buffer, &chained);
      if (!more && !ownControl) listed = chained;
      if (!going) break;
    }
  }
  // Once a directory, by its status: what changed in it since it was
  // locked may be missing from what was read.
  if (!WalkStopped(walk->Break) && ChangedSinceLocked(lock)) {
    ReportLeftOut(node->Name, ERROR_DIRECTORY_CHANGED_AS_READ);
  }
  // The tasks may have started while the walk read here.
  FileDigestStage* stage = walk->Tasks->Stage;
  if (stage != nullptr) LeaveFileDirectory(stage, &level);
  walk->Current = level.Outer;
  if (ownControl && control != nullptr) FreeDosObject(DOS_EXALLCONTROL, control);
  if (listed != nullptr) DropListingAhead(stage, listed);
  PoolFree(buffer);
  UnLock(lock);
}

}  // namespace

void ScanDirectory(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag,
                   WalkTasks* tasks, const WalkOptions* options) {
  WalkTasks alone{1, nullptr, {}};
  Walk walk{workPath, progress, breakFlag, tasks != nullptr ? tasks : &alone, options, 0,
            0,        nullptr,  0};
  InitLinkTable(&walk.Tasks->Links);
  ScanLevel(&walk, node, nullptr, false);
}
