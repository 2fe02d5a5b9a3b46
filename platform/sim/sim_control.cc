// The simulated platform's volumes, faults and records, and the functions
// that tests use to set them up and read them.
#include <cstring>

#include "platform/common/dos_objects.h"
#include "platform/dos.h"
#include "platform/run_fault.h"
#include "platform/sim/sim_state.h"

SimState Sim;

void SimReset() {
  // What the calls keep of a released lock refers to the volumes going now.
  ReleaseKeptObjects();
  // Destroys every SimObject, removed ones included, so no pointer from SimResolve may be used
  // past this line.
  Sim = SimState{};
}

void SimLog(const std::string& entry) {
  auto waiting = Sim.CallActions.find(entry);
  if (waiting != Sim.CallActions.end()) {
    std::function<void()> action = std::move(waiting->second);
    // Erased before it runs, so that an action whose own calls log the same entry does not start
    // itself again.
    Sim.CallActions.erase(waiting);
    action();
  }
  if (!Sim.Quiet) Sim.Log.push_back(entry);
}

void SimFailWith(int32_t code) {
  *SimErrorSlot() = code;
  if (code == ERROR_NO_FREE_STORE) RecordRunFault(code);
}

void SimSetQuiet(bool quiet) {
  Sim.Quiet = quiet;
}

// Counts the call twice, once for op and once for op with its path, before looking at the faults.
// After reads of Work:b, Work:a and Work:a, any is 3 and forPath is 2, so a fault set for Work:a
// with nth 2 fires on the third read, as does one without a path and with nth 3.
bool SimShouldFail(SimOp op, const std::string& path) {
  if (Sim.Quiet) return false;
  int any = ++Sim.CallCounts[{static_cast<int>(op), ""}];
  int forPath = path.empty() ? any : ++Sim.CallCounts[{static_cast<int>(op), path}];
  for (const SimFault& fault : Sim.Faults) {
    if (fault.Op != op) continue;
    int count = fault.Path.empty() ? any : forPath;
    bool pathMatches = fault.Path.empty() || fault.Path == path;
    if (pathMatches && (fault.Nth == 0 || fault.Nth == count)) {
      // Returning at the first match counts one failing call once, however many faults fit it.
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
  // "Work:a" gives 5, the colon included; "a/b:c" stops at the '/' and gives 0, as does a path
  // with neither character, where path[n] is the terminator.
  return path[n] == ':' ? n + 1 : 0;
}

namespace {

SimObject* ChildNamed(SimObject* directory, const std::string& name) {
  auto found = directory->ChildrenByName.find(name);
  return found == directory->ChildrenByName.end() ? nullptr : found->second;
}

uint64_t NewKey() {
  if (Sim.FreeKeys.empty()) return ++Sim.LastKey;
  uint64_t key = Sim.FreeKeys.back();
  Sim.FreeKeys.pop_back();
  return key;
}

std::unique_ptr<SimObject> MadeObject(const std::string& name, int32_t type, SimObject* parent) {
  auto made = std::make_unique<SimObject>();
  made->Name = name;
  made->Type = type;
  made->Parent = parent;
  made->Key = NewKey();
  made->Generation = ++Sim.LastGeneration;
  SimTouch(made.get());
  if (parent != nullptr) SimTouch(parent);
  return made;
}

// Another name of the plain file same: it has no number of its own.
std::unique_ptr<SimObject> MadeName(const std::string& name, SimObject* same, SimObject* parent) {
  auto made = std::make_unique<SimObject>();
  made->Name = name;
  made->Type = ST_FILE;
  made->Parent = parent;
  made->Same = same;
  ++same->Links;
  SimTouchStatus(same);
  SimTouch(parent);
  return made;
}

SimObject* VolumeRoot(const std::string& path, size_t* restStart, bool create) {
  size_t prefix = VolumePrefixLength(path.c_str());
  std::string volume = prefix != 0 ? path.substr(0, prefix - 1) : "";
  *restStart = prefix;
  auto found = Sim.Volumes.find(volume);
  if (found != Sim.Volumes.end()) return found->second.get();
  if (!create) return nullptr;
  std::unique_ptr<SimObject> root = MadeObject(volume, ST_USERDIR, nullptr);
  SimObject* result = root.get();
  Sim.Volumes[volume] = std::move(root);
  return result;
}

// The entry at path, made where it is missing (as a name of same, where
// that is not null, else as an object of type of its own).
SimObject* AddObject(const std::string& path, int32_t type, SimObject* same = nullptr) {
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
      std::unique_ptr<SimObject> made = last && same != nullptr
                                            ? MadeName(name, same, directory)
                                            : MadeObject(name, last ? type : ST_USERDIR, directory);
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

namespace {

constexpr int kMostLinksFollowed = 16;

SimObject* FailResolve(int32_t code) {
  SimFailWith(code);
  return nullptr;
}

SimObject* ResolveFrom(SimObject* object, const std::string& path, size_t at, bool followLastLink,
                       int* linksFollowed) {
  while (at < path.size()) {
    if (path[at] == '/') {  // a '/' after no name: the parent
      object = object->Parent;
      ++at;
      if (object == nullptr) return FailResolve(ERROR_OBJECT_NOT_FOUND);
      continue;
    }
    size_t slash = path.find('/', at);
    size_t end = slash == std::string::npos ? path.size() : slash;
    bool last = slash == std::string::npos || slash + 1 == path.size();
    if (object->Type != ST_USERDIR) return FailResolve(ERROR_OBJECT_WRONG_TYPE);
    SimObject* child = ChildNamed(object, path.substr(at, end - at));
    if (child == nullptr) return FailResolve(ERROR_OBJECT_NOT_FOUND);
    if (child->Type == ST_SOFTLINK && (!last || followLastLink)) {
      if (++*linksFollowed > kMostLinksFollowed) return FailResolve(ERROR_IS_SOFT_LINK);
      const std::string& target = child->Target;
      if (target.empty()) return FailResolve(ERROR_OBJECT_NOT_FOUND);
      size_t targetAt = 0;
      SimObject* start =
          VolumePrefixLength(target.c_str()) != 0 ? VolumeRoot(target, &targetAt, false) : object;
      if (start == nullptr) return FailResolve(ERROR_OBJECT_NOT_FOUND);
      child = ResolveFrom(start, target, targetAt, true, linksFollowed);
      if (child == nullptr) return nullptr;
    } else if (!last || followLastLink) {
      child = SimObjectOf(child);
    }
    object = child;
    at = slash == std::string::npos ? end : end + 1;
  }
  return object;
}

}  // namespace

// Besides returning null, a failed lookup sets the error code, also when a test's helper such as
// SimTimesOpened makes it.
SimObject* SimResolve(const std::string& path, bool followLastLink) {
  size_t at = 0;
  SimObject* root = VolumeRoot(path, &at, false);
  if (root == nullptr) return FailResolve(ERROR_OBJECT_NOT_FOUND);
  int linksFollowed = 0;
  return ResolveFrom(root, path, at, followLastLink, &linksFollowed);
}

SimObject* SimEntryOf(SimObject* directory, const std::string& name) {
  SimObject* entry = ChildNamed(directory, name);
  if (entry == nullptr) return FailResolve(ERROR_OBJECT_NOT_FOUND);
  if (entry->Type == ST_SOFTLINK) return FailResolve(ERROR_IS_SOFT_LINK);
  return SimObjectOf(entry);
}

SimObject* SimObjectOf(SimObject* entry) {
  return entry->Same != nullptr ? entry->Same : entry;
}

int64_t SimSizeOf(const SimObject* object) {
  return object->Generated ? object->Size : static_cast<int64_t>(object->Content.size());
}

void SimTouch(SimObject* object) {
  object->Stamp = ++Sim.Clock;
  object->ChangedStamp = object->Stamp;
  object->ModifiedAt = -1;
}

void SimTouchStatus(SimObject* object) {
  object->ChangedStamp = ++Sim.Clock;
}

void SimLetGo(SimObject* object) {
  if (!object->Gone || object->OpenNow != 0 || object->Key == 0) return;
  Sim.FreeKeys.push_back(object->Key);
  object->Key = 0;
}

void SimSetSize(SimObject* file, int64_t newSize) {
  SimTouch(file);
  if (file->Generated) {
    file->Size = newSize;
    return;
  }
  size_t oldSize = file->Content.size();
  file->Content.resize(static_cast<size_t>(newSize));
  for (size_t i = oldSize; i < file->Content.size(); ++i) {
    file->Content[i] = static_cast<char>(SimGeneratedByte(static_cast<int64_t>(i)));
  }
}

void SimAddDirectory(const std::string& path) {
  AddObject(path, ST_USERDIR);
}

void SimAddFile(const std::string& path, const std::string& content) {
  SimObjectOf(AddObject(path, ST_FILE))->Content = content;
}

void SimAddGeneratedFile(const std::string& path, int64_t size) {
  SimObject* file = SimObjectOf(AddObject(path, ST_FILE));
  file->Generated = true;
  file->Size = size;
}

void SimAddLink(const std::string& path, const std::string& target) {
  AddObject(path, ST_SOFTLINK)->Target = target;
}
void SimAddHardLink(const std::string& existing, const std::string& path) {
  SimObject* file = SimResolve(existing);
  if (file != nullptr && file->Type == ST_FILE) AddObject(path, ST_FILE, file);
}

void SimAddFifo(const std::string& path) {
  AddObject(path, ST_PIPEFILE);
}
void SimAddDevice(const std::string& path) {
  AddObject(path, ST_SPECIAL);
}

void SimMountAt(const std::string& path) {
  SimObject* directory = SimResolve(path);
  if (directory == nullptr) directory = AddObject(path, ST_USERDIR);
  if (directory->Type == ST_USERDIR) directory->Device = ++Sim.LastDevice;
}

void SimResize(const std::string& path, int64_t newSize) {
  SimObject* file = SimResolve(path);
  if (file != nullptr) SimSetSize(file, newSize);
}

int SimTimesOpened(const std::string& path) {
  SimObject* object = SimResolve(path);
  return object != nullptr ? object->TimesOpened : 0;
}

void SimRewrite(const std::string& path, const std::string& content) {
  SimObject* file = SimResolve(path);
  if (file == nullptr) return;
  file->Generated = false;
  file->Content = content;
  SimTouch(file);
}

void SimSetModified(const std::string& path, int64_t moment) {
  SimObject* file = SimResolve(path);
  if (file == nullptr) return;
  SimTouch(file);
  file->ModifiedAt = moment;
}

namespace {

// Takes object out of its directory; the caller gets it.
std::unique_ptr<SimObject> Detach(SimObject* object) {
  SimObject* directory = object->Parent;
  SimTouch(directory);
  directory->ChildrenByName.erase(object->Name);
  for (auto child = directory->Children.begin(); child != directory->Children.end(); ++child) {
    if (child->get() == object) {
      std::unique_ptr<SimObject> detached = std::move(*child);
      directory->Children.erase(child);
      return detached;
    }
  }
  return nullptr;
}

// Takes one name away from what entry reaches, once entry is listed no
// more: what has no name left is gone, its number free once no one holds
// it open.
void DropName(SimObject* entry) {
  SimObject* object = SimObjectOf(entry);
  if (--object->Links > 0) {
    SimTouchStatus(object);
    return;
  }
  object->Gone = true;
  SimLetGo(object);
}

void RemoveTree(SimObject* object) {
  while (!object->Children.empty()) RemoveTree(object->Children.back().get());
  Sim.Removed.push_back(Detach(object));
  DropName(object);
}

}  // namespace

void SimRemove(const std::string& path) {
  // Not following the last link removes the link itself and leaves its target alone.
  SimObject* object = SimResolve(path, false);
  if (object != nullptr && object->Parent != nullptr) RemoveTree(object);
}

void SimMove(const std::string& from, const std::string& to) {
  SimObject* object = SimResolve(from, false);
  if (object == nullptr || object->Parent == nullptr) return;
  std::unique_ptr<SimObject> moved = Detach(object);
  SimObject* placeholder = AddObject(to, ST_FILE);
  SimObject* directory = placeholder->Parent;
  moved->Name = placeholder->Name;
  moved->Parent = directory;
  SimTouch(SimObjectOf(moved.get()));  // a rename changes the status of what it moves
  DropName(placeholder);
  directory->ChildrenByName[moved->Name] = moved.get();
  for (auto& child : directory->Children) {
    if (child.get() != placeholder) continue;
    // What it replaced stays alive for whoever holds it, or its other names.
    Sim.Removed.push_back(std::move(child));
    child = std::move(moved);
  }
}

void SimOnCall(const std::string& entry, std::function<void()> action) {
  Sim.CallActions.emplace(entry, std::move(action));
}

// The product wraps at 64 bits and its top byte is the result: offset 0 gives 0, 1 gives 0x9E, 2
// gives 0x3C. Since only the offset matters, a file reads the same in pieces of any size.
uint8_t SimGeneratedByte(int64_t offset) {
  uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint8_t>(x >> 56);
}

void SimSetBatchSize(uint32_t records) {
  Sim.BatchSize = records;
}
void SimSetVar(const std::string& name, const std::string& value) {
  Sim.Vars[name] = value;
}
void SimSetProcessors(uint32_t processors) {
  Sim.Processors = processors;
}
void SimSetSchedule(uint32_t seed) {
  Sim.ScheduleState = seed;
}
void SimSetClockStep(int64_t moments) {
  Sim.ClockStep = moments < 1 ? 1 : moments;
}
void SimKeepGenerations(bool keep) {
  Sim.KeepsGenerations = keep;
}
void SimSetHeldObjectBudget(size_t objects) {
  Sim.HeldObjectBudget = objects;
}
void SimSetCommandLine(const std::vector<std::string>& words) {
  Sim.Words = words;
}
void SimSetInputLine(const std::string& line) {
  Sim.InputLine = line;
  Sim.InputRead = 0;
}
std::string SimInputLeft() {
  return Sim.InputLine.substr(Sim.InputRead);
}

void SimFail(SimOp op, const std::string& path, int nth) {
  Sim.Faults.push_back({op, path, nth});
}
void SimStopFailing(SimOp op) {
  std::erase_if(Sim.Faults, [op](const SimFault& fault) { return fault.Op == op; });
}
void SimFailPoolSize(size_t size) {
  Sim.FailingPoolSizes.push_back(size);
}
void SimRaiseBreak() {
  Sim.BreakPending = true;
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

// Refers to the live log: later calls add to it and SimClearLog empties it. SimCalls returns
// copies.
const std::vector<std::string>& SimCallLog() {
  return Sim.Log;
}

std::vector<std::string> SimCalls(const std::string& prefix) {
  std::vector<std::string> calls;
  for (const std::string& entry : Sim.Log) {
    // A plain prefix test: "Lock Work:a" also picks "Lock Work:ab".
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
  // The call counts behind SimFail's nth are kept.
  Sim.Log.clear();
}

int SimBlocksHeld(size_t size) {
  // Looked up with find, so that asking about a size adds no record for it.
  auto found = Sim.LiveBlocks.find(size);
  return found == Sim.LiveBlocks.end() ? 0 : found->second;
}

int SimBlocksLeftAtDelete(size_t size) {
  auto found = Sim.LeftAtDelete.find(size);
  return found == Sim.LeftAtDelete.end() ? 0 : found->second;
}

void SimSetPoolLimit(size_t limit) {
  Sim.PoolLimit = limit;
}

int SimTaskAllocations() {
  return Sim.TaskAllocations;
}
