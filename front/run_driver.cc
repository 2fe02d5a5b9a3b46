#include "front/run_driver.h"

#include <cstdio>
#include <cstring>

#include "digest/sha256.h"
#include "front/progress_line.h"
#include "front/shown_text.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/run_pool.h"
#include "tree/directory_scanner.h"
#include "tree/file_digest_stage.h"
#include "tree/tree_digest.h"
#include "tree/tree_node.h"

namespace {

constexpr uint32_t kPuddleSize = 32768;
constexpr uint32_t kThreshSize = 32768;
constexpr char kDefaultPath[] = "PROGDIR:";

// How the walk ended; Fault: with a fault of the run, which stands in place
// of any line.
enum class Outcome { Fault, Digest, Aborted, NoFiles };

// The result line: its text in the progress line's name field, from the
// row's start, so that it covers the progress line before it.
constexpr char kResultLine[] = GROVESUM_NAME_FIELD "\r\n";
constexpr char kAborted[] = "Aborted";

// On a terminal the row is blanked first: it throws away what was still
// queued for it when Ctrl-C came, the carriage return that ended a progress
// line among it, and echoes the key where its cursor stands, whether the
// walk saw the break in time or not.
int32_t PrintResultLine(const char* text) {
  ClearConsoleRow();
  return Printf(kResultLine, text);
}

// Walks the tree below workPath and digests it. Prints nothing but the
// progress lines: what the run ends with is decided by the caller, which
// knows whether the run had a fault.
Outcome DigestTree(char* workPath, ProgressLineFn progress, int tasks, char* digestText) {
  TreeNode* root = NewTreeNode(nullptr, workPath, ST_USERDIR, progress, nullptr);
  if (root == nullptr) return Outcome::Fault;
  BreakFlag breakFlag{0};
  RunFileDigests = StartFileDigests(tasks, &breakFlag);
  ScanDirectory(root, workPath, progress, &breakFlag);
  // Every file is in its node before the tree is folded.
  if (RunFileDigests != nullptr) FinishFileDigests(RunFileDigests);
  RunFileDigests = nullptr;
  if (breakFlag.load(std::memory_order_relaxed) != 0) return Outcome::Aborted;
  if (root->ChildCount < 1) return Outcome::NoFiles;
  root->Digest = HashTree(root);
  if (root->Digest == nullptr) return Outcome::Fault;
  for (uint32_t i = 0; i < kSha256DigestSize; ++i) {
    std::snprintf(digestText + 2 * i, 3, "%02x", root->Digest[i]);
  }
  return Outcome::Digest;
}

// The walk is over, so the working path is this function's to rewrite.
void PrintOutcome(Outcome outcome, char* workPath, const char* digestText) {
  switch (outcome) {
    case Outcome::Digest:
      PrintResultLine(digestText);
      break;
    case Outcome::Aborted:
      PrintAborted();
      break;
    case Outcome::NoFiles:
      // PATH may come from someone else's tree as much as its names do.
      ShowInPlace(workPath, {ConsoleIsUtf8(), ConsoleColumns() != 0});
      Printf("No files found in path %s\n", workPath);
      break;
    case Outcome::Fault:
      break;
  }
}

}  // namespace

int32_t HashPath(const intptr_t* args, int tasks) {
  const char* path = reinterpret_cast<const char*>(args[kArgPath]);
  RunPool = CreatePool(MEMF_PUBLIC | MEMF_CLEAR, kPuddleSize, kThreshSize);
  if (RunPool == nullptr) return ERROR_NO_FREE_STORE;
  ClearRunFault();

  if (path == nullptr || path[0] == '\0') path = kDefaultPath;
  ProgressLineFn progress = args[kArgVerbose] != 0 ? ShowProgressLine : nullptr;
  char workPath[kWorkPathSize];
  char digestText[2 * kSha256DigestSize + 1];
  Outcome outcome = Outcome::Fault;
  size_t length = std::strlen(path);
  if (length < kWorkPathSize) {
    std::memcpy(workPath, path, length + 1);
    outcome = DigestTree(workPath, progress, tasks, digestText);
  } else {
    // Refused rather than cut: a digest of some other directory would answer
    // the wrong question.
    RecordRunFault(ERROR_LINE_TOO_LONG);
  }
  // A fault anywhere in the run is its answer, and stands in place of the
  // line: a digest of a tree that lost parts, or "Aborted" for a walk that
  // ended because the output failed, would mislead. Printing the line may
  // itself fail, so the record is read once more after it.
  if (RunFault() == 0) PrintOutcome(outcome, workPath, digestText);
  int32_t code = RunFault();
  DeletePool(RunPool);
  RunPool = nullptr;
  return code;
}

int32_t PrintAborted() {
  return PrintResultLine(kAborted) < 0 ? ERROR_OUTPUT_FAILED : 0;
}
