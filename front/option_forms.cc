#include "front/option_forms.h"

#include <cstdint>
#include <cstring>

#include "front/digest_tasks.h"
#include "front/digest_text.h"
#include "front/fault_report.h"
#include "front/form_options.h"
#include "front/given_rules.h"
#include "front/listing_reader.h"
#include "front/shown_text.h"
#include "front/status_line.h"
#include "front/tree_diff.h"
#include "front/tree_listing.h"
#include "front/tree_walk.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "platform/run_fault.h"
#include "tree/directory_scanner.h"
#include "tree/exclude_rules.h"
#include "tree/known_files.h"
#include "tree/tree_digest.h"
#include "tree/walk_options.h"

namespace {

// One form's run: the pool and the tasks, and what the operands became.
struct FormRun {
  int Tasks;
  BreakFlag Break;
  FormFault Fault;
  char WorkPath[kWorkPathSize];
  // The entries the command line leaves out; null: none.
  ExcludeRules* Rules;
  // What a rule's fault names: the option and its value.
  char RuleNamed[kRuleNamedSize];
};

bool Failed(FormRun* run, int32_t code, const char* operand, int64_t line = 0) {
  if (run->Fault.Code == 0) run->Fault = {code, operand, line};
  return false;
}

// The tree below the directory operand, walked and folded as the plain
// command folds it, with options (null: none).
bool WalkOperand(FormRun* run, const char* operand, const char* label, WalkOptions* options,
                 WholeTree* tree) {
  if (!TakeWorkPath(run->WorkPath, operand)) return false;
  ProgressLineFn progress = BeginWalkStatus(label, options != nullptr && options->Known != nullptr);
  TreeNode* top = WalkTree(run->WorkPath, progress, run->Tasks, &run->Break, options);
  EndStatus();
  if (top == nullptr || RunFault() != 0 || run->Break.load(std::memory_order_relaxed) != 0) {
    return false;
  }
  if (top->ChildCount > 0) {
    top->Digest = HashTree(top);
    if (top->Digest == nullptr) return false;
  }
  *tree = {top, RelativePathOffset(top->Name), false, options != nullptr && options->OneFileSystem};
  return true;
}

bool ReadOperand(FormRun* run, const char* operand, const char* label, FileHandle* file,
                 WholeTree* tree, KnownFiles** known, ExcludeRules** rules) {
  int64_t line = 0;
  bool filesOnly = false;
  BeginListingStatus(label);
  TreeNode* top = ReadListing(file, &run->Break, &line, &filesOnly, known, rules);
  EndStatus();
  // What is wrong with the listing is told with its name; a lack of memory
  // is the run's.
  if (top == nullptr && RunFault() != 0 && RunFault() != ERROR_NO_FREE_STORE) {
    return Failed(run, RunFault(), operand, line);
  }
  if (top == nullptr) return false;
  *tree = {top, 0, filesOnly, false};
  return true;
}

// What an operand is, as TakeOperand takes it.
enum class OperandIs : uint8_t { Directory, Text };

// What operand is: a directory, or (where listings is set) a plain file, or
// "-" for standard input, to be read as a listing or a checksum file.
// Nothing is reached for the operand before this asks; a plain file is
// read through the links the user's path holds, as a directory is walked.
bool LookAtOperand(FormRun* run, const char* operand, bool listings, OperandIs* is) {
  *is = OperandIs::Text;
  if (listings && std::strcmp(operand, kStandardInput) == 0) return true;
  FileLock* lock = Lock(operand, SHARED_LOCK);
  if (lock == nullptr) return Failed(run, IoErr(), operand);
  FileInfoBlock info;
  bool examined = Examine(lock, &info);
  int32_t code = IoErr();
  UnLock(lock);
  if (!examined) return Failed(run, code, operand);
  if (info.fib_DirEntryType == ST_USERDIR) {
    *is = OperandIs::Directory;
    return true;
  }
  if (!listings || info.fib_DirEntryType != ST_FILE) {
    return Failed(run, ERROR_OBJECT_WRONG_TYPE, operand);
  }
  return true;
}

// The tree that operand names, as LookAtOperand found it: a directory,
// walked with options; a listing or a checksum file, read, with the files
// whose status it gives in *known where known is not null, and the rules
// its walk left entries out by in *rules (null: none).
bool TakeOperandAs(FormRun* run, const char* operand, OperandIs is, const char* label,
                   WalkOptions* options, WholeTree* tree, KnownFiles** known,
                   ExcludeRules** rules) {
  *rules = nullptr;
  if (is == OperandIs::Directory) return WalkOperand(run, operand, label, options, tree);
  if (std::strcmp(operand, kStandardInput) == 0) {
    return ReadOperand(run, operand, label, nullptr, tree, known, rules);
  }
  FileHandle* file = Open(operand, MODE_OLDFILE);
  if (file == nullptr) return Failed(run, IoErr(), operand);
  bool taken = ReadOperand(run, operand, label, file, tree, known, rules);
  Close(file);
  return taken;
}

bool TakeOperand(FormRun* run, const char* operand, const char* label, bool listings,
                 WalkOptions* options, WholeTree* tree) {
  OperandIs is;
  ExcludeRules* rules;
  return LookAtOperand(run, operand, listings, &is) &&
         TakeOperandAs(run, operand, is, label, options, tree, nullptr, &rules);
}

// What a form that has run ends with: its own fault, or the run's, or the
// break; the code, or 0.
int32_t Conclude(FormRun* run) {
  if (run->Fault.Code == 0 && RunFault() != 0) run->Fault.Code = RunFault();
  if (run->Fault.Code == 0 && run->Break.load(std::memory_order_relaxed) != 0) {
    run->Fault.Code = ERROR_BREAK;
  }
  return run->Fault.Code;
}

// Why the operands cannot be what the user meant, before anything is
// reached: one that is empty, which would name the program's directory or
// the current one as if it were given; standard input twice, which is read
// only once. The fault, with the operand named, or false.
bool OperandsRefused(int count, const char* const* operands, FormFault* fault) {
  static constexpr const char* kNames[] = {"A", "B"};
  for (int i = 0; i < count; ++i) {
    if (operands[i][0] == '\0') {
      // An empty text shows nothing; which operand it is does.
      *fault = {ERROR_EMPTY_OPERAND, count == 1 ? "PATH" : kNames[i], 0};
      return true;
    }
  }
  if (count == 2 && std::strcmp(operands[0], kStandardInput) == 0 &&
      std::strcmp(operands[1], kStandardInput) == 0) {
    *fault = {ERROR_INPUT_TWICE, kStandardInput, 0};
    return true;
  }
  return false;
}

// Runs body on a begun run of the form, whose words are sorted into its
// options and operands (front/form_options.h), the operand count checked
// against fewest and most and the operands as OperandsRefused checks them,
// all before anything is reached; and reports what it ends with. Returns
// the exit status: body's answer, or RETURN_FAIL.
template <typename Body>
int RunForm(FormKind kind, int count, const char* const* words, int fewest, int most, Body body) {
  Library* dosLibrary = OpenLibrary("dos.library", 37);
  if (dosLibrary == nullptr) return RETURN_FAIL;
  FormRun run = {};
  FormOptions options;
  int answer = RETURN_OK;
  if (int32_t refused = ParseFormOptions(kind, count, words, &options); refused != 0) {
    run.Fault = {refused, options.Refused, 0};
  } else if (options.OperandCount < fewest) {
    run.Fault.Code = ERROR_REQUIRED_ARG_MISSING;
  } else if (options.OperandCount > most) {
    run.Fault.Code = ERROR_TOO_MANY_ARGS;
  } else if (OperandsRefused(options.OperandCount, options.Operands, &run.Fault)) {
    // Reported as it stands.
  } else if (int32_t jobs = DigestTasksWanted(&run.Tasks); jobs != 0) {
    // As for the plain command: refused before anything is reached.
    run.Fault.Code = jobs;
  } else if (int32_t pool = BeginRun(); pool != 0) {
    run.Fault.Code = pool;
  } else if (MakeGivenRules(options, &run.Rules, &run.Fault, run.RuleNamed) != 0) {
    EndRun();
  } else {
    answer = body(&run, options);
    SayWhatWasTaken(Conclude(&run) == 0);
    EndRun();
  }
  if (run.Fault.Code != 0) {
    EndStatus();
    ReportFault(run.Fault);
    answer = RETURN_FAIL;
  }
  CloseLibrary(dosLibrary);
  return answer;
}

}  // namespace

int GrovesumListForm(int count, const char* const* words) {
  return RunForm(FormKind::List, count, words, 0, 1, [&](FormRun* run, const FormOptions& options) {
    const char* path = options.OperandCount == 1 ? options.Operands[0] : kDefaultPath;
    WalkOptions walk = {};
    walk.KeepStatus = true;
    walk.OneFileSystem = options.OneFileSystem;
    ExcludeRules* rules = run->Rules;
    if (options.Since != nullptr) {
      // The earlier listing first: its files unchanged since are not read.
      OperandIs is;
      WholeTree old;
      KnownFiles* known = nullptr;
      if (!LookAtOperand(run, options.Since, true, &is)) return RETURN_OK;
      if (is != OperandIs::Text) {
        Failed(run, ERROR_OBJECT_WRONG_TYPE, options.Since);
        return RETURN_OK;
      }
      ExcludeRules* oldRules;
      if (!TakeOperandAs(run, options.Since, is, "OLD: ", nullptr, &old, &known, &oldRules)) {
        return RETURN_OK;
      }
      // The new listing is of the walk that the old one was of.
      if (oldRules != nullptr && rules != nullptr) {
        Failed(run, ERROR_RULES_GIVEN_TWICE, options.Since);
        return RETURN_OK;
      }
      if (oldRules != nullptr) rules = oldRules;
      walk.Known = known;
    }
    walk.Rules = rules;
    WholeTree tree;
    if (TakeOperand(run, path, "", false, &walk, &tree)) {
      WriteListing(tree, walk.Began, rules, &run->Break,
                   options.Output == OutputForm::Zero ? LineEnding::Nul : LineEnding::Feed);
    }
    return RETURN_OK;
  });
}

// The rules that the walks of --diff's directories take: a listing's, so
// that a tree is compared with it like with like, or else those given.
// False on a mix: rules given where a listing holds its own, two listings
// with different rules (a checksum file holds none), or rules given where
// no tree is walked.
bool RulesOfTheWalks(FormRun* run, const FormOptions& options, const OperandIs* is,
                     ExcludeRules* const* held, const ExcludeRules** rules) {
  *rules = run->Rules;
  bool walked = is[0] == OperandIs::Directory || is[1] == OperandIs::Directory;
  if (!walked && !SameExcludeRules(held[0], held[1])) {
    return Failed(run, ERROR_RULES_DIFFER, nullptr);
  }
  for (int i = 0; i < 2; ++i) {
    if (held[i] == nullptr) continue;
    if (run->Rules != nullptr) return Failed(run, ERROR_RULES_GIVEN_TWICE, options.Operands[i]);
    *rules = held[i];
  }
  if (!walked && run->Rules != nullptr) {
    return Failed(run, ERROR_OPTION_OF_NO_USE,
                  options.Excludes != 0 ? "--exclude" : "--exclude-from");
  }
  return true;
}

// --diff's operands: those to be read first, for the rules they hold and,
// with --quick, the files they give to trust; then each directory walked
// with those rules and files. --quick of two directories gives nothing to
// trust.
bool TakeDiffOperands(FormRun* run, const FormOptions& options, WholeTree* trees) {
  static constexpr const char* kLabels[] = {"A: ", "B: "};
  OperandIs is[2];
  for (int i = 0; i < 2; ++i) {
    if (!LookAtOperand(run, options.Operands[i], true, &is[i])) return false;
  }
  if (options.Quick && is[0] == OperandIs::Directory && is[1] == OperandIs::Directory) {
    return Failed(run, ERROR_QUICK_WITHOUT_LISTING, nullptr);
  }
  WalkOptions walk = {};
  walk.OneFileSystem = options.OneFileSystem;
  ExcludeRules* held[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (is[i] != OperandIs::Text) continue;
    KnownFiles* known = nullptr;
    if (!TakeOperandAs(run, options.Operands[i], is[i], kLabels[i], nullptr, &trees[i],
                       options.Quick ? &known : nullptr, &held[i])) {
      return false;
    }
    if (walk.Known == nullptr) walk.Known = known;
  }
  if (!RulesOfTheWalks(run, options, is, held, &walk.Rules)) return false;
  // Without any, the walk is the plain command's.
  bool asked = options.Quick || walk.Rules != nullptr || walk.OneFileSystem;
  WalkOptions* given = asked ? &walk : nullptr;
  for (int i = 0; i < 2; ++i) {
    if (is[i] != OperandIs::Directory) continue;
    ExcludeRules* none;
    if (!TakeOperandAs(run, options.Operands[i], is[i], kLabels[i], given, &trees[i], nullptr,
                       &none)) {
      return false;
    }
  }
  return true;
}

int GrovesumDiffForm(int count, const char* const* words) {
  return RunForm(FormKind::Diff, count, words, 2, 2, [&](FormRun* run, const FormOptions& options) {
    WholeTree trees[2];
    if (!TakeDiffOperands(run, options, trees)) return RETURN_FAIL;
    // As diff -r answers: different exactly where a line says how.
    return WriteDifferences(trees[0], trees[1], options.Output, &run->Break) ? kTreesDiffer
                                                                             : RETURN_OK;
  });
}
