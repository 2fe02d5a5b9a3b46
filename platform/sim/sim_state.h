// The simulated platform's state, shared by its control functions and its
// DOS and Exec services.
#ifndef GROVESUM_PLATFORM_SIM_SIM_STATE_H_
#define GROVESUM_PLATFORM_SIM_SIM_STATE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/common/console_output.h"
#include "platform/dos.h"
#include "platform/sim/sim_platform.h"

struct SimObject {
  std::string Name;
  int32_t Type = 0;  // ST_USERDIR, ST_FILE, ST_SOFTLINK, ST_PIPEFILE or ST_SPECIAL
  SimObject* Parent = nullptr;
  std::vector<std::unique_ptr<SimObject>> Children;  // in the order they were added
  std::unordered_map<std::string, SimObject*> ChildrenByName;
  bool Generated = false;  // content comes from SimGeneratedByte
  std::string Content;
  int64_t Size = 0;
  std::string Target;  // a link's
  // Its number, which an object made after it was removed (and let go by
  // whoever held it open) takes at once, as a host's inode numbers are
  // taken; and the number that no other object ever has.
  uint64_t Key = 0;
  uint64_t Generation = 0;
  // The moment of its last change, its making included: of its content, or
  // of a directory's entries; and of that or of its status (a name given or
  // taken away), as a host's change time.
  int64_t Stamp = 0;
  int64_t ChangedStamp = 0;
  // Another name of a plain file (a hard link): the object it reaches, whose
  // content, dates and number it shares; null for an object's own name.
  SimObject* Same = nullptr;
  int Links = 1;  // the names of the object, its own among them
  // The moment its modification date shows instead, where a test set it
  // (SimSetModified), until its next change; -1: none.
  int64_t ModifiedAt = -1;
  int TimesOpened = 0;
  int OpenNow = 0;    // how many of the platform's objects hold it open
  bool Gone = false;  // removed: its key is free once no one holds it open
  // The file system it and what lies below it are on, where a test mounted
  // one there (SimMountAt); 0: its directory's, and 1 at a volume's root.
  uint64_t Device = 0;
};

struct SimFault {
  SimOp Op;
  std::string Path;
  int Nth;
};

// The console's writer: what reaches Sim.Console, unless a fault fails it.
bool SimWriteWhole(const char* text, size_t length);

struct SimState {
  std::map<std::string, std::unique_ptr<SimObject>> Volumes;
  std::vector<std::unique_ptr<SimObject>> Removed;  // alive for whoever holds them
  // The path each live lock and file was made with, for the log and the
  // faults that name it.
  std::unordered_map<const FileLock*, std::string> LockPaths;
  std::unordered_map<const FileHandle*, std::string> FilePaths;
  bool ShortenNextRead = false;  // a ReadShort fault for the read under way
  size_t HeldObjectBudget = 1024;
  // The objects' clock: a moment for each change.
  int64_t Clock = 0;
  int64_t ClockStep = 1;  // the moments that one date covers
  uint64_t LastKey = 0;
  uint64_t LastDevice = 1;         // the last device that SimMountAt gave
  std::vector<uint64_t> FreeKeys;  // the most recently freed last
  uint64_t LastGeneration = 0;
  bool KeepsGenerations = true;
  uint32_t BatchSize = 0;
  std::vector<std::string> Words;
  std::string InputLine;
  size_t InputRead = 0;
  std::vector<SimFault> Faults;
  std::vector<size_t> FailingPoolSizes;
  std::vector<int> BreakChecks;
  std::map<std::string, int64_t> Resizes;
  std::multimap<std::string, std::function<void()>> CallActions;
  std::map<std::pair<int, std::string>, int> CallCounts;
  int FaultsFired = 0;
  bool Quiet = false;
  int CheckSignalCalls = 0;
  std::vector<std::string> Log;
  std::string Console;
  ConsoleOutput Output{SimWriteWhole, false};
  // The break, raised by SimRaiseBreak, by an interrupted write or by
  // SetSignal, until a CheckSignal clears it; what SetSignal(0, 0) shows
  // every task meanwhile.
  bool BreakPending = false;
  std::string Errors;
  int32_t LastError = 0;
  int32_t SecondaryResult = 0;
  SimHeld Held{};
  std::map<size_t, int> LiveBlocks;
  size_t PoolLimit = 0;  // 0: none
  size_t PoolBytes = 0;  // live blocks' bytes
  int TaskAllocations = 0;
  std::map<size_t, int> LeftAtDelete;
  std::map<std::string, std::string> Vars;
  uint32_t Processors = 1;
  uint32_t ScheduleState = 0;  // 0: each task runs as long as it can
  int32_t ConsoleColumns = 0;  // 0: the output is not a terminal
  bool ConsoleUtf8 = false;
  int32_t ErrorConsoleColumns = 0;  // 0: the error console is not a terminal
  size_t InputPieceSize = 0;        // 0: no bound on a ReadInput
};

extern SimState Sim;

// Logs a call, after running the actions that wait for it.
void SimLog(const std::string& entry);

// Counts a call of op for path and tells whether a fault makes it fail.
bool SimShouldFail(SimOp op, const std::string& path);

// A point where, with a seeded schedule, another task may take its turn:
// tasks also interleave where they reach, read and poll, as a host's do.
void SimMayYield();

// Whether the running task is one that CreateTask started.
bool SimOnATask();

// Where the running task keeps its IoErr.
int32_t* SimErrorSlot();

// Sets IoErr for a failure; memory that the platform cannot have is the
// run's fault besides, as on the host.
void SimFailWith(int32_t code);

// The object that a user's path names, following links; with
// followLastLink false, the last component's entry itself: a link, or
// another name of a plain file rather than the file it reaches. Null with
// IoErr set.
SimObject* SimResolve(const std::string& path, bool followLastLink = true);

// What the entry called name inside directory reaches: the file itself for
// another name of it; never followed when it is a link (null with IoErr set).
SimObject* SimEntryOf(SimObject* directory, const std::string& name);

// What an entry of a directory reaches: the file that another name is of,
// else the entry itself.
SimObject* SimObjectOf(SimObject* entry);

// Dates a change of object now; the second, a change of its status alone.
void SimTouch(SimObject* object);
void SimTouchStatus(SimObject* object);

// Frees the key of an object removed, once no one holds it open.
void SimLetGo(SimObject* object);

// Size of an object's content; a new size cuts it, or extends it with
// generated bytes.
int64_t SimSizeOf(const SimObject* object);
void SimSetSize(SimObject* file, int64_t newSize);

#endif  // GROVESUM_PLATFORM_SIM_SIM_STATE_H_
