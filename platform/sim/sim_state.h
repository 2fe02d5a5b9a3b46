// The simulated platform's state, shared by its control functions and its
// DOS and Exec services.
#ifndef GROVESUM_PLATFORM_SIM_SIM_STATE_H_
#define GROVESUM_PLATFORM_SIM_SIM_STATE_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/common/console_output.h"
#include "platform/sim/sim_platform.h"

struct SimObject {
  std::string Name;
  int32_t Type = 0;  // ST_USERDIR, ST_FILE, ST_SOFTLINK or ST_PIPEFILE
  SimObject* Parent = nullptr;
  std::vector<std::unique_ptr<SimObject>> Children;  // in the order they were added
  std::unordered_map<std::string, SimObject*> ChildrenByName;
  bool Generated = false;  // content comes from SimGeneratedByte
  std::string Content;
  int64_t Size = 0;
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
  uint32_t BatchSize = 0;
  std::vector<std::string> Words;
  std::string InputLine;
  std::vector<SimFault> Faults;
  std::vector<size_t> FailingPoolSizes;
  std::vector<int> BreakChecks;
  std::map<std::string, int64_t> Resizes;
  std::map<std::pair<int, std::string>, int> CallCounts;
  int FaultsFired = 0;
  bool Quiet = false;
  int CheckSignalCalls = 0;
  std::vector<std::string> Log;
  std::string Console;
  ConsoleOutput Output{SimWriteWhole, false};
  bool BreakPending = false;  // raised by an interrupted write
  std::string Errors;
  int32_t LastError = 0;
  int32_t SecondaryResult = 0;
  SimHeld Held{};
  std::map<size_t, int> LiveBlocks;
  std::map<size_t, int> LeftAtDelete;
  int32_t ConsoleColumns = 0;  // 0: the output is not a terminal
  bool ConsoleUtf8 = false;
};

extern SimState Sim;

void SimLog(const std::string& entry);

// Counts a call of op for path and tells whether a fault makes it fail.
bool SimShouldFail(SimOp op, const std::string& path);

// The object that path names, or null with IoErr set.
SimObject* SimResolve(const std::string& path);

// Size of an object's content.
int64_t SimSizeOf(const SimObject* object);

#endif  // GROVESUM_PLATFORM_SIM_SIM_STATE_H_
