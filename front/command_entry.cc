#include "front/command_entry.h"

#include "front/run_driver.h"
#include "platform/dos.h"
#include "platform/exec.h"

// Read by the platform's version command from the program image, never by
// the program itself.
[[gnu::used]] static const char VersionTag[] = "$VER: grovesum 1.1 [m68k-amigaos] (10.03.2012)";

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
