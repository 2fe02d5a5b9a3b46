#include "front/option_forms.h"

#include <cstdint>
#include <cstring>

#include "front/digest_tasks.h"
#include "front/digest_text.h"
#include "front/form_options.h"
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
#include "tree/known_files.h"
#include "tree/tree_digest.h"
#include "tree/walk_options.h"

namespace {

constexpr char kStandardInput[] = "-";
constexpr char kStandardInputName[] = "standard input";

// The most of an operand that a report shows: its end, which names what it
// is, and room for the reason after it.
constexpr size_t kMostShownOperand = 120;

// What a form ends with, when not its answer.
struct FormFault {
  int32_t Code;
  const char* Operand;  // the one it concerns; null for the run's own
  int64_t Line;         // in that operand's listing; 0 for none
};

// One form's run: the pool and the tasks, and what the operands became.
struct FormRun {
  int Tasks;
  BreakFlag Break;
  FormFault Fault;
  char WorkPath[kWorkPathSize];
};

void Report(const FormFault& fault) {
  char header[sizeof "grovesum: ..." + kMostShownOperand + 24] = "grovesum";
  if (fault.Operand != nullptr) {
    const char* name =
        std::strcmp(fault.Operand, kStandardInput) == 0 ? kStandardInputName : fault.Operand;
    size_t length = std::strlen(name);
    size_t n = std::strlen(header);
    std::memcpy(header + n, ": ", 2);
    n += 2;
    if (length > kMostShownOperand) {
      std::memcpy(header + n, "...", 3);
      n += 3;
      name += length - (kMostShownOperand - 3);
      length = kMostShownOperand - 3;
    }
    char* shown = header + n;
    std::memcpy(shown, name, length);
    n += length;
    if (fault.Line != 0) {
      header[n++] = ':';
      n += CountToText(fault.Line, header + n);
    }
    header[n] = '\0';
    // The operand may come from someone else's tree as much as its names do.
    ShowInPlace(shown, {ConsoleIsUtf8(), ErrorConsoleColumns() != 0});
  }
  PrintFault(fault.Code, header);
  SetIoErr(fault.Code);
}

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
  *tree = {top, RelativePathOffset(top->Name), false,
           options != nullptr && options->OneFileSystem};
  return true;
}

bool ReadOperand(FormRun* run, const char* operand, const char* label, FileHandle* file,
                 WholeTree* tree, KnownFiles** known) {
  int64_t line = 0;
  bool filesOnly = false;
  BeginListingStatus(label);
  TreeNode* top = ReadListing(file, &run->Break, &line, &filesOnly, known);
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
// whose status it gives in *known where known is not null.
bool TakeOperandAs(FormRun* run, const char* operand, OperandIs is, const char* label,
                   WalkOptions* options, WholeTree* tree, KnownFiles** known) {
  if (is == OperandIs::Directory) return WalkOperand(run, operand, label, options, tree);
  if (std::strcmp(operand, kStandardInput) == 0) {
    return ReadOperand(run, operand, label, nullptr, tree, known);
  }
  FileHandle* file = Open(operand, MODE_OLDFILE);
  if (file == nullptr) return Failed(run, IoErr(), operand);
  bool taken = ReadOperand(run, operand, label, file, tree, known);
  Close(file);
  return taken;
}

bool TakeOperand(FormRun* run, const char* operand, const char* label, bool listings,
                 WalkOptions* options, WholeTree* tree) {
  OperandIs is;
  return LookAtOperand(run, operand, listings, &is) &&
         TakeOperandAs(run, operand, is, label, options, tree, nullptr);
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
  } else {
    answer = body(&run, options);
    SayWhatWasTaken(Conclude(&run) == 0);
    EndRun();
  }
  if (run.Fault.Code != 0) {
    EndStatus();
    Report(run.Fault);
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
      if (!TakeOperandAs(run, options.Since, is, "OLD: ", nullptr, &old, &known)) {
        return RETURN_OK;
      }
      walk.Known = known;
    }
    WholeTree tree;
    if (TakeOperand(run, path, "", false, &walk, &tree))
      WriteListing(tree, walk.Began, &run->Break);
    return RETURN_OK;
  });
}

// --diff --quick: the listing operands read first, then a directory walked
// with the files of the listing against it. Two directories give nothing
// to trust.
bool TakeQuickOperands(FormRun* run, const FormOptions& options, WholeTree* trees) {
  static constexpr const char* kLabels[] = {"A: ", "B: "};
  OperandIs is[2];
  for (int i = 0; i < 2; ++i) {
    if (!LookAtOperand(run, options.Operands[i], true, &is[i])) return false;
  }
  if (is[0] == OperandIs::Directory && is[1] == OperandIs::Directory) {
    return Failed(run, ERROR_QUICK_WITHOUT_LISTING, nullptr);
  }
  WalkOptions walk = {};
  walk.OneFileSystem = options.OneFileSystem;
  for (int i = 0; i < 2; ++i) {
    if (is[i] != OperandIs::Text) continue;
    KnownFiles* known = nullptr;
    if (!TakeOperandAs(run, options.Operands[i], is[i], kLabels[i], nullptr, &trees[i], &known)) {
      return false;
    }
    if (walk.Known == nullptr) walk.Known = known;
  }
  for (int i = 0; i < 2; ++i) {
    if (is[i] != OperandIs::Directory) continue;
    if (!TakeOperandAs(run, options.Operands[i], is[i], kLabels[i], &walk, &trees[i], nullptr)) {
      return false;
    }
  }
  return true;
}

int GrovesumDiffForm(int count, const char* const* words) {
  return RunForm(FormKind::Diff, count, words, 2, 2, [&](FormRun* run, const FormOptions& options) {
    WholeTree trees[2];
    // Without -x the walks are the plain command's, call for call.
    WalkOptions walks[2] = {};
    bool staying = options.OneFileSystem;
    walks[0].OneFileSystem = walks[1].OneFileSystem = staying;
    if (options.Quick) {
      if (!TakeQuickOperands(run, options, trees)) return RETURN_FAIL;
    } else if (!TakeOperand(run, options.Operands[0], "A: ", true, staying ? &walks[0] : nullptr,
                            &trees[0]) ||
               !TakeOperand(run, options.Operands[1], "B: ", true, staying ? &walks[1] : nullptr,
                            &trees[1])) {
      return RETURN_FAIL;
    }
    // As diff -r answers: different exactly where a line says how.
    return WriteDifferences(trees[0], trees[1], options.Output, &run->Break) ? kTreesDiffer
                                                                             : RETURN_OK;
  });
}
