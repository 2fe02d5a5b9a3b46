// Host failures as DOS errors, the layer's own memory, and opening.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/host/host_faults.h"
#include "platform/host/host_state.h"
#include "platform/run_fault.h"

int32_t DosErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_OBJECT_NOT_FOUND;
    case ENOTDIR:
    case EISDIR:
    case ENXIO:  // a socket, or a device without its hardware
      return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
    case EPERM:
      return ERROR_READ_PROTECTED;
    case ENOMEM:
    case EMFILE:  // descriptors are the host's memory for open objects
    case ENFILE:
      return ERROR_NO_FREE_STORE;
    case ENAMETOOLONG:
      return ERROR_LINE_TOO_LONG;
    case ELOOP:
      return ERROR_IS_SOFT_LINK;
    case EBUSY:
      return ERROR_OBJECT_IN_USE;
    case EBADF:
      return ERROR_INVALID_LOCK;
    case EINVAL:
      return ERROR_INVALID_COMPONENT_NAME;
    default:
      return ERROR_SEEK_ERROR;
  }
}

bool HostFail(int32_t code) {
  SetIoErr(code);
  if (code == ERROR_NO_FREE_STORE) RecordRunFault(code);
  return false;
}

bool FailWithErrno(int error) {
  return HostFail(DosErrorFromErrno(error));
}

int HostOpenAt(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = openat(directory, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {
int AllocationsBeforeFailure = -1;
int AllocationFaultsFired = 0;

bool AllocationMayProceed() {
  if (AllocationsBeforeFailure < 0) return true;
  if (AllocationsBeforeFailure > 0) {
    --AllocationsBeforeFailure;
    return true;
  }
  ++AllocationFaultsFired;
  return false;
}
}  // namespace

void HostFailAllocationsAfter(int successes) {
  AllocationsBeforeFailure = successes;
  AllocationFaultsFired = 0;
}

int HostAllocationFaultsFired() {
  return AllocationFaultsFired;
}

void* HostAllocate(size_t size) {
  void* block = AllocationMayProceed() ? std::malloc(size) : nullptr;
  if (block == nullptr) HostFail(ERROR_NO_FREE_STORE);
  return block;
}

void* HostReallocate(void* block, size_t size) {
  void* grown = AllocationMayProceed() ? std::realloc(block, size) : nullptr;
  if (grown == nullptr) HostFail(ERROR_NO_FREE_STORE);
  return grown;
}
