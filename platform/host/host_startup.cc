// The C start-up on a POSIX host.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/startup.h"

namespace {

// Enough for a descriptor on every directory level that a 1023-character
// path can hold (512), the standard streams, a file and the moments when a
// directory is reached again, with room for what the process inherited.
constexpr rlim_t kDescriptorsWanted = 600;
constexpr rlim_t kDescriptorsSpared = 16;

void RecordBreak(int /*signal*/) {
  HostRaiseBreak();
}

// Raises the soft limit on open descriptors as far as the walk can use
// them, and sets how many directory levels may keep one; where the limit
// stays low, the deeper levels are reached again from the deepest held one.
void PlanDescriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kDescriptorsWanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kDescriptorsWanted
                          ? kDescriptorsWanted
                          : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? kDescriptorsWanted : limit.rlim_cur;
  Host.DirectoryDescriptorBudget = usable > kDescriptorsSpared ? usable - kDescriptorsSpared : 0;
}

}  // namespace

int CStartup(int argc, char** argv, EntryRoutine entry) {
  // A closed output pipe is a write error for the run to report, not a
  // silent death: for every output, the usage and the version included.
  signal(SIGPIPE, SIG_IGN);

  if (int status; AnswerOptionAlone(argc, argv, &status)) return status;
  Host.Words = argc > 1 ? argv + 1 : nullptr;
  Host.WordCount = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  Host.OutputIsTerminal = isatty(STDOUT_FILENO) == 1;
  Host.ProgramDirectoryKnown =
      FindProgramDirectory("/proc/self/exe", argc > 0 ? argv[0] : nullptr, std::getenv("PATH"),
                           Host.ProgramDirectory, sizeof Host.ProgramDirectory);
  PlanDescriptors();

  // The break is only recorded, to be polled; it never ends the process,
  // and it never fails a call that it interrupts: a write to a blocked pipe
  // or terminal goes on once the reader takes it. Only the wait for the line
  // after "?" lets it in to end the wait (ReadArgs, host_process.cc).
  struct sigaction action = {};
  action.sa_handler = RecordBreak;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  int result = entry();
  ReleaseHostLocks();
  return result;
}
