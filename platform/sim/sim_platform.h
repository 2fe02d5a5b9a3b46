// The simulated platform: an in-memory set of volumes behind the DOS and
// Exec services, with switches that make calls fail, and a log of the calls
// made, so that a test can build any tree, inject any fault, and check which
// calls were made in which order and that everything was released.
//
// Paths follow AmigaDOS: "Work:Photos/a.jpg" names a.jpg in the directory
// Photos of the volume Work; a '/' that follows no name means the parent.
// Names are compared exactly. A directory lists its entries in the order in
// which they were added, as it stood when its listing began.
//
// Lock, UnLock, Examine, ExAll, Open, Read and Close are the shared DOS
// object calls (platform/common/dos_objects.h), as on the host, made over
// these volumes once the call is logged and its faults are checked: an
// entry of a held directory is reached through that directory and never
// through a link, any other path follows links. Removed objects stay alive
// for the locks and handles that hold them, as a host's open descriptors
// do.
//
// Only tests link this. The tasks of a run are threads that take turns, so
// that only one of them ever touches the volumes and the records.
#ifndef GROVESUM_PLATFORM_SIM_SIM_PLATFORM_H_
#define GROVESUM_PLATFORM_SIM_SIM_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Forgets every volume, fault, log entry, output and counter.
void SimReset();

// ---- Building the volumes (parents are created as needed) ----

void SimAddDirectory(const std::string& path);
void SimAddFile(const std::string& path, const std::string& content);
// A file of size bytes whose byte at offset i is SimGeneratedByte(i); size
// may be negative to stand for a file system that reports a bad size.
void SimAddGeneratedFile(const std::string& path, int64_t size);
// A link to target, a path taken from the link's directory unless it holds
// a volume name; an empty or missing target makes a dangling link.
void SimAddLink(const std::string& path, const std::string& target = "");
// Another name at path for the plain file that existing names (a user's
// path), as a hard link: both reach one object, with one number, content
// and dates, and the object counts its names (each given or taken away
// dates a change of its status); removing a name leaves the others.
void SimAddHardLink(const std::string& existing, const std::string& path);
void SimAddFifo(const std::string& path);    // listed as ST_PIPEFILE
void SimAddDevice(const std::string& path);  // listed as ST_SPECIAL
uint8_t SimGeneratedByte(int64_t offset);
// Makes the directory at path (made where missing) the top of a file system
// of its own, as a mount: it and everything below it, unless mounted on
// again, report a device (fib_Device) that no other mount has, where every
// other object reports 1.
void SimMountAt(const std::string& path);

// The largest number of records that one ExAll batch holds (0: as many as
// fit the buffer).
void SimSetBatchSize(uint32_t records);

// How many held directories may keep their objects at once, as a host's
// descriptors allow (from 2; 1024 after SimReset): past it the shallower
// ones give theirs up and are reached again.
void SimSetHeldObjectBudget(size_t objects);

// How many moments of the volumes' clock one date covers (1 after SimReset,
// where every change has a date of its own): dates as coarse as a host's
// clock step, so that a change in the same step as the one before leaves the
// same dates.
void SimSetClockStep(int64_t moments);

// Whether the volumes give each object they make a generation number (as
// after SimReset), or keep none, as tmpfs keeps none that anyone can read.
void SimKeepGenerations(bool keep);

// The words of the command line, and what standard input holds for a lone
// "?" to read its line from.
void SimSetCommandLine(const std::vector<std::string>& words);
// The input is taken a byte at a time; the break (SimBreakAtCheck) is seen
// while a byte is awaited, as on the host, each byte costing a CheckSignal.
void SimSetInputLine(const std::string& line);
// What of that input has not been taken.
std::string SimInputLeft();

// A variable for GetVar, as the host's environment holds it.
void SimSetVar(const std::string& name, const std::string& value);

// What ProcessorsAvailable reports: 1 after SimReset, so that a run starts
// no task unless the test says so.
void SimSetProcessors(uint32_t processors);

// How the tasks of a run take turns (only one ever runs at a time): with
// seed 0, as after SimReset, a task runs until it must wait, then the first
// one that can run, in order of creation, takes over; with any other seed,
// every Signal, Wait, SetSignal, Lock, ExamineEntry, ExAllAhead, Read and CheckSignal hands the
// turn to a task chosen by a random sequence from that seed, so each seed is one interleaving,
// repeated exactly. Either way Wait, EndTask and DeleteTask hand it on while they wait.
void SimSetSchedule(uint32_t seed);

// ---- Faults ----

enum class SimOp {
  Lock,
  Examine,
  ExamineEntry,
  ExamineFH,
  Open,
  Read,       // gives -1
  ReadShort,  // gives one byte less than asked for
  ExAll,
  ExAllAhead,  // a listing read ahead by a task: the walk then reads the directory itself
  AllocDosObject,
  OpenLibrary,
  CreatePool,
  AllocVecPooled,
  PlatformAlloc,     // the platform's own memory for a Lock, Open or ExAll runs out
  Write,             // Printf's output fails
  WriteInterrupted,  // the break arrives while Printf writes: the write goes through
  CreateTask,        // no task can be started
};

// Makes the nth call of op fail, counting only calls for path when path is
// not empty (nth 0: every such call). A Read's path is the path it was opened
// with, an ExAll's or an ExAllAhead's the path of its lock; AllocDosObject, OpenLibrary,
// CreatePool, AllocVecPooled, Write and WriteInterrupted have none. A fault
// of AllocDosObject, AllocVecPooled or PlatformAlloc fails the allocator, as
// memory that ran out: the calling task's memory handlers are asked, and the
// allocation is tried again (another call, as nth counts) as often as one
// of them gives something back.
void SimFail(SimOp op, const std::string& path = "", int nth = 0);

// Every fault of op set so far is off from now on.
void SimStopFailing(SimOp op);

// Memory that runs out: AllocVecPooled fails from now on where the bytes
// of the blocks that are live would pass limit (0: no limit), unless the
// calling task's memory handlers give enough back.
void SimSetPoolLimit(size_t limit);

// How many blocks the platform's calls have taken from the allocator on a
// task that CreateTask started, rather than from the records made for it.
int SimTaskAllocations();

// Makes every AllocVecPooled call for exactly size bytes fail.
void SimFailPoolSize(size_t size);

// The break arrives now: it is pending until a CheckSignal clears it, and
// seen meanwhile by every SetSignal(0, 0).
void SimRaiseBreak();

// Makes the nth CheckSignal call find the break pending.
void SimBreakAtCheck(int nth);

// When path is opened, its content first becomes newSize bytes long (cut,
// or extended with generated bytes): a file that changes after Examine.
void SimResizeOnOpen(const std::string& path, int64_t newSize);

// Changes while a walk runs, each one dated (a directory's when its entries
// change), paths taken as a user's. An object made takes the number of the
// one removed last, once nothing holds that one open, as a host's inodes are
// reused: the file at path
// becomes newSize bytes long at once; the object at path and everything
// below it leave their directories (as rm -r does); the object at from moves
// to to, with its entries (as a rename does).
void SimResize(const std::string& path, int64_t newSize);
// The file at path holds content from now on, the same file rewritten in
// place: its reader reads what is there when it reads.
void SimRewrite(const std::string& path, const std::string& content);
// The file at path shows moment (of the volumes' clock, as Stamp counts)
// as its modification date from now on, until its next change, as touch -d
// or touch -r sets it: a change of its status, dated now, as its change
// date shows.
void SimSetModified(const std::string& path, int64_t moment);
void SimRemove(const std::string& path);
void SimMove(const std::string& from, const std::string& to);

// Runs action once, right before the call that the call log would show as
// entry (see SimCallLog) does its work: a test changes the volumes at a
// known moment of a walk.
void SimOnCall(const std::string& entry, std::function<void()> action);

// How many times the object that path names now (a user's path) was opened
// by the platform's calls: reached as a directory or a plain file to read.
int SimTimesOpened(const std::string& path);

// How many times a fault has fired in all.
int SimFaultsFired();

// ---- What happened ----

// Every platform call in order, one entry each, as "Name argument":
// "Lock Work:a", "UnLock Work:a", "Examine Work:a", "Open Work:a",
// "Read 4194304", "Close Work:a", "CheckSignal", "ExAll Work:d",
// "AllocDosObject 1", "FreeDosObject 1", "AllocVecPooled 76",
// "FreeVecPooled 76", "CreatePool", "DeletePool", "OpenLibrary",
// "CloseLibrary", "ReadArgs", "FreeArgs", "PrintFault 103", "SetIoErr 103".
const std::vector<std::string>& SimCallLog();

// Turns the call log and the fault counters off (for benchmarks, which make
// millions of calls) or back on.
void SimSetQuiet(bool quiet);

// Forgets the log so far, so that a test sees only its own calls.
void SimClearLog();

// The entries of the log that begin with prefix, in order.
std::vector<std::string> SimCalls(const std::string& prefix);

// How many entries of the log begin with prefix.
int SimCount(const std::string& prefix);

std::string SimConsole();      // what Printf wrote
std::string SimErrorOutput();  // what PrintFault wrote
int32_t SimSecondaryResult();  // the last code given to SetIoErr

// What is held now: locks, open files, DOS objects, pool blocks.
struct SimHeld {
  int Locks;
  int Files;
  int DosObjects;
  int PoolBlocks;
  bool PoolExists;
  // Directories and files that the calls hold open, as descriptors on the
  // host: what the locks and files keep, the object of an examined file
  // waiting for its Open included.
  int OpenObjects;
};
SimHeld SimHeldNow();

// How many blocks of exactly size bytes are allocated now.
int SimBlocksHeld(size_t size);

// How many blocks of exactly size bytes were still allocated when the last
// pool was deleted.
int SimBlocksLeftAtDelete(size_t size);

// ---- The console's kind (sim_console.cc) ----

// The width that ConsoleColumns reports from now on: 0, as after SimReset,
// for output that is not a terminal; a resized window is a new call.
void SimSetConsoleColumns(int32_t columns);

// The character set that ConsoleIsUtf8 reports: after SimReset an 8-bit
// one, as on the Amiga's console.
void SimSetConsoleUtf8(bool utf8);

// The width that ErrorConsoleColumns reports from now on: 0, as after
// SimReset, for an error console that is not a terminal. What
// WriteErrorConsole writes joins the fault reports in SimErrorOutput, as on
// a terminal that shows both.
void SimSetErrorConsoleColumns(int32_t columns);

// ReadInput hands out what SimSetInputLine left in the input, at most this
// many bytes a call (0, as after SimReset: as many as are asked for), so
// that a reader meets its lines cut anywhere.
void SimSetInputPieceSize(size_t bytes);

#endif  // GROVESUM_PLATFORM_SIM_SIM_PLATFORM_H_
