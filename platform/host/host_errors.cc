// Host failures as DOS errors: the one place where errno is translated, and
// the process's last error, one for each thread as each Amiga process has
// its own.
#include <cerrno>

#include "platform/dos.h"
#include "platform/host/host_state.h"
#include "platform/run_fault.h"

namespace {
thread_local int32_t LastError = 0;
// The host's error behind LastError, where it came from one.
thread_local int LastErrno = 0;
}  // namespace

int32_t FailureReason() {
  if (LastErrno != 0 && LastError == DosErrorFromErrno(LastErrno)) {
    return kHostErrorReason + LastErrno;
  }
  return LastError;
}

int32_t IoErr() {
  return LastError;
}

int32_t SetIoErr(int32_t code) {
  int32_t previous = LastError;
  LastError = code;
  return previous;
}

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
      return ERROR_NO_FREE_STORE;
    case EMFILE:
    case ENFILE:
      return ERROR_NO_FREE_DESCRIPTORS;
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
  HostFail(DosErrorFromErrno(error));
  LastErrno = error;
  return false;
}
