#include "front/tree_walk.h"

#include <cstring>

#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/directory_scanner.h"
#include "tree/file_digest_stage.h"
#include "tree/tree_digest.h"

namespace {

constexpr uint32_t kPuddleSize = 32768;
constexpr uint32_t kThreshSize = 32768;

}  // namespace

int32_t BeginRun() {
  RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, kPuddleSize, kThreshSize);
  if (RunPool == nullptr) return ERROR_NO_FREE_STORE;
  ClearRunFault();
  return 0;
}

void EndRun() {
  DeletePool(RunPool);
  RunPool = nullptr;
}

bool TakeWorkPath(char* workPath, const char* path) {
  size_t length = std::strlen(path);
  if (length >= kWorkPathSize) {
    RecordRunFault(ERROR_LINE_TOO_LONG);
    return false;
  }
  std::memcpy(workPath, path, length + 1);
  return true;
}

TreeNode* WalkTree(char* workPath, ProgressLineFn progress, int tasks, BreakFlag* breakFlag,
                   WalkOptions* options) {
  // Before the first entry is examined: a change dated clearly before it
  // was made before anything of the walk was read (known_files.h).
  if (options != nullptr) {
    options->Began = CurrentDate();
    options->PathOffset = RelativePathOffset(workPath);
  }
  TreeNode* root = NewTreeNode(nullptr, workPath, ST_USERDIR, progress, nullptr);
  if (root == nullptr) return nullptr;
  // The tasks start where the tree shows it needs them (ScanDirectory).
  WalkTasks walkTasks{tasks, nullptr, {}};
  ScanDirectory(root, workPath, progress, breakFlag, &walkTasks, options);
  FileDigestStage* stage = walkTasks.Stage;
  // Every file is in its node before the tree is folded; what is complete
  // already is folded while the tasks finish the last files, often a few
  // large ones that take longer than the whole fold.
  if (stage != nullptr) {
    PlaceFinishedDigests(stage);
    if (RunFault() == 0 && breakFlag->load(std::memory_order_relaxed) == 0) {
      FoldWhatIsComplete(root);
    }
    FinishFileDigests(stage);
  }
  return root;
}

size_t RelativePathOffset(const char* top) {
  // AddPart's own rule for whether it puts a '/' between the two.
  size_t length = std::strlen(top);
  bool joined = length == 0 || top[length - 1] == '/' || VolumePrefixLength(top) == length;
  return joined ? length : length + 1;
}
