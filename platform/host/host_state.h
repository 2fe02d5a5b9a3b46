// What the POSIX layer's parts share: what the start-up learns about the
// process, how host errors become DOS errors, and the layer's own memory.
#ifndef GROVESUM_PLATFORM_HOST_HOST_STATE_H_
#define GROVESUM_PLATFORM_HOST_HOST_STATE_H_

#include <cstddef>
#include <cstdint>

constexpr size_t kHostPathSize = 8192;

struct HostProcess {
  const char* const* Words;  // the command line, without the program name
  size_t WordCount;
  char ProgramDirectory[kHostPathSize];  // what PROGDIR: stands for
  bool ProgramDirectoryKnown;            // false: PROGDIR: names nothing
  bool OutputIsTerminal;                 // standard output
  // How many held directories may keep a descriptor open at once; past it
  // the shallower ones give theirs up, to be reached again when the walk
  // comes back to them. Counts only what the process had not opened yet.
  size_t DirectoryDescriptorBudget;
};

extern HostProcess Host;

// Answers a command line of one word that asks about the command itself
// rather than naming a directory: "--help" or "-h" writes the usage, and
// "--version" the name and version, to standard output. True when it did,
// with the exit status in *status (RETURN_OK, or RETURN_FAIL when the text
// could not be written); false for every other command line, which is the
// command's to parse. The start-up asks this before anything else.
bool AnswerOptionAlone(int argc, char** argv, int* status);

// ---- Errors: the one place where host failures become DOS errors ----

// FailureReason's value for a host error: this added to errno.
constexpr int32_t kHostErrorReason = 1 << 20;

// The DOS error code for an errno value.
int32_t DosErrorFromErrno(int error);

// Sets IoErr to code and returns false, for failure paths. Memory that the
// host cannot give is the run's fault besides, as a pool block that cannot
// be had is: the digest of a tree that lost parts for want of it would be
// wrong. A descriptor that cannot be had is left to the caller, which may
// make room by closing one of its own.
bool HostFail(int32_t code);
bool FailWithErrno(int error);  // HostFail with the errno's DOS code

// The layer's own memory: null, with the failure recorded as above, when
// none is left.
void* HostAllocate(size_t size);
void* HostReallocate(void* block, size_t size);

// ---- Descriptor tables ----
//
// Each task beside the walk opens and closes a descriptor for every file it
// reads; in one table for the process, every open and close of every
// thread takes that table's one lock, which many tasks of small files then
// spend most of their time waiting for. So a task that can have a table of
// its own takes one (TakeOwnDescriptorTable, as it starts), and the
// objects that it uses of the walk's (the lock on the directory that its
// files are entries of) are reached there through a copy of the walk's
// descriptor (CopyOfTheWalksDescriptor).

// A task's own table from now on, where the host allows one and can copy
// the walk's descriptors into it; otherwise the process's, as before.
void TakeOwnDescriptorTable();

// The table this thread's descriptors are in: null for the process's.
const void* ThisDescriptorTable();

// A descriptor in this thread's table for the walk's descriptor fd (a
// directory's, in the process's table): a copy, or where the host refuses
// copies, the same directory opened again through the process's table;
// -1 with errno set.
int CopyOfTheWalksDescriptor(int fd);

// ---- Paths ----

// Maps an AmigaDOS path to the host's: PROGDIR: (any letter case) at the start
// stands for the program's directory, "" for the current directory, and
// every other text is a host path as it stands. False, with IoErr set, when
// the result does not fit size bytes (ERROR_LINE_TOO_LONG) or when the
// program's directory is not known (ERROR_DIR_NOT_FOUND).
bool MapToHostPath(const char* path, char* out, size_t size);

// The directory that holds the program's executable itself, found as the
// shell found the program: through the link procExe (the kernel's link to
// the running executable) when it can be read, else from argv0 when that
// holds a '/', else by looking for argv0 along searchPath (the PATH
// variable, may be null); for the last two every link on the way to the
// file, and the file itself if it is one, is resolved, so that a command
// started through a link names the directory of the file that the link
// leads to. False, with out empty, when none of them tells (the file named
// is not there to be resolved).
bool FindProgramDirectory(const char* procExe, const char* argv0, const char* searchPath, char* out,
                          size_t size);

// Records the break signal for the next CheckSignal; safe in a signal
// handler.
void HostRaiseBreak();

// SetSignal for the break signal, which is the process's: the pending
// break signals as they were.
uint32_t HostBreakSignals(uint32_t newSignals, uint32_t signalSet);

#endif  // GROVESUM_PLATFORM_HOST_HOST_STATE_H_
