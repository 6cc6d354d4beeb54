// Platform error numbers and the calling thread's last error.
//
// The numbers are those the error texts "300 + n" describe; operating-system
// errors are mapped onto them in one place (platform/errors.cc).
#ifndef PLATFORM_ERRORS_H_
#define PLATFORM_ERRORS_H_

#include <string>

namespace platform {

enum : int {
  kErrNone = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrMemoryCorrupted = 7,
  kErrNotEnoughMemory = 8,
  kErrInvalidAccess = 12,
  kErrInvalidData = 13,
  kErrNotSameDevice = 17,  // a rename that would cross file systems
  kErrWriteProtect = 19,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGeneralFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrHandleEof = 38,
  kErrHandleDiskFull = 39,
  kErrNotSupported = 50,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrInvalidName = 123,
  kErrNotLocked = 158,  // unlock of a range this handle does not hold
};

// The calling thread's last platform error. Services set it when they fail;
// a successful call leaves it unchanged.
int LastError();
void SetLastError(int error);

// Maps an errno value onto a platform error number.
int FromErrno(int errno_value);

// Like FromErrno, for an error met while resolving `path`: a missing entry
// (ENOENT) gives kErrFileNotFound when the directory that should hold it
// exists, and kErrPathNotFound when a directory on the way is missing.
int FromErrnoAt(int errno_value, const std::string& path);

// The directory part of `path`: "." for a bare name, "/" for an entry of
// the root directory; trailing slashes of the result are removed.
std::string DirectoryOf(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_ERRORS_H_
