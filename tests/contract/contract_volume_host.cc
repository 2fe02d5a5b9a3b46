#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/common/dos_objects.h"
#include "platform/host/host_faults.h"
#include "platform/host/host_state.h"
#include "tests/contract/contract_volume.h"

namespace {

std::string Base;  // holds top/ and outside/
int DescriptorsAtReset = 0;
int OutsideWatch = -1;
const size_t DefaultBudget = Host.DirectoryDescriptorBudget;

// Listing the directory opens a descriptor that is itself counted. This happens at the reset and
// at each later count alike, so it cancels out in the difference.
int DescriptorsOpen() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

void MakeParents(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

}  // namespace

void VolumeReset() {
  HostFailAllocationsAfter(-1);
  Host.DirectoryDescriptorBudget = DefaultBudget;
  if (!Base.empty()) std::filesystem::remove_all(Base);
  // mkdtemp writes the name it chose over the X's, so this must be a writable array.
  char pattern[] = "/tmp/grovesum-contract-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  Base = pattern;
  std::filesystem::create_directory(Base + "/top");
  std::filesystem::create_directory(Base + "/outside");
  // The kernel tells every open of the outside directory, by whomever.
  if (OutsideWatch >= 0) close(OutsideWatch);
  // Without IN_NONBLOCK, the read loop in VolumeOutsideWasOpened would hang once the events ran
  // out instead of ending.
  OutsideWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (OutsideWatch < 0 ||
      inotify_add_watch(OutsideWatch, (Base + "/outside").c_str(), IN_OPEN | IN_ONLYDIR) < 0) {
    std::abort();
  }
  ReleaseKeptObjects();
  // Counted last, so that the watch's own descriptor is in the figure and kept objects of an
  // earlier case are not.
  DescriptorsAtReset = DescriptorsOpen();
}

bool VolumeOutsideWasOpened() {
  alignas(inotify_event) char events[4096];
  bool opened = false;
  for (ssize_t n; (n = read(OutsideWatch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // An event without a name is the directory's own; one with a name, an
      // entry's, such as a file that the test writes there.
      if ((event->mask & IN_OPEN) != 0 && event->len == 0) opened = true;
      // Events vary in length: a 16-byte header, then len bytes of name with its padding, so one
      // with a len of 16 takes 32 bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opened;
}

// Kept objects are released before counting, so only what callers still hold remains;
// VolumeObjectsOpen counts them as well.
int VolumeObjectsHeld() {
  ReleaseKeptObjects();
  return DescriptorsOpen() - DescriptorsAtReset;
}

void VolumeMove(const std::string& from, const std::string& to) {
  MakeParents(to);
  if (rename(from.c_str(), to.c_str()) != 0) std::abort();
}

std::string VolumePath(const std::string& relative) {
  return relative.empty() ? Base + "/top" : Base + "/top/" + relative;
}

std::string OutsidePath(const std::string& relative) {
  return relative.empty() ? Base + "/outside" : Base + "/outside/" + relative;
}

void VolumeAddFile(const std::string& path, const std::string& content) {
  MakeParents(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
    std::abort();
  }
  std::fclose(f);
}

void VolumeAddDirectory(const std::string& path) {
  std::filesystem::create_directories(path);
}

void VolumeAddLink(const std::string& path, const std::string& target) {
  MakeParents(path);
  if (symlink(target.c_str(), path.c_str()) != 0) std::abort();
}

void VolumeAddHardLink(const std::string& existing, const std::string& path) {
  MakeParents(path);
  if (link(existing.c_str(), path.c_str()) != 0) std::abort();
}

void VolumeAddFifo(const std::string& path) {
  MakeParents(path);
  if (mkfifo(path.c_str(), 0644) != 0) std::abort();
}

void VolumeAddDevice(const std::string& path) {
  MakeParents(path);
  // The zero device where the user may make one; a socket, which cannot be
  // opened at all, for everyone else.
  if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) return;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) std::abort();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  // The socket's entry stays in the directory after the close, and no descriptor is left to
  // disturb the counts.
  close(fd);
}

void VolumeRemove(const std::string& path) {
  std::filesystem::remove_all(path);
}

void VolumeResize(const std::string& path, int64_t size) {
  if (truncate(path.c_str(), size) != 0) std::abort();
}

void VolumeRewrite(const std::string& path, const std::string& content) {
  // A host that records times by its clock's tick, not finer, shows a
  // change only in a tick after the examination's.
  usleep(20000);
  // Opened without O_TRUNC, so the file keeps its identity and any longer tail: "abcdef" rewritten
  // with "xy" becomes "xycdef".
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 ||
      pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
    std::abort();
  }
  close(fd);
}

void VolumeFailPlatformAllocations() {
  HostFailAllocationsAfter(0);
}

void VolumeStopFailingPlatformAllocations() {
  HostFailAllocationsAfter(-1);
}

int VolumePlatformAllocationFaults() {
  return HostAllocationFaultsFired();
}

void VolumeSetHeldObjectBudget(size_t objects) {
  Host.DirectoryDescriptorBudget = objects;
}

int VolumeObjectsOpen() {
  return DescriptorsOpen() - DescriptorsAtReset;
}
