#include "front/command_entry.h"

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

int GrovesumMain() {
  Library* dosLibrary = OpenLibrary("dos.library", 37);
  if (dosLibrary == nullptr) return RETURN_FAIL;

  int32_t code;
  auto* control = static_cast<RDArgs*>(AllocDosObject(DOS_RDARGS, nullptr));
  if (control == nullptr) {
    code = ERROR_NO_FREE_STORE;
  } else {
    intptr_t args[kArgCount] = {0, 0};
    RDArgs* parsed = ReadArgs(kArgTemplate, args, control);
    if (parsed != nullptr) {
      code = HashPath(args);
      FreeArgs(parsed);
    } else if (IoErr() == ERROR_BREAK) {
      // Ctrl-C at the prompt after "?": the run ends before it began, as a
      // break during the walk ends it.
      code = PrintAborted();
    } else {
      code = IoErr();
    }
    FreeDosObject(DOS_RDARGS, control);
  }

  if (code != 0) {
    PrintFault(code, "grovesum");
    SetIoErr(code);
  }
  CloseLibrary(dosLibrary);
  return code != 0 ? RETURN_FAIL : RETURN_OK;
}
