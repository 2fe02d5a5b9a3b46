#include "tree/directory_scanner.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/file_digest_stage.h"

static bool WalkStopped(const BreakFlag* breakFlag) {
  return breakFlag->load(std::memory_order_relaxed) != 0 || RunFault() != 0;
}

// Handles the records of one batch; false once the walk must stop.
static bool TakeBatch(TreeNode* node, ExAllData* records, char* workPath, ProgressLineFn progress,
                      BreakFlag* breakFlag) {
  // Cutting back to this length, rather than searching for the last
  // separator, gives the directory's path back exactly, whatever characters
  // its names hold and whatever form the top directory was given in.
  size_t directoryLength = std::strlen(workPath);
  for (ExAllData* record = records; record != nullptr; record = record->ed_Next) {
    if (WalkStopped(breakFlag)) return false;
    if ((CheckSignal(SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) != 0) {
      breakFlag->store(1, std::memory_order_relaxed);
      return false;
    }
    int32_t type = record->ed_Type;
    if (type != ST_FILE && type != ST_USERDIR) continue;
    if (!AddPart(workPath, record->ed_Name, kWorkPathSize)) {
      RecordRunFault(ERROR_LINE_TOO_LONG);
      return false;
    }
    TreeNode* child = NewTreeNode(node, workPath, type, progress, breakFlag);
    if (child != nullptr && type == ST_USERDIR) ScanDirectory(child, workPath, progress, breakFlag);
    workPath[directoryLength] = '\0';
  }
  return true;
}

void ScanDirectory(TreeNode* node, char* workPath, ProgressLineFn progress, BreakFlag* breakFlag) {
  FileLock* lock = Lock(workPath, SHARED_LOCK);
  if (lock == nullptr) return;
  auto* buffer = static_cast<ExAllData*>(PoolAlloc(kListingBufferSize));
  if (buffer == nullptr) {
    UnLock(lock);
    return;
  }
  auto* control = static_cast<ExAllControl*>(AllocDosObject(DOS_EXALLCONTROL, nullptr));
  if (control == nullptr) {
    RecordRunFault(ERROR_NO_FREE_STORE);
    PoolFree(buffer);
    UnLock(lock);
    return;
  }
  control->eac_LastKey = 0;
  FileDirectory level;
  if (RunDigestStage != nullptr) EnterFileDirectory(RunDigestStage, &level, lock);
  bool more = true;
  while (more && !WalkStopped(breakFlag)) {
    more = ExAll(lock, buffer, kListingBufferSize, ED_TYPE, control);
    if (!more && IoErr() != ERROR_NO_MORE_ENTRIES) break;
    if (control->eac_Entries != 0 && !TakeBatch(node, buffer, workPath, progress, breakFlag)) {
      break;
    }
  }
  if (RunDigestStage != nullptr) LeaveFileDirectory(RunDigestStage, &level);
  FreeDosObject(DOS_EXALLCONTROL, control);
  PoolFree(buffer);
  UnLock(lock);
}
