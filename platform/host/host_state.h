// What the POSIX layer's parts share: what the start-up learns about the
// process, how host errors become DOS errors, and the shape of a lock.
#ifndef GROVESUM_PLATFORM_HOST_HOST_STATE_H_
#define GROVESUM_PLATFORM_HOST_HOST_STATE_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr size_t kHostPathSize = 8192;

struct HostProcess {
  const char* const* Words;  // the command line, without the program name
  size_t WordCount;
  char ProgramDirectory[kHostPathSize];  // what PROGDIR: stands for
  bool ProgramDirectoryKnown;            // false: PROGDIR: names nothing
  bool OutputIsTerminal;                 // standard output
  // How many directory levels may each keep a descriptor open; deeper
  // levels are reached again from the deepest one that has one.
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

// The DOS error code for an errno value.
int32_t DosErrorFromErrno(int error);

// Sets IoErr to code and returns false, for failure paths. Memory, or a
// descriptor, that the host cannot give is the run's fault besides, as a
// pool block that cannot be had is: the digest of a tree that lost parts
// for want of it would be wrong.
bool HostFail(int32_t code);
bool FailWithErrno(int error);  // HostFail with the errno's DOS code

// openat, with an interrupted call made again; -1 with errno set, which the
// caller translates.
int HostOpenAt(int directory, const char* name, int flags);

// The layer's own memory: null, with the failure recorded as above, when
// none is left.
void* HostAllocate(size_t size);
void* HostReallocate(void* block, size_t size);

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

// ---- Locks ----

// A lock is an open descriptor on its object wherever it can be, so that
// the walk reaches each entry relative to its directory and never through
// a link: a lock on a path of the user's follows links as the user meant,
// a lock on an entry of a directory the walk holds does not.
struct FileLock {
  int Fd;       // -1 for a lock kept by its status alone
  DIR* Stream;  // once the directory is listed: the stream, which owns Fd
  struct stat Status;
  FileLock* Parent;  // the held directory it was reached through; null for a user's path
  FileLock* Below;   // on the stack of held directories: the one held before it
  bool Held;         // a directory on that stack
  bool AtimeFree;    // its entries are opened without touching their access times
  const char* Name;  // its own name inside Path, for an entry; Path itself otherwise
  size_t PathLength;
  // The caller's path (for an entry that is no directory, only its name), in
  // the same allocation, right after the record.
  char* Path;
};

// The held directory that path names an entry of, with the entry's name
// inside path; null when path is no such entry (then it is a user's path).
FileLock* HeldDirectoryOf(const char* path, const char** name);

// Opens the entry name of the held directory for reading, without
// following a link or blocking; -1 with IoErr set.
int OpenEntryForReading(FileLock* directory, const char* name);

// The descriptor of the plain file whose lock, on the entry name of the held
// directory, was the last one released, when no other lock came between; -1
// otherwise (and for a null directory). Either way no released lock is kept
// after it.
int TakeParkedFile(FileLock* directory, const char* name);

// Closes what the locks keep after they are released; for the end of the
// process.
void ReleaseHostLocks();

// For a directory lock that keeps no descriptor of its own: a new one on
// its directory, reached again from the nearest held directory that keeps
// one (by its path, for a user's path), and checked to be the same
// directory. The caller closes it. -1 with IoErr set when it cannot be had.
int ReopenLockedDirectory(FileLock* lock);

// The entry type for a st_mode value.
int32_t HostEntryTypeOfMode(mode_t mode);

// Releases what a directory listing holds; null is ignored.
struct ExAllListing;
void FreeListing(ExAllListing* listing);

// Records the break signal for the next CheckSignal; safe in a signal
// handler.
void HostRaiseBreak();

#endif  // GROVESUM_PLATFORM_HOST_HOST_STATE_H_
