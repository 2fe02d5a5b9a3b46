// The C start-up on a POSIX host.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/common/dos_objects.h"
#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/startup.h"

namespace {

// Enough for a descriptor on every directory level that a 1023-character
// path can hold (512), with room for the rest.
constexpr rlim_t kDescriptorsWanted = 600;
// Beside the held directories: the file being read, and a directory's
// parent reached again before the directory is let go.
constexpr size_t kDescriptorsReserved = 2;
// Inherited descriptors are looked for below this number; above it there
// is room enough.
constexpr size_t kDescriptorsLookedAt = 1024;

// How many descriptors below limit the process holds now: the standard
// streams and whatever it inherited. One poll call tells, without /proc.
size_t DescriptorsOpenBelow(rlim_t limit) {
  static pollfd probes[kDescriptorsLookedAt];
  size_t count = limit < kDescriptorsLookedAt ? static_cast<size_t>(limit) : kDescriptorsLookedAt;
  for (size_t fd = 0; fd < count; ++fd) probes[fd] = {static_cast<int>(fd), 0, 0};
  if (poll(probes, count, 0) < 0) return 0;
  size_t open = 0;
  for (size_t fd = 0; fd < count; ++fd) open += (probes[fd].revents & POLLNVAL) == 0;
  return open;
}

void RecordBreak(int /*signal*/) {
  HostRaiseBreak();
}

// Raises the soft limit on open descriptors as far as the walk can use
// them, and sets how many held directories may keep one: what the limit
// leaves once the descriptors the process already holds are counted. Where
// the limit stays low, the shallower levels give theirs up.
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
  rlim_t usable = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kDescriptorsWanted
                      ? kDescriptorsWanted
                      : limit.rlim_cur;
  size_t taken = DescriptorsOpenBelow(limit.rlim_cur) + kDescriptorsReserved;
  Host.DirectoryDescriptorBudget = usable > taken ? static_cast<size_t>(usable) - taken : 0;
}

// Fixes the size from which the C library maps a block of its own, rather
// than carving it from its heap. Left to itself, glibc raises that size to
// that of every mapped block freed, so the next such block comes from the
// heap, whose growth under an address-space limit asks a megabyte more than
// the block (a 4 MiB read buffer that tasks gave back costs the walk
// 5 MiB): the run could fail where the walk alone would not. Fixed, a
// large block given back is its pages returned, and the next costs exactly
// its own. The value is the library's own default: the pool's puddles stay
// in the heap.
void PlanMemory() {
#ifdef M_MMAP_THRESHOLD
  constexpr int kOwnMappingFrom = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
#endif
}

bool FirstWordIs(const char* word, const OptionForm& form) {
  if (form.Match == FormMatch::Word) return std::strcmp(word, form.Option) == 0;
  size_t length = std::strlen(form.Option);
  return std::strncmp(word, form.Option, length) == 0 &&
         (word[length] == '\0' ||
          (word[length] == '=' && form.Match == FormMatch::LeadingOptionWithValue));
}

}  // namespace

int CStartup(int argc, char** argv, EntryRoutine entry) {
  return CStartup(argc, argv, entry, nullptr, 0);
}

int CStartup(int argc, char** argv, EntryRoutine entry, const OptionForm* forms, size_t count) {
  // A closed output pipe is a write error for the run to report, not a
  // silent death: for every output, the usage and the version included.
  signal(SIGPIPE, SIG_IGN);
  PlanMemory();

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

  const OptionForm* form = nullptr;
  for (size_t i = 0; argc > 1 && i < count; ++i) {
    if (FirstWordIs(argv[1], forms[i])) form = &forms[i];
  }
  int result = form == nullptr                  ? entry()
               : form->Match == FormMatch::Word ? form->Routine(argc - 2, argv + 2)
                                                : form->Routine(argc - 1, argv + 1);
  ReleaseKeptObjects();
  return result;
}
