// The simulated platform's volumes, faults and records, and the functions
// that tests use to set them up and read them.
#include <cstring>

#include "platform/dos.h"
#include "platform/sim/sim_state.h"

SimState Sim;

void SimReset() {
  Sim = SimState{};
}

void SimLog(const std::string& entry) {
  if (!Sim.Quiet) Sim.Log.push_back(entry);
}

void SimSetQuiet(bool quiet) {
  Sim.Quiet = quiet;
}

bool SimShouldFail(SimOp op, const std::string& path) {
  if (Sim.Quiet) return false;
  int any = ++Sim.CallCounts[{static_cast<int>(op), ""}];
  int forPath = path.empty() ? any : ++Sim.CallCounts[{static_cast<int>(op), path}];
  for (const SimFault& fault : Sim.Faults) {
    if (fault.Op != op) continue;
    int count = fault.Path.empty() ? any : forPath;
    bool pathMatches = fault.Path.empty() || fault.Path == path;
    if (pathMatches && (fault.Nth == 0 || fault.Nth == count)) {
      ++Sim.FaultsFired;
      return true;
    }
  }
  return false;
}

// An AmigaDOS volume name is everything up to the first ':', when no '/'
// comes before it.
size_t VolumePrefixLength(const char* path) {
  size_t n = std::strcspn(path, ":/");
  return path[n] == ':' ? n + 1 : 0;
}

namespace {

SimObject* ChildNamed(SimObject* directory, const std::string& name) {
  auto found = directory->ChildrenByName.find(name);
  return found == directory->ChildrenByName.end() ? nullptr : found->second;
}

SimObject* VolumeRoot(const std::string& path, size_t* restStart, bool create) {
  size_t prefix = VolumePrefixLength(path.c_str());
  std::string volume = prefix != 0 ? path.substr(0, prefix - 1) : "";
  *restStart = prefix;
  auto found = Sim.Volumes.find(volume);
  if (found != Sim.Volumes.end()) return found->second.get();
  if (!create) return nullptr;
  auto root = std::make_unique<SimObject>();
  root->Name = volume;
  root->Type = ST_USERDIR;
  SimObject* result = root.get();
  Sim.Volumes[volume] = std::move(root);
  return result;
}

SimObject* AddObject(const std::string& path, int32_t type) {
  size_t at = 0;
  SimObject* directory = VolumeRoot(path, &at, true);
  for (;;) {
    size_t slash = path.find('/', at);
    std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    bool last = slash == std::string::npos || slash + 1 == path.size();
    if (name.empty()) {
      if (last) return directory;
      at = slash + 1;
      continue;
    }
    SimObject* child = ChildNamed(directory, name);
    if (child == nullptr) {
      auto made = std::make_unique<SimObject>();
      made->Name = name;
      made->Type = last ? type : ST_USERDIR;
      made->Parent = directory;
      child = made.get();
      directory->ChildrenByName[name] = child;
      directory->Children.push_back(std::move(made));
    }
    if (last) return child;
    directory = child;
    at = slash + 1;
  }
}

}  // namespace

SimObject* SimResolve(const std::string& path) {
  size_t at = 0;
  SimObject* object = VolumeRoot(path, &at, false);
  if (object == nullptr) {
    Sim.LastError = ERROR_OBJECT_NOT_FOUND;
    return nullptr;
  }
  while (at < path.size()) {
    if (path[at] == '/') {  // a '/' after no name: the parent
      object = object->Parent;
      ++at;
    } else {
      size_t slash = path.find('/', at);
      size_t end = slash == std::string::npos ? path.size() : slash;
      object = object->Type == ST_USERDIR ? ChildNamed(object, path.substr(at, end - at)) : nullptr;
      at = slash == std::string::npos ? end : end + 1;
    }
    if (object == nullptr || object->Type == ST_SOFTLINK) {
      Sim.LastError = ERROR_OBJECT_NOT_FOUND;
      return nullptr;
    }
  }
  return object;
}

int64_t SimSizeOf(const SimObject* object) {
  return object->Generated ? object->Size : static_cast<int64_t>(object->Content.size());
}

void SimAddDirectory(const std::string& path) {
  AddObject(path, ST_USERDIR);
}

void SimAddFile(const std::string& path, const std::string& content) {
  AddObject(path, ST_FILE)->Content = content;
}

void SimAddGeneratedFile(const std::string& path, int64_t size) {
  SimObject* file = AddObject(path, ST_FILE);
  file->Generated = true;
  file->Size = size;
}

void SimAddLink(const std::string& path) {
  AddObject(path, ST_SOFTLINK);
}
void SimAddSpecial(const std::string& path) {
  AddObject(path, ST_PIPEFILE);
}

uint8_t SimGeneratedByte(int64_t offset) {
  uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>(x >> 56);
}

void SimSetBatchSize(uint32_t records) {
  Sim.BatchSize = records;
}
void SimSetCommandLine(const std::vector<std::string>& words) {
  Sim.Words = words;
}
void SimSetInputLine(const std::string& line) {
  Sim.InputLine = line;
}

void SimFail(SimOp op, const std::string& path, int nth) {
  Sim.Faults.push_back({op, path, nth});
}
void SimFailPoolSize(size_t size) {
  Sim.FailingPoolSizes.push_back(size);
}
void SimBreakAtCheck(int nth) {
  Sim.BreakChecks.push_back(nth);
}
void SimResizeOnOpen(const std::string& path, int64_t newSize) {
  Sim.Resizes[path] = newSize;
}
int SimFaultsFired() {
  return Sim.FaultsFired;
}

const std::vector<std::string>& SimCallLog() {
  return Sim.Log;
}

std::vector<std::string> SimCalls(const std::string& prefix) {
  std::vector<std::string> calls;
  for (const std::string& entry : Sim.Log) {
    if (entry.compare(0, prefix.size(), prefix) == 0) calls.push_back(entry);
  }
  return calls;
}

int SimCount(const std::string& prefix) {
  return static_cast<int>(SimCalls(prefix).size());
}

std::string SimConsole() {
  return Sim.Console;
}
std::string SimErrorOutput() {
  return Sim.Errors;
}
int32_t SimSecondaryResult() {
  return Sim.SecondaryResult;
}
SimHeld SimHeldNow() {
  return Sim.Held;
}

void SimClearLog() {
  Sim.Log.clear();
}

int SimBlocksHeld(size_t size) {
  auto found = Sim.LiveBlocks.find(size);
  return found == Sim.LiveBlocks.end() ? 0 : found->second;
}

int SimBlocksLeftAtDelete(size_t size) {
  auto found = Sim.LeftAtDelete.find(size);
  return found == Sim.LeftAtDelete.end() ? 0 : found->second;
}
