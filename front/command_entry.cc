#include "front/command_entry.h"

#include "front/digest_tasks.h"
#include "front/fault_report.h"
#include "front/form_options.h"
#include "front/given_rules.h"
#include "front/run_driver.h"
#include "platform/dos.h"
#include "platform/exec.h"

#ifndef GROVESUM_VERSION
#error "GROVESUM_VERSION, the project's version, comes from the build"
#endif

// Read by the platform's version command from the program image, never by
// the program itself.
[[gnu::used]] static const char VersionTag[] =
    "$VER: grovesum " GROVESUM_VERSION " [m68k-amigaos] (10.03.2012)";

namespace {

// Parses the command line and runs the command it gives with tasks tasks
// digesting files; the DOS error code of a fault, or 0.
int32_t ParseAndRun(int tasks, const FormOptions* given, FormFault* fault, char* named) {
  auto* control = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
  if (control == nullptr) return ERROR_NO_FREE_STORE;
  int32_t code;
  intptr_t args[kArgCount] = {0, 0};
  RDArgs* parsed = ReadArgs(kArgTemplate, args, control);
  if (parsed != nullptr) {
    code = given == nullptr ? HashPath(args, tasks) : HashPath(args, tasks, given, fault, named);
    FreeArgs(parsed);
  } else if (IoErr() == ERROR_BREAK) {
    // Ctrl-C at the prompt after "?": the run ends before it began, as a
    // break during the walk ends it.
    code = PrintAborted();
  } else {
    code = IoErr();
  }
  FreeDosObject(DOS_RDARGS, control);
  return code;
}

// The command, with the options that came before the template's words
// (null: none, as it always was).
int RunCommand(const FormOptions* given) {
  Library* dosLibrary = OpenLibrary("dos.library", 37);
  if (dosLibrary == nullptr) return RETURN_FAIL;

  // A setting that cannot be taken is refused before anything is shown or
  // read: the prompt after "?" would ask for a line that is never run.
  int tasks = 1;
  int32_t code = DigestTasksWanted(&tasks);
  FormFault fault = {};
  char named[kRuleNamedSize];
  if (code == 0) code = ParseAndRun(tasks, given, &fault, named);

  if (code != 0 && fault.Operand != nullptr) {
    ReportFault(fault);
  } else if (code != 0) {
    PrintFault(code, "grovesum");
    SetIoErr(code);
  }
  CloseLibrary(dosLibrary);
  return code != 0 ? RETURN_FAIL : RETURN_OK;
}

}  // namespace

int GrovesumMain() {
  return RunCommand(nullptr);
}

int GrovesumPlainForm(int count, const char* const* words) {
  FormOptions options;
  if (int32_t refused = ParseFormOptions(FormKind::Plain, count, words, &options); refused != 0) {
    if (Library* dosLibrary = OpenLibrary("dos.library", 37); dosLibrary != nullptr) {
      ReportFault({refused, options.Refused, 0});
      CloseLibrary(dosLibrary);
    }
    return RETURN_FAIL;
  }
  SkipArgWords(static_cast<size_t>(options.Taken));
  return RunCommand(&options);
}
