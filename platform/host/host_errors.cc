#include <cerrno>

#include "platform/dos.h"
#include "platform/host/host_state.h"

int32_t DosErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_OBJECT_NOT_FOUND;
    case ENOTDIR:
      return ERROR_OBJECT_WRONG_TYPE;
    case EISDIR:
      return ERROR_OBJECT_WRONG_TYPE;
    case EACCES:
      return ERROR_READ_PROTECTED;
    case EPERM:
      return ERROR_READ_PROTECTED;
    case ENOMEM:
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

bool FailWithErrno(int error) {
  SetIoErr(DosErrorFromErrno(error));
  return false;
}
