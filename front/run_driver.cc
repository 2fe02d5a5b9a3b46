#include "front/run_driver.h"

#include "digest/sha256.h"
#include "front/digest_text.h"
#include "front/given_rules.h"
#include "front/progress_line.h"
#include "front/shown_text.h"
#include "front/tree_walk.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "tree/directory_scanner.h"
#include "tree/tree_digest.h"
#include "tree/tree_node.h"
#include "tree/walk_options.h"

namespace {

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
Outcome DigestTree(char* workPath, ProgressLineFn progress, int tasks, WalkOptions* options,
                   char* digestText) {
  BreakFlag breakFlag{0};
  TreeNode* root = WalkTree(workPath, progress, tasks, &breakFlag, options);
  if (root == nullptr) return Outcome::Fault;
  if (breakFlag.load(std::memory_order_relaxed) != 0) return Outcome::Aborted;
  if (root->ChildCount < 1) return Outcome::NoFiles;
  root->Digest = HashTree(root);
  if (root->Digest == nullptr) return Outcome::Fault;
  DigestToText(root->Digest, digestText);
  digestText[kDigestTextLength] = '\0';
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

int32_t HashPath(const intptr_t* args, int tasks, const FormOptions* given, FormFault* fault,
                 char* named) {
  const char* path = reinterpret_cast<const char*>(args[kArgPath]);
  if (int32_t code = BeginRun(); code != 0) return code;
  WalkOptions walk = {};
  WalkOptions* options = nullptr;
  if (given != nullptr) {
    ExcludeRules* rules = nullptr;
    if (int32_t code = MakeGivenRules(*given, &rules, fault, named); code != 0) {
      EndRun();
      return code;
    }
    walk.Rules = rules;
    walk.OneFileSystem = given->OneFileSystem;
    options = &walk;
  }
  if (path == nullptr || path[0] == '\0') path = kDefaultPath;
  ProgressLineFn progress = args[kArgVerbose] != 0 ? ShowProgressLine : nullptr;
  char workPath[kWorkPathSize];
  char digestText[kDigestTextLength + 1];
  Outcome outcome = Outcome::Fault;
  if (TakeWorkPath(workPath, path))
    outcome = DigestTree(workPath, progress, tasks, options, digestText);
  // A fault anywhere in the run is its answer, and stands in place of the
  // line: a digest of a tree that lost parts, or "Aborted" for a walk that
  // ended because the output failed, would mislead. Printing the line may
  // itself fail, so the record is read once more after it.
  if (RunFault() == 0) PrintOutcome(outcome, workPath, digestText);
  int32_t code = RunFault();
  EndRun();
  return code;
}

int32_t PrintAborted() {
  return PrintResultLine(kAborted) < 0 ? ERROR_OUTPUT_FAILED : 0;
}
