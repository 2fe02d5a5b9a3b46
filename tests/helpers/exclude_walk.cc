// Walks a directory with the rules of a patterns file, as the command's
// walk does, and writes the paths below the top of the plain files it
// kept, each followed by a NUL, in the tree's order:
//
//   grovesum_exclude_walk --kept PATTERNS_FILE DIRECTORY [JOBS]
//
// JOBS (default 1) is the number of tasks the walk may start beside it.
// A pattern refused ends it with "PATTERNS_FILE:LINE: fault CODE" on
// standard error and 20; a fault of the walk with "fault CODE" and 20.
#include <cstdio>
#include <cstdlib>

#include "front/tree_walk.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/startup.h"
#include "tree/exclude_rules.h"
#include "tree/walk_limits.h"

namespace {

void WriteKept(const TreeNode* directory, size_t offset) {
  for (auto* node = reinterpret_cast<const TreeNode*>(directory->Children.Head);
       node->Succ != nullptr; node = reinterpret_cast<const TreeNode*>(node->Succ)) {
    if (node->Kind == NodeKind::Directory) {
      WriteKept(node, offset);
    } else {
      std::fputs(node->Name + offset, stdout);
      std::fputc('\0', stdout);
    }
  }
}

int Kept(int count, const char* const* operands) {
  if (count < 2 || count > 3) {
    std::fputs("usage: grovesum_exclude_walk --kept PATTERNS_FILE DIRECTORY [JOBS]\n", stderr);
    return 2;
  }
  int jobs = count == 3 ? std::atoi(operands[2]) : 1;
  if (BeginRun() != 0) return 20;
  ExcludeRules* rules = NewExcludeRules();
  FileHandle* file = rules != nullptr ? Open(operands[0], MODE_OLDFILE) : nullptr;
  int32_t line = 0;
  int32_t fault = rules == nullptr  ? ERROR_NO_FREE_STORE
                  : file == nullptr ? IoErr()
                                    : AddExcludeFile(rules, file, &line);
  Close(file);
  if (fault != 0) {
    std::fprintf(stderr, "%s:%d: fault %d\n", operands[0], static_cast<int>(line),
                 static_cast<int>(fault));
    EndRun();
    return 20;
  }
  static char workPath[kWorkPathSize];
  TreeNode* top = nullptr;
  if (TakeWorkPath(workPath, operands[1])) {
    WalkOptions options{};
    options.Rules = rules;
    BreakFlag breakFlag{0};
    top = WalkTree(workPath, nullptr, jobs, &breakFlag, &options);
    if (top != nullptr && RunFault() == 0) WriteKept(top, options.PathOffset);
  }
  int32_t walkFault = top == nullptr && RunFault() == 0 ? ERROR_NO_FREE_STORE : RunFault();
  EndRun();
  if (walkFault != 0) {
    std::fprintf(stderr, "fault %d\n", static_cast<int>(walkFault));
    return 20;
  }
  return std::fflush(stdout) == 0 ? 0 : 20;
}

int NoForm() {
  std::fputs("usage: grovesum_exclude_walk --kept PATTERNS_FILE DIRECTORY [JOBS]\n", stderr);
  return 2;
}

const OptionForm kForms[] = {{"--kept", Kept}};

}  // namespace

int main(int argc, char** argv) {
  return CStartup(argc, argv, NoForm, kForms, 1);
}
