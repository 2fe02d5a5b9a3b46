#include "front/run_driver.h"

#include <cstdio>
#include <cstring>

#include "front/progress_line.h"
#include "platform/dos.h"
#include "platform/run_pool.h"
#include "tree/directory_scanner.h"
#include "tree/tree_digest.h"
#include "tree/tree_node.h"

namespace {

constexpr uint32_t kPuddleSize = 32768;
constexpr uint32_t kThreshSize = 32768;
constexpr char kDefaultPath[] = "PROGDIR:";

// Walks and digests the tree below workPath; returns 0 or the run's fault.
int32_t DigestTree(char* workPath, ProgressLineFn progress) {
  TreeNode* root = NewTreeNode(nullptr, workPath, ST_USERDIR, progress, nullptr);
  if (root == nullptr) return RunFault();

  int breakFlag = 0;
  ScanDirectory(root, workPath, progress, &breakFlag);
  if (breakFlag != 0) {
    Printf("%-76s\r\n", "Aborted");
    return 0;
  }
  if (RunFault() != 0) return RunFault();
  if (root->ChildCount < 1) {
    Printf("No files found in path %s\n", workPath);
    return 0;
  }
  root->Digest = HashTree(root);
  if (RunFault() != 0) return RunFault();

  char digestText[65];
  for (int i = 0; i < 32; ++i) std::snprintf(digestText + 2 * i, 3, "%02x", root->Digest[i]);
  Printf("%-76s\r\n", digestText);
  return 0;
}

}  // namespace

int32_t HashPath(const intptr_t* args) {
  const char* path = reinterpret_cast<const char*>(args[kArgPath]);
  RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, kPuddleSize, kThreshSize);
  if (RunPool == nullptr) return ERROR_NO_FREE_STORE;
  ClearRunFault();

  if (path == nullptr || path[0] == '\0') path = kDefaultPath;
  ProgressLineFn progress = args[kArgVerbose] != 0 ? ShowProgressLine : nullptr;
  // A longer PATH is refused rather than cut: a digest of some other
  // directory would answer the wrong question.
  size_t length = std::strlen(path);
  int32_t code = ERROR_LINE_TOO_LONG;
  if (length < kWorkPathSize) {
    char workPath[kWorkPathSize];
    std::memcpy(workPath, path, length + 1);
    code = DigestTree(workPath, progress);
  }
  DeletePool(RunPool);
  RunPool = nullptr;
  return code;
}
