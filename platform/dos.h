// DOS services: the command line (ReadArgs), variables (GetVar), the
// console and fault reports, locks, file information, directory listing,
// file reading and status, the locks that tasks of a run share (DupLock,
// CurrentDir) and the objects kept free for them (ReserveObjects), path
// joining and splitting, and the break signal.
//
// Each task of a run has its own IoErr, held directories and current
// directory, as each Amiga process has its own. The console, the command
// line and the variables are the walk's: only the task that runs the
// command writes and reads them. A task beside the walk makes the object
// calls on the entries of a directory lent to it with CurrentDir, reads and
// closes its files, and looks at the break with SetSignal.
//
// Paths are 8-bit NUL-terminated strings in AmigaDOS syntax: an optional
// volume name ending in ':', then components separated by '/'. Which names
// count as volumes is the platform's business (VolumePrefixLength); every
// other ':' is an ordinary character of a name.
//
// Failures are reported by a null or false result; the reason is then left
// for IoErr(). Nothing here throws.
#ifndef GROVESUM_PLATFORM_DOS_H_
#define GROVESUM_PLATFORM_DOS_H_

#include <cstddef>
#include <cstdint>

// Return codes of a command.
constexpr int RETURN_OK = 0;
constexpr int RETURN_FAIL = 20;

// DOS error codes, in the numbering of IoErr.
constexpr int32_t ERROR_NO_FREE_STORE = 103;
constexpr int32_t ERROR_BAD_TEMPLATE = 114;
constexpr int32_t ERROR_BAD_NUMBER = 115;
constexpr int32_t ERROR_REQUIRED_ARG_MISSING = 116;
constexpr int32_t ERROR_KEY_NEEDS_ARG = 117;
constexpr int32_t ERROR_TOO_MANY_ARGS = 118;
constexpr int32_t ERROR_UNMATCHED_QUOTES = 119;
constexpr int32_t ERROR_LINE_TOO_LONG = 120;
constexpr int32_t ERROR_OBJECT_IN_USE = 202;
constexpr int32_t ERROR_DIR_NOT_FOUND = 204;
constexpr int32_t ERROR_OBJECT_NOT_FOUND = 205;
constexpr int32_t ERROR_ACTION_NOT_KNOWN = 209;
constexpr int32_t ERROR_INVALID_COMPONENT_NAME = 210;
constexpr int32_t ERROR_INVALID_LOCK = 211;
constexpr int32_t ERROR_OBJECT_WRONG_TYPE = 212;
constexpr int32_t ERROR_SEEK_ERROR = 219;
constexpr int32_t ERROR_READ_PROTECTED = 224;
constexpr int32_t ERROR_NO_MORE_ENTRIES = 232;
constexpr int32_t ERROR_IS_SOFT_LINK = 233;
constexpr int32_t ERROR_BUFFER_OVERFLOW = 303;
// The break signal (Ctrl-C) arrived: ReadArgs gives it for a break at the
// prompt after "?".
constexpr int32_t ERROR_BREAK = 304;
// The host's own: standard output could not be written (a closed pipe, a
// full disk). AmigaDOS has no number for it.
constexpr int32_t ERROR_OUTPUT_FAILED = 1000;
// The host's own: the argument line typed after "?" holds a NUL byte, which
// no argument can hold.
constexpr int32_t ERROR_NUL_IN_LINE = 1001;
// The host's own: standard input ended, or could not be read, before the
// first character of the argument line after "?" (Ctrl-D, an empty file, a
// closed descriptor). Without a line there is nothing to run; an empty line
// would stand for PROGDIR:.
constexpr int32_t ERROR_INPUT_ENDED = 1002;
// The host's own: a directory that was being read could not be reached
// again as the very directory it was (moved away, replaced, or a link now),
// where descriptors are too few to keep every level open.
constexpr int32_t ERROR_DIRECTORY_CHANGED = 1010;
// The host's own: the process may open no more files.
constexpr int32_t ERROR_NO_FREE_DESCRIPTORS = 1011;
// The host's own: a directory could not be lent to a task beside the walk
// (the host refused to copy its descriptor, and to open it again).
constexpr int32_t ERROR_DIRECTORY_NOT_LENT = 1013;
// The host's own: why an entry was left out of the digest, for
// ReportLeftOut: a file whose size or dates changed between its
// examination and the end of its reading, or that is no longer the kind of
// entry it was listed as...
constexpr int32_t ERROR_FILE_CHANGED = 1014;
// ... and a directory whose dates changed while it was read.
constexpr int32_t ERROR_DIRECTORY_CHANGED_AS_READ = 1015;
// The host's own: GROVESUM_JOBS holds no whole number from 1 to 64.
constexpr int32_t ERROR_BAD_JOBS = 1012;
// The host's own: a listing read back is not as grovesum --list writes one,
// and nothing is compared. The report names the line: one that is no
// listing line (a tag, a digest or an escape that is not one)...
constexpr int32_t ERROR_LISTING_LINE = 1020;
// ... a path that would leave the tree (a leading '/', an empty, "." or
// ".." component)...
constexpr int32_t ERROR_LISTING_PATH = 1021;
// ... an entry out of the tree's order, repeated, below no directory listed
// before it, or after the tree's line...
constexpr int32_t ERROR_LISTING_ORDER = 1022;
// ... a NUL byte, which no name holds...
constexpr int32_t ERROR_LISTING_NUL = 1023;
// ... the end of the listing before the line that ends it...
constexpr int32_t ERROR_LISTING_ENDED = 1024;
// ... or a directory's (or the tree's) digest that its entries do not fold
// to. A path longer than a path may be is ERROR_LINE_TOO_LONG.
constexpr int32_t ERROR_LISTING_DIGEST = 1025;
// ... an entry below a directory in a listing that has no #dir line at all...
constexpr int32_t ERROR_LISTING_NO_DIRECTORY = 1026;
// ... a blank line, in a listing or a checksum file.
constexpr int32_t ERROR_BLANK_LINE = 1027;
// The host's own: a checksum file (coreutils' format) read back holds a line
// that is none of its forms for SHA-256 (a digest that is no 64 hexadecimal
// digits, an escape that is none)...
constexpr int32_t ERROR_CHECKSUM_LINE = 1028;
// ... or names a path twice, or as a file and as a directory.
constexpr int32_t ERROR_CHECKSUM_REPEATED = 1029;
// The host's own: an operand that is empty, which names nothing.
constexpr int32_t ERROR_EMPTY_OPERAND = 1030;
// The host's own: standard input given as both operands of --diff.
constexpr int32_t ERROR_INPUT_TWICE = 1031;
// The host's own: a word of a form's command line that begins with '-' and
// is none of the options of any form...
constexpr int32_t ERROR_UNKNOWN_OPTION = 1032;
// ... an option of another form than the one given...
constexpr int32_t ERROR_OPTION_OF_NO_USE = 1033;
// ... an option given twice...
constexpr int32_t ERROR_OPTION_TWICE = 1034;
// ... or one without the value that must follow it.
constexpr int32_t ERROR_OPTION_VALUE_MISSING = 1035;
// The host's own: a listing of a later form than this build reads (its
// first line says which), refused rather than misread...
constexpr int32_t ERROR_LISTING_LATER_FORM = 1036;
// ... or a listing's line of its form, its beginning, a rule or a file's
// status out of its place: the form's not first, the beginning's not second
// or repeated, a rule not among the lines right after it, a status not
// just before a line of a file read, or any of them in a listing of the
// first form.
constexpr int32_t ERROR_LISTING_STATUS_PLACE = 1037;
// The host's own: --diff --quick of two directories, where no listing
// gives anything to trust.
constexpr int32_t ERROR_QUICK_WITHOUT_LISTING = 1038;
// The host's own: two forms of output for one run (-z and --json).
constexpr int32_t ERROR_OUTPUT_FORMS_TOGETHER = 1039;
// The host's own: a pattern of the entries to leave out that could never
// match, or that gitignore would refuse; the report names the pattern. An
// unterminated '['...
constexpr int32_t ERROR_PATTERN_OPEN_CLASS = 1040;
// ... a [:name:] in a set that is no class of characters...
constexpr int32_t ERROR_PATTERN_CLASS_NAME = 1041;
// ... a '\' at its end, which escapes nothing...
constexpr int32_t ERROR_PATTERN_BACKSLASH = 1042;
// ... nothing to match but a '!' or a '/', or an empty name: a '/' at an end
// of the path it names or two together...
constexpr int32_t ERROR_PATTERN_EMPTY_NAME = 1043;
// ... or a NUL byte, which no name holds.
constexpr int32_t ERROR_PATTERN_NUL = 1044;
// The host's own: in a listing of NUL-ended lines (-z), a line that a line
// feed spoils outside its path, as a line feed ends a line of the other
// form; the report names the line. (A NUL in a listing of line-feed-ended
// lines is ERROR_LISTING_NUL.)
constexpr int32_t ERROR_LISTING_LINE_FEED = 1050;
// The host's own: rules given on the command line where a listing holds
// its own, which would be a mix of the two...
constexpr int32_t ERROR_RULES_GIVEN_TWICE = 1051;
// ... or two listings whose rules differ, which compare unlike with unlike.
constexpr int32_t ERROR_RULES_DIFFER = 1052;

// Entry types, as ed_Type and fib_DirEntryType give them.
constexpr int32_t ST_USERDIR = 2;
constexpr int32_t ST_SOFTLINK = 3;
constexpr int32_t ST_FILE = -3;
constexpr int32_t ST_PIPEFILE = -5;  // a FIFO
constexpr int32_t ST_SPECIAL = -6;   // a device, a socket or any other kind

// Lock and open modes.
constexpr int32_t SHARED_LOCK = -2;
constexpr int32_t MODE_OLDFILE = 1005;

// AllocDosObject types.
constexpr uint32_t DOS_EXALLCONTROL = 1;
constexpr uint32_t DOS_RDARGS = 5;

// ExAll data levels.
constexpr int32_t ED_NAME = 1;
constexpr int32_t ED_TYPE = 2;

// The break signal (Ctrl-C).
constexpr uint32_t SIGBREAKF_CTRL_C = 1u << 12;

struct FileLock;    // opaque: a shared lock on an object
struct FileHandle;  // opaque: a file opened for reading
struct RDArgs;      // opaque: the argument parser's control record

// A moment as the file system records it.
struct DateStamp {
  int64_t ds_Seconds;  // since the host's epoch
  int32_t ds_Nanoseconds;
};

struct FileInfoBlock {
  int32_t fib_DirEntryType;  // ST_FILE, ST_USERDIR, ...
  int64_t fib_Size;          // length in bytes; 0 for anything but a plain file
  DateStamp fib_Date;        // the last change of its content
  // The host's own: the last change of its content or of its status (a
  // truncation, a rename, new permissions), which no one can set back.
  DateStamp fib_Changed;
  // The host's own: the file system and the number in it that make the
  // object what it is, however many names (hard links) it has; and how many
  // it has.
  uint64_t fib_Device;
  uint64_t fib_Inode;
  uint32_t fib_Links;
};

// One entry of a directory listing, packed by ExAll into the caller's buffer.
struct ExAllData {
  ExAllData* ed_Next;  // next record of the batch, null after the last
  char* ed_Name;       // the entry's name without any path, inside the buffer
  int32_t ed_Type;     // ST_USERDIR, ST_FILE, ST_SOFTLINK, ...
  // The host's own: the low 32 bits of the number (fib_Inode) that the
  // directory gives for the entry as it was listed, 0 where it gives none.
  // A hint, not a status: what a lock or ExamineEntry finds, a mount over
  // the entry or a file made under its name since, is what the entry is.
  uint32_t ed_Number;
};

struct ExAllListing;  // platform-private state of one listing

struct ExAllControl {
  uint32_t eac_Entries;       // records in the last batch
  uint32_t eac_LastKey;       // 0 before the first batch; the platform's afterwards
  ExAllListing* eac_Listing;  // the platform's; released by FreeDosObject
};

// ---- Command line ------------------------------------------------------

// Parses the command line against a template of comma-separated items, each
// a keyword with '='-separated aliases and an optional /S (switch) or /K
// (keyword required) modifier. Keywords match in any letter case; a value is
// the word after its keyword, or follows the keyword and '=' in one word; a
// word that is no keyword fills the first free item that is neither a switch
// nor a /K item. array gets one slot per item: a pointer to the value text,
// or non-zero for a switch that is given; slots of absent items are left
// untouched. A lone "?" shows the template followed by ": " and parses one
// line read from standard input instead.
//
// Returns rdargs on success; the value texts stay valid until FreeArgs.
// Returns null on failure with the reason in IoErr: ERROR_TOO_MANY_ARGS,
// ERROR_KEY_NEEDS_ARG, ERROR_UNMATCHED_QUOTES, ERROR_LINE_TOO_LONG,
// ERROR_NUL_IN_LINE or ERROR_BAD_TEMPLATE; and after "?" ERROR_OUTPUT_FAILED
// (the prompt could not be written, and no line is read), ERROR_INPUT_ENDED
// or ERROR_BREAK (Ctrl-C while the line was awaited). The line after "?" may
// hold up to 1023 characters.
RDArgs* ReadArgs(const char* argTemplate, intptr_t* array, RDArgs* rdargs);
void FreeArgs(RDArgs* rdargs);

// Leaves the first count words of the command line (no more than it holds)
// to a caller that took them as options of its own: ReadArgs parses the
// words after them.
void SkipArgWords(size_t count);

// A control record of the given type (DOS_RDARGS or DOS_EXALLCONTROL), cleared;
// null on failure. tags must be null.
void* AllocDosObject(uint32_t type, const void* tags);
void FreeDosObject(uint32_t type, void* object);

// ---- Errors and console ------------------------------------------------

int32_t IoErr();
// Leaves code as the process's secondary result; returns the previous one.
int32_t SetIoErr(int32_t code);

// Writes the header, ": " and the text for code, then a line feed, to the
// error console. Returns false when code is 0 (nothing is written then).
// When the console is a terminal and the last text Printf wrote there ended
// with a carriage return alone (a progress line is on the screen), that line
// is blanked first, so that a report shown on the same screen stands alone
// on its row.
bool PrintFault(int32_t code, const char* header);

// Formatted console output; the command uses %s and %-76s only. Each call
// writes its whole text, however often the host transfers less or a break
// signal interrupts it. Returns the number of bytes written, or -1 when the
// output fails: that is recorded as the run's fault ERROR_OUTPUT_FAILED, and
// nothing is written to the console after it.
int32_t Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes length bytes to the console as they are, NUL bytes included, as
// whole as Printf writes its text and failing as it fails: the number of
// bytes written, or -1.
int32_t WriteChars(const char* buffer, uint32_t length);

// On a terminal, blanks the row that the cursor is on and returns to its
// start, whatever is on it: what the terminal kept of a progress line that
// it threw away in part, and its own echo of a key. Off a terminal nothing
// is written. Its failure is left for the Printf that follows to meet.
void ClearConsoleRow();

// The width in columns of the terminal that Printf writes to, as it is at
// this call (a window may be resized at any time): 0 when the output is not a
// terminal, and 80 for a terminal that does not tell its width.
int32_t ConsoleColumns();

// Whether the console's character set is UTF-8; otherwise it is an 8-bit
// set, one character a byte. Fixed for the run, terminal or not.
bool ConsoleIsUtf8();

// The width in columns of the terminal that PrintFault writes to, as it is
// at this call: 0 when the error console is not a terminal, 80 for one that
// does not tell its width.
int32_t ErrorConsoleColumns();

// Writes text whole to the error console: a status line shown there while
// the output goes to a file. False when it could not be written; that is
// no fault of the run, whose answer is the output.
bool WriteErrorConsole(const char* text);

// The host's own: the reason of this thread's last failure, as
// ReportLeftOut names it on any thread (the host's own error, where the
// failure was one, rather than the DOS code it stands for); 0 where IoErr
// is 0.
int32_t FailureReason();

// The host's own: tells the user, on the error console, of an entry left
// out of the digest: "grovesum: PATH: REASON", the reason as FailureReason
// gave it (the host's text for its error, as sha256sum and find name it:
// "Permission denied", ...), or for ERROR_FILE_CHANGED "file changed as we
// read it" and for ERROR_DIRECTORY_CHANGED_AS_READ "directory changed as we
// read it". Characters of the path that could act on a terminal are shown
// as '?'. On a terminal, the row is blanked first, as for PrintFault.
// Nothing is written for reason 0. The output's, and the result's, are
// untouched: a report that cannot be written is no fault.
void ReportLeftOut(const char* path, int32_t reason);

// Reads up to length bytes of standard input into buffer, waiting until
// some come: their number, 0 at the end of the input (a closed descriptor
// is one), or -1 with the reason in IoErr. The break signal that arrives
// while nothing has come ends the wait with ERROR_BREAK; it stays pending,
// for CheckSignal.
int32_t ReadInput(void* buffer, int32_t length);

// ---- Objects ----------------------------------------------------------
//
// Two kinds of path reach objects, and the difference is what keeps a walk
// inside its tree:
//  - An entry of a held directory: a path that is a directory lock's path
//    (a directory locked and not yet released by this thread) joined by
//    AddPart with one name. It is reached relative to that very directory,
//    wherever the directory has been moved meanwhile, and never through a
//    link: an entry that is a link gives ERROR_IS_SOFT_LINK, and what its
//    directory's path names now is never looked up again.
//  - Any other path is the user's: it is looked up from the top, and links
//    on it are followed as the user meant them.
// Each thread holds its own directories (and has its own IoErr), as each
// Amiga process does. A FIFO, a device or a socket is never opened for
// reading, so no call ever blocks on one.

// A shared lock on the object that path names (see above). A lock on a
// directory holds it, until UnLock, so that its entries are reached through
// it; a lock on a FIFO, device or socket only knows what it is. Null on
// failure (IoErr: ERROR_OBJECT_NOT_FOUND, ERROR_READ_PROTECTED,
// ERROR_IS_SOFT_LINK, ...). A held directory keeps what the host needs to
// reach its entries open only while a budget allows (the deepest ones keep
// theirs); one that gave it up is reached again when needed, and if it is
// then no longer the very directory that was locked, the call fails with
// ERROR_DIRECTORY_CHANGED, recorded as the run's fault besides. So does a
// lack of descriptors that giving one up cannot serve
// (ERROR_NO_FREE_DESCRIPTORS).
FileLock* Lock(const char* path, int32_t mode);

// Releases the lock. Released at once, except the lock of a plain file
// reached as an entry of a held directory: its file stays open for an Open
// of the same path that follows (see Open), and is closed by any other
// Lock or Open, by the release of a directory, and at the end of the
// thread. Null is ignored.
void UnLock(FileLock* lock);

// Fills fib for the locked object, as it was when it was locked. False on
// failure.
bool Examine(FileLock* lock, FileInfoBlock* fib);

// The host's own: fills fib for the object that path names, as Lock and
// Examine would, without locking or opening it: an entry of a held
// directory (or of the current directory) is never reached through a link
// (ERROR_IS_SOFT_LINK), a user's path is followed as the user meant it,
// and nothing is opened, so nothing can block. Each call is a status of
// its own, as the host has it at the call: two calls, or this one and a
// Lock, may differ where the object changed between them. False with
// IoErr set (ERROR_OBJECT_NOT_FOUND, ERROR_READ_PROTECTED, ...).
bool ExamineEntry(const char* path, FileInfoBlock* fib);

// The host's own: whether the directory that lock holds changed since it
// was locked (an entry made, removed or renamed in it), by its dates as they
// are now, or, where it gave up its object, as they were then.
bool ChangedSinceLocked(FileLock* lock);

// The host's own: the moment now, by the clock that the file system dates
// changes by.
DateStamp CurrentDate();

// The host's own: whether a change made at moment or after it is dated
// later than date: date is at least one step of the file system's dates
// older than moment (a date of whole seconds counts in steps of two, as
// FAT keeps them). A change within the step of the last one can leave the
// same dates, so a status dated later says nothing of what came after it.
bool DatedClearlyBefore(const DateStamp& date, const DateStamp& moment);

// A second lock on the object that lock is on, reached through lock itself
// (never by its path), for another task of the run: it is held by no
// thread, joins no stack, keeps its object open for as long as it lasts and
// is released on its own, by any task. Null on failure.
FileLock* DupLock(FileLock* lock);

// Makes the directory lock (null: none) this thread's current directory,
// whose entries, named by its path joined with one name as for a held
// directory, are then reached through it; returns the one before. The lock
// stays its owner's: it must outlive its use here, and a thread makes no
// other call on it than reaching its entries.
FileLock* CurrentDir(FileLock* lock);

// Keeps count objects (descriptors, on the host) free from this thread's
// held directories, for the files and directories that other tasks of the
// run will hold open: the held directories' budget shrinks by that much.
// Returns how many it could keep free, never so many that a held directory
// that keeps its object now, or fewer than two, would have to give it up;
// 0 gives them all back.
size_t ReserveObjects(size_t count);

// Lists the locked directory in batches, without "." and "..": fills buffer
// (size bytes) with a chain of records starting at its first byte, at level
// ED_NAME or ED_TYPE, and sets eac_Entries to their number. The first call
// (eac_LastKey 0) reads the directory as it stands then; later calls hand
// out what that call read, whatever changes meanwhile. Returns true while
// more entries remain. Returns false at the end of the listing, when IoErr
// gives ERROR_NO_MORE_ENTRIES and the last batch may still hold entries, or
// on failure, with any other code: ERROR_OBJECT_WRONG_TYPE for a lock that is
// no directory, ERROR_BUFFER_OVERFLOW when not even one record fits.
bool ExAll(FileLock* lock, ExAllData* buffer, int32_t size, int32_t type, ExAllControl* control);

// The host's own: reads the locked directory as it stands now, as the first
// ExAll call with control would, and hands out nothing, so that one task
// lists a directory ahead of another that reads it. The ExAll calls that
// follow with control (eac_LastKey is no longer 0) hand that listing out,
// in whichever task, on whichever lock of the very directory that was read;
// on a lock of any other directory they read that one instead. The listing
// is kept in the size bytes at memory, which stay the caller's and must
// outlive control's listing, and nothing else is allocated: a directory
// whose listing does not fit fails with ERROR_BUFFER_OVERFLOW, which is no
// fault of the run's, as control is then left without a listing. A listing
// that fits goes out in one ExAll batch of twice size bytes. Other
// failures as for ExAll.
bool ExAllAhead(FileLock* lock, ExAllControl* control, void* memory, size_t size);

// The host's own: the name of the first subdirectory, in the order ExAll
// hands entries out, of the listing that ExAllAhead read into control and
// that nothing has been handed out of yet; null where it holds none. The
// name lies in control's listing and lasts as long as that does.
const char* FirstListedDirectory(const ExAllControl* control);

// The value of the variable name (the host's environment), terminated, in
// buffer (size bytes). Returns its length, or -1: not set (IoErr
// ERROR_OBJECT_NOT_FOUND), or longer than size allows (ERROR_BUFFER_OVERFLOW).
int32_t GetVar(const char* name, char* buffer, int32_t size, uint32_t flags);

// Which of the signals in mask have arrived since the last poll; clears them.
uint32_t CheckSignal(uint32_t mask);

// ---- Paths -------------------------------------------------------------

// The length of the volume name, ':' included, at the start of path (0 when
// it begins with none). Only the platform knows which names are volumes.
size_t VolumePrefixLength(const char* path);

// Appends filename to the path in dirname, inserting '/' unless dirname is
// empty, ends in '/' or is a volume name alone. size is the capacity of
// dirname's buffer, terminator included. When the result would not fit,
// dirname is left unchanged and the result is false (IoErr:
// ERROR_LINE_TOO_LONG).
bool AddPart(char* dirname, const char* filename, size_t size);

// The text after the last '/', or after the volume name, of path; the whole
// path when it holds neither; empty when path ends in '/' or is a volume name
// alone. Points into path.
const char* FilePart(const char* path);

// ---- Files -------------------------------------------------------------

// Opens the plain file that path names for reading (MODE_OLDFILE). Right
// after a lock on the same entry of a held directory was examined and
// released, it is the very file that was examined, whatever has taken its
// name since. Otherwise the path is reached as Lock reaches it: an entry
// never through a link (ERROR_IS_SOFT_LINK), a user's path through its
// links as the user meant them; anything but a plain file is refused
// (ERROR_OBJECT_WRONG_TYPE): a directory, a FIFO or a device, which could
// block or never end. Null on failure.
FileHandle* Open(const char* path, int32_t mode);

// Fills fib for the open file as it is now: its size and dates differ from
// what Examine gave for the lock it was opened after where it changed since,
// as the file system records changes. False on failure.
bool ExamineFH(FileHandle* file, FileInfoBlock* fib);

// Reads up to length bytes into buffer. Returns length unless the file ends
// first (then the bytes up to its end) or fails (then -1): short transfers of
// the host are retried.
int32_t Read(FileHandle* file, void* buffer, int32_t length);

void Close(FileHandle* file);  // null is ignored

#endif  // GROVESUM_PLATFORM_DOS_H_
