// The C start-up on a POSIX host.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/startup.h"

static void RecordBreak(int /*signal*/) {
  HostRaiseBreak();
}

// The directory that holds the running program, for PROGDIR:.
static void FindProgramDirectory(const char* argv0) {
  char* out = Host.ProgramDirectory;
  size_t size = sizeof Host.ProgramDirectory;
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n > 0) {
    out[n] = '\0';
  } else if (argv0 != nullptr && std::strlen(argv0) < size) {
    std::strcpy(out, argv0);
  } else {
    out[0] = '\0';
  }
  char* slash = std::strrchr(out, '/');
  if (slash == out) {
    out[1] = '\0';
  } else if (slash != nullptr) {
    *slash = '\0';
  } else {
    std::strcpy(out, ".");
  }
}

int CStartup(int argc, char** argv, EntryRoutine entry) {
  if (int status; AnswerOptionAlone(argc, argv, &status)) return status;
  Host.Words = argc > 1 ? argv + 1 : nullptr;
  Host.WordCount = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  Host.OutputIsTerminal = isatty(STDOUT_FILENO) == 1;
  FindProgramDirectory(argc > 0 ? argv[0] : nullptr);

  // The break is only recorded, to be polled; it never ends the process,
  // and it never fails a call that it interrupts: a write to a blocked pipe
  // or terminal goes on once the reader takes it.
  struct sigaction action = {};
  action.sa_handler = RecordBreak;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  // A closed output pipe is a write error for the run to report, not a
  // silent death.
  signal(SIGPIPE, SIG_IGN);

  return entry();
}
