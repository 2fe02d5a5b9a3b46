#include "platform/sim/sim_platform.h"
#include "tests/contract/contract_volume.h"

namespace {
int FaultsBefore = 0;
}

void VolumeReset() {
  SimReset();
  SimAddDirectory("Work:top");
  SimAddDirectory("Work:outside");
  FaultsBefore = 0;
}

bool VolumeOutsideWasOpened() {
  return SimTimesOpened("Work:outside") > 0;
}

std::string VolumePath(const std::string& relative) {
  return relative.empty() ? "Work:top" : "Work:top/" + relative;
}

std::string OutsidePath(const std::string& relative) {
  return relative.empty() ? "Work:outside" : "Work:outside/" + relative;
}

void VolumeAddFile(const std::string& path, const std::string& content) {
  SimAddFile(path, content);
}
void VolumeAddDirectory(const std::string& path) {
  SimAddDirectory(path);
}
void VolumeAddLink(const std::string& path, const std::string& target) {
  SimAddLink(path, target);
}
void VolumeAddHardLink(const std::string& existing, const std::string& path) {
  SimAddHardLink(existing, path);
}
void VolumeAddFifo(const std::string& path) {
  SimAddFifo(path);
}
void VolumeAddDevice(const std::string& path) {
  SimAddDevice(path);
}
void VolumeRemove(const std::string& path) {
  SimRemove(path);
}
void VolumeMove(const std::string& from, const std::string& to) {
  SimMove(from, to);
}
int VolumeObjectsHeld() {
  SimHeld held = SimHeldNow();
  return held.Locks + held.Files;
}
void VolumeResize(const std::string& path, int64_t size) {
  SimResize(path, size);
}

void VolumeRewrite(const std::string& path, const std::string& content) {
  SimRewrite(path, content);
}

void VolumeFailPlatformAllocations() {
  // Faults that fired earlier are remembered, so that VolumePlatformAllocationFaults can leave
  // them out.
  FaultsBefore = SimFaultsFired();
  SimFail(SimOp::PlatformAlloc);
}

void VolumeStopFailingPlatformAllocations() {
  SimStopFailing(SimOp::PlatformAlloc);
}

int VolumePlatformAllocationFaults() {
  return SimFaultsFired() - FaultsBefore;
}

void VolumeSetHeldObjectBudget(size_t objects) {
  SimSetHeldObjectBudget(objects);
}

int VolumeObjectsOpen() {
  return SimHeldNow().OpenObjects;
}
