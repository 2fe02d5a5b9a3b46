#include "front/command_entry.h"

#include "front/digest_tasks.h"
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
int32_t ParseAndRun(int tasks) {
  auto* control = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
  if (control == nullptr) return ERROR_NO_FREE_STORE;
  int32_t code;
  intptr_t args[kArgCount] = {0, 0};
  RDArgs* parsed = ReadArgs(kArgTemplate, args, control);
  if (parsed != nullptr) {
    code = HashPath(args, tasks);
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

}  // namespace

int GrovesumMain() {
  Library* dosLibrary = OpenLibrary("dos.library", 37);
  if (dosLibrary == nullptr) return RETURN_FAIL;

  // A setting that cannot be taken is refused before anything is shown or
  // read: the prompt after "?" would ask for a line that is never run.
  int tasks = 1;
  int32_t code = DigestTasksWanted(&tasks);
  if (code == 0) code = ParseAndRun(tasks);

  if (code != 0) {
    PrintFault(code, "grovesum");
    SetIoErr(code);
  }
  CloseLibrary(dosLibrary);
  return code != 0 ? RETURN_FAIL : RETURN_OK;
}
