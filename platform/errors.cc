/*
 * Maps C library errno values to kErr* codes and keeps the last error per thread. It also finds
 * the directory part of a path, so that a missing file can be told apart from a missing directory.
 */
#include "platform/errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace platform {

namespace {
// Each thread has its own value, starting at 0.
thread_local int last_error = 0;
}  // namespace

int LastError() { return last_error; }

void SetLastError(int error) { last_error = error; }

// Several errno values share one code. Unlisted values, and EIO, give kErrGeneralFailure.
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
    case ETXTBSY:
      return kErrSharingViolation;
    case ENOSPC:
#ifdef EDQUOT  // not among the C library's numbers on Windows
    case EDQUOT:
#endif
    case EFBIG:
      return kErrHandleDiskFull;
    case EINVAL:
    case EOVERFLOW:
      return kErrInvalidParameter;
    case EIO:
      return kErrGeneralFailure;
    case ENOTSUP:
      return kErrNotSupported;
    default:
      return kErrGeneralFailure;
  }
}

// Trailing slashes belong to the entry, and repeated slashes before it are dropped. "a//b/" gives
// "a", "/x" gives "/", and "x" and "" give ".".
std::string DirectoryOf(const std::string& path) {
  size_t end = path.size();
  // A trailing slash belongs to the entry itself ("dir/" names "dir").
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (end == 0 || slash == std::string::npos) return ".";
  size_t dir_end = slash;
  while (dir_end > 0 && path[dir_end - 1] == '/') --dir_end;
  if (dir_end == 0) return "/";
  return path.substr(0, dir_end);
}

// Only ENOENT is refined. For a missing "/data/NEW", a directory "/data" gives kErrFileNotFound,
// while "/nodir/x" gives kErrPathNotFound.
int FromErrnoAt(int e, const std::string& path) {
  if (e != ENOENT) return FromErrno(e);
  struct stat st;
  if (stat(DirectoryOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return kErrFileNotFound;
  }
  return kErrPathNotFound;
}

}  // namespace platform
