#include "platform/errors.h"

#include <cerrno>

namespace platform {

namespace {
thread_local int last_error = 0;
}  // namespace

int LastError() { return last_error; }

void SetLastError(int error) { last_error = error; }

int FromErrno(int e) {
  switch (e) {
    case 0:
      return kErrNone;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrAccessDenied;
    case EROFS:
      return kErrWriteProtect;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EEXIST:
      return kErrFileExists;
    case ENAMETOOLONG:
    case ELOOP:
      return kErrInvalidName;
    case EAGAIN:
    case EDEADLK:
      return kErrLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrHandleDiskFull;
    case EINVAL:
      return kErrInvalidParameter;
    case EIO:
      return kErrGeneralFailure;
    case ENOTSUP:
      return kErrNotSupported;
    default:
      return kErrGeneralFailure;
  }
}

}  // namespace platform
