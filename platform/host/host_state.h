// What the POSIX start-up learns about the process and the host DOS layer
// uses afterwards.
#ifndef GROVESUM_PLATFORM_HOST_HOST_STATE_H_
#define GROVESUM_PLATFORM_HOST_HOST_STATE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct HostProcess {
  const char* const* Words;  // the command line, without the program name
  size_t WordCount;
  char ProgramDirectory[4096];  // what PROGDIR: stands for
  bool OutputIsTerminal;
};

extern HostProcess Host;

// Answers a command line of one word that asks about the command itself
// rather than naming a directory: "--help" or "-h" writes the usage, and
// "--version" the name and version, to standard output. True when it did,
// with the exit status in *status (RETURN_OK, or RETURN_FAIL when the text
// could not be written); false for every other command line, which is the
// command's to parse. The start-up asks this before anything else.
bool AnswerOptionAlone(int argc, char** argv, int* status);

// The DOS error code for an errno value; the one place where host errors are
// translated.
int32_t DosErrorFromErrno(int error);

// Records the translated errno as IoErr and returns false, for failure paths.
bool FailWithErrno(int error);

// Opens a host path with flags (close-on-exec added), retrying interrupted
// calls; -1 with IoErr set on failure.
int OpenHostPath(const char* hostPath, int flags);

// Records the break signal for the next CheckSignal; safe in a signal
// handler.
void HostRaiseBreak();

// Maps an AmigaDOS path to the host's: PROGDIR: (any letter case) at the start
// stands for the program's directory, "" for the current directory, and
// every other text is a host path as it stands. False, with IoErr set to
// ERROR_LINE_TOO_LONG, when the result does not fit size bytes.
bool MapToHostPath(const char* path, char* out, size_t size);

constexpr size_t kHostPathSize = 8192;

// The host path of the locked object.
struct FileLock;
const char* HostLockPath(FileLock* lock);

// The entry type for a st_mode value.
int32_t HostEntryTypeOfMode(mode_t mode);

// Releases what a directory listing holds; null is ignored.
struct ExAllListing;
void FreeListing(ExAllListing* listing);

#endif  // GROVESUM_PLATFORM_HOST_HOST_STATE_H_
