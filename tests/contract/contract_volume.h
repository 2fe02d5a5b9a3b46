// A volume for the platform contract's cases, on the platform that the test
// binary links: real directories under a temporary directory for the POSIX
// layer, the simulated volumes for the simulated platform. The cases see
// only platform paths, so one table of them runs on both.
#ifndef GROVESUM_TESTS_CONTRACT_CONTRACT_VOLUME_H_
#define GROVESUM_TESTS_CONTRACT_CONTRACT_VOLUME_H_

#include <cstddef>
#include <cstdint>
#include <string>

// A new, empty top directory and a directory outside it; everything made
// before is gone, and the platform's fault switches are off.
void VolumeReset();

// The platform path of relative (a '/'-separated path, "" for the top
// directory itself) below the top directory, or below the outside one.
std::string VolumePath(const std::string& relative);
std::string OutsidePath(const std::string& relative);

// Parents are made as needed. A link's target is a platform path, or a name
// that names nothing.
void VolumeAddFile(const std::string& path, const std::string& content);
void VolumeAddDirectory(const std::string& path);
void VolumeAddLink(const std::string& path, const std::string& target);
// Another name at path for the plain file existing (a hard link).
void VolumeAddHardLink(const std::string& existing, const std::string& path);
void VolumeAddFifo(const std::string& path);
void VolumeAddDevice(const std::string& path);  // an entry of another kind, that never ends

// Changes while calls are in progress; paths as above. Removing takes a
// directory's entries with it, as rm -r does; moving keeps them.
void VolumeRemove(const std::string& path);
void VolumeMove(const std::string& from, const std::string& to);
void VolumeResize(const std::string& path, int64_t size);
// The file at path rewritten in place with content (the same file, as a
// writer that does not truncate it leaves it).
void VolumeRewrite(const std::string& path, const std::string& content);

// How many locks and open files the platform holds now, beyond what it held
// at VolumeReset; what it keeps of released locks is let go first.
int VolumeObjectsHeld();

// How many directories and files the platform holds open now (descriptors,
// on the host), beyond what it held at VolumeReset; what it keeps of
// released locks included.
int VolumeObjectsOpen();

// Whether the platform has opened the directory outside the tree itself
// since VolumeReset: what a directory moved out of the tree leads to when
// its parent is looked for through it.
bool VolumeOutsideWasOpened();

// How many held directories may keep their objects open at once from now
// on (VolumeReset restores the platform's own figure).
void VolumeSetHeldObjectBudget(size_t objects);

// Makes every allocation that the platform makes for itself fail from now
// on, until it is stopped; how many did.
void VolumeFailPlatformAllocations();
void VolumeStopFailingPlatformAllocations();
int VolumePlatformAllocationFaults();

#endif  // GROVESUM_TESTS_CONTRACT_CONTRACT_VOLUME_H_
