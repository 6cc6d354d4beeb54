// The Linux file system behind platform/file.h.
//
// Sharing modes do not exist on Linux; they are emulated with
// open-file-description (OFD) locks on four reserved "presence" bytes far
// beyond anything the engine locks (kMaxLockEnd and up):
//
//   kHasReadByte     held by every handle with read access
//   kHasWriteByte    held by every handle with write access
//   kDeniesReadByte  held by every handle that denies reading
//   kDeniesWriteByte held by every handle that denies writing
//
// Each handle holds a shared (F_RDLCK) lock on the bytes that describe it, so
// any number of handles may hold the same byte. After taking its own locks an
// opener asks (F_OFD_GETLK with F_WRLCK) whether another open file
// description holds a byte that conflicts with it; if so it closes its
// descriptor, which drops its locks, and fails with kErrSharingViolation.
// Because every opener announces itself before it looks, two racing openers
// may both fail, but never both succeed when they conflict.
//
// OFD locks belong to the open file description, not to the process, so two
// handles in one process conflict exactly like two processes, and a lock is
// released only when its own handle closes.
//
// Every handle adds its flushes, writes and bytes written to process-wide
// counters (GetIoStats); platform/io_stats.cc reports them at exit.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/io_stats_internal.h"

namespace platform {

namespace {

constexpr uint64_t kHasReadByte = kMaxLockEnd + 0;
constexpr uint64_t kHasWriteByte = kMaxLockEnd + 1;
constexpr uint64_t kDeniesReadByte = kMaxLockEnd + 2;
constexpr uint64_t kDeniesWriteByte = kMaxLockEnd + 3;
constexpr uint64_t kPresenceBytes = 4;

// Largest offset a file position may reach (off_t is 64-bit and signed).
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// Largest transfer handed to one pread/pwrite call; Linux caps them anyway.
constexpr size_t kMaxTransfer = size_t{1} << 30;

constexpr mode_t kNewFileMode = 0666;        // reduced by the umask
constexpr mode_t kOwnerOnlyFileMode = 0600;  // FileOpenOptions::owner_only
constexpr char kTempFilePrefix[] = "/ptf-";

int Fail(int error) {
  SetLastError(error);
  return error;
}

// --- I/O statistics ----------------------------------------------------------

// Registered while the statics are initialised, so that the report runs
// after the destructors of thread-local objects and of the static objects
// made later (the engine's and the program's), which may still flush.
[[maybe_unused]] const bool g_io_stats_report_registered =
    std::atexit(ReportIoStatsAtExit) == 0;

// Closes a descriptor unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int CheckName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.size() >= kMaxPathName) {
    return kErrInvalidName;
  }
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start > NAME_MAX) return kErrInvalidName;
    start = end + 1;
  }
  return kErrNone;
}

// Whether a refused read-and-write open may still be retried read-only.
bool IsWriteRefusal(int e) {
  return e == EACCES || e == EROFS || e == EPERM || e == ETXTBSY;
}

// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) an OFD lock; 0 or errno.
int OfdSetLock(int fd, short type, uint64_t offset, uint64_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  while (fcntl(fd, F_OFD_SETLK, &fl) == -1) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Whether another open file description holds any lock on the range, i.e.
// whether an exclusive lock there would conflict. 0 or errno in *error.
bool OfdHeldByOther(int fd, uint64_t offset, uint64_t len, int* error) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(len);
  *error = 0;
  while (fcntl(fd, F_OFD_GETLK, &fl) == -1) {
    if (errno != EINTR) {
      *error = errno;
      return false;
    }
  }
  return fl.l_type != F_UNLCK;
}

// Announces the handle on the presence bytes and checks it against every
// other open handle of the file. 0, kErrSharingViolation or another error.
// `replaces` (kCreateAlways) also checks that nobody denies writing.
int AcquireSharing(int fd, bool reads, bool writes, bool denies_read,
                   bool denies_write, bool replaces) {
  const struct {
    bool has;
    uint64_t byte;
  } own[] = {{reads, kHasReadByte},
             {writes, kHasWriteByte},
             {denies_read, kDeniesReadByte},
             {denies_write, kDeniesWriteByte}};
  for (const auto& o : own) {
    if (!o.has) continue;
    const int e = OfdSetLock(fd, F_RDLCK, o.byte, 1);
    // Nobody takes an exclusive lock on a presence byte; a refusal can only
    // come from a foreign program, and then sharing is not assured.
    if (e == EAGAIN || e == EACCES) return kErrSharingViolation;
    if (e != 0) return FromErrno(e);
  }
  const struct {
    bool wanted;
    uint64_t byte;
  } conflicts[] = {{reads, kDeniesReadByte},
                   {writes || replaces, kDeniesWriteByte},
                   {denies_read, kHasReadByte},
                   {denies_write, kHasWriteByte}};
  for (const auto& c : conflicts) {
    if (!c.wanted) continue;
    int e = 0;
    if (OfdHeldByOther(fd, c.byte, 1, &e)) return kErrSharingViolation;
    if (e != 0) return FromErrno(e);
  }
  return kErrNone;
}

class PosixFile final : public File {
 public:
  // `writable_fd`: the descriptor is open for writing (it may be even when
  // the handle has no write access); `sync_dir`: directory to make durable
  // at the first Flush (set when the open may have created the file).
  PosixFile(int fd, bool can_read, bool can_write, bool writable_fd,
            std::string sync_dir)
      : fd_(fd),
        can_read_(can_read),
        can_write_(can_write),
        writable_fd_(writable_fd),
        sync_dir_(std::move(sync_dir)) {}

  ~PosixFile() override { close(fd_); }

  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
    *got = 0;
    if (!can_read_) return Fail(kErrAccessDenied);
    if (pos > kMaxOffset || len > kMaxOffset - pos) {
      return Fail(kErrInvalidParameter);
    }
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < len) {
      const size_t chunk = std::min(len - done, kMaxTransfer);
      const ssize_t n =
          pread(fd_, p + done, chunk, static_cast<off_t>(pos + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return Fail(errno == EIO ? kErrReadFault : FromErrno(errno));
      }
      if (n == 0) break;  // end of file
      done += static_cast<size_t>(n);
    }
    *got = done;
    return kErrNone;
  }

  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    *written = 0;
    if (!can_write_) return Fail(kErrAccessDenied);
    if (pos > kMaxOffset || len > kMaxOffset - pos) {
      return Fail(kErrInvalidParameter);
    }
    Count(&g_io_counters.writes, 1);
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < len) {
      const size_t chunk = std::min(len - done, kMaxTransfer);
      const ssize_t n =
          pwrite(fd_, p + done, chunk, static_cast<off_t>(pos + done));
      if (n > 0) Count(&g_io_counters.bytes_written, static_cast<uint64_t>(n));
      if (n < 0) {
        if (errno == EINTR) continue;
        *written = done;
        return Fail(errno == EIO ? kErrWriteFault : FromErrno(errno));
      }
      if (n == 0) {  // no progress and no reason: treat as a device fault
        *written = done;
        return Fail(kErrWriteFault);
      }
      done += static_cast<size_t>(n);
    }
    *written = done;
    return kErrNone;
  }

  int WriteGatherAt(uint64_t pos, const WritePiece* pieces, size_t count,
                    size_t* written) override {
    *written = 0;
    if (!can_write_) return Fail(kErrAccessDenied);
    size_t len = 0;
    for (size_t i = 0; i < count; ++i) {
      if (pieces[i].len > kMaxOffset - len) return Fail(kErrInvalidParameter);
      len += pieces[i].len;
    }
    if (pos > kMaxOffset || len > kMaxOffset - pos) {
      return Fail(kErrInvalidParameter);
    }
    Count(&g_io_counters.writes, 1);
    // The pieces still to write, as iovecs; a partial write advances
    // through them.
    std::vector<iovec> rest;
    rest.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (pieces[i].len == 0) continue;
      rest.push_back({const_cast<void*>(pieces[i].data), pieces[i].len});
    }
    size_t done = 0;
    size_t first = 0;
    while (first < rest.size()) {
      const int n_iov =
          static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
      const ssize_t n = pwritev(fd_, rest.data() + first, n_iov,
                                static_cast<off_t>(pos + done));
      if (n > 0) Count(&g_io_counters.bytes_written, static_cast<uint64_t>(n));
      if (n < 0) {
        if (errno == EINTR) continue;
        *written = done;
        return Fail(errno == EIO ? kErrWriteFault : FromErrno(errno));
      }
      if (n == 0) {  // no progress and no reason: treat as a device fault
        *written = done;
        return Fail(kErrWriteFault);
      }
      done += static_cast<size_t>(n);
      for (size_t left = static_cast<size_t>(n); left > 0;) {
        iovec& v = rest[first];
        if (left >= v.iov_len) {
          left -= v.iov_len;
          ++first;
        } else {
          v.iov_base = static_cast<char*>(v.iov_base) + left;
          v.iov_len -= left;
          left = 0;
        }
      }
    }
    *written = done;
    return kErrNone;
  }

  int Flush() override {
    Count(&g_io_counters.flushes, 1);
    const auto start = std::chrono::steady_clock::now();
    const int result = Sync();
    Count(&g_io_counters.flush_nanoseconds,
          static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count()));
    return result;
  }

  int SetSize(uint64_t size) override {
    if (!can_write_) return Fail(kErrAccessDenied);
    if (size > kMaxOffset) return Fail(kErrInvalidParameter);
    while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno(errno));
    }
    return kErrNone;
  }

  int GetSize(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      *size = 0;
      return Fail(FromErrno(errno));
    }
    *size = static_cast<uint64_t>(st.st_size);
    return kErrNone;
  }

  int LockRange(uint64_t offset, uint64_t len) override {
    if (len == 0 || offset > kMaxLockEnd || len > kMaxLockEnd - offset) {
      return Fail(kErrInvalidParameter);
    }
    // OFD locks of one description merge and split silently; refuse an
    // overlap instead, so that an unlock can never cut a hole into another
    // lock of this handle.
    auto next = locks_.lower_bound(offset + len);
    if (next != locks_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second > offset) {
        return Fail(kErrLockViolation);
      }
    }
    // An exclusive lock needs a writable descriptor. A handle that could
    // only get a read-only descriptor (the file is not writable for us) takes
    // a shared lock instead: nobody can write an unwritable file, so only
    // writers, who all hold writable descriptors and exclusive locks, need to
    // exclude each other, and a writer's exclusive lock still conflicts with
    // the shared locks of such readers.
    const short type = writable_fd_ ? F_WRLCK : F_RDLCK;
    const int e = OfdSetLock(fd_, type, offset, len);
    if (e == EAGAIN || e == EACCES) return Fail(kErrLockViolation);
    if (e != 0) return Fail(FromErrno(e));
    locks_.emplace(offset, len);
    return kErrNone;
  }

  int UnlockRange(uint64_t offset, uint64_t len) override {
    auto it = locks_.find(offset);
    if (it == locks_.end() || it->second != len) return Fail(kErrNotLocked);
    const int e = OfdSetLock(fd_, F_UNLCK, offset, len);
    if (e != 0) return Fail(FromErrno(e));
    locks_.erase(it);
    return kErrNone;
  }

 private:
  // fdatasync, and at the first call the directory of a created file.
  int Sync() {
    // fdatasync also writes the size when it changed, which is all a later
    // read needs; other metadata (times) need not be durable.
    while (fdatasync(fd_) != 0) {
      if (errno == EINTR) continue;
      return Fail(errno == EIO ? kErrWriteFault : FromErrno(errno));
    }
    if (!sync_dir_.empty()) {
      // A newly created file survives a crash only when its directory entry
      // is durable too.
      const int dir =
          open(sync_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return Fail(FromErrno(errno));
      FdCloser closer(dir);
      while (fsync(dir) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot sync a directory; the data is safe.
        if (errno == EINVAL || errno == EROFS) break;
        return Fail(errno == EIO ? kErrWriteFault : FromErrno(errno));
      }
      sync_dir_.clear();
    }
    return kErrNone;
  }

  const int fd_;
  const bool can_read_;
  const bool can_write_;
  const bool writable_fd_;
  std::string sync_dir_;
  std::map<uint64_t, uint64_t> locks_;  // offset -> length, none overlapping
};

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& name, const FileOpenOptions& options,
           std::unique_ptr<File>* file) override {
    file->reset();
    if (const int e = CheckName(name)) return Fail(e);
    const bool reads = options.access != FileAccess::kWrite;
    const bool writes = options.access != FileAccess::kRead;
    const bool denies_read = options.share == FileShare::kDenyAll ||
                             options.share == FileShare::kDenyRead;
    const bool denies_write = options.share == FileShare::kDenyAll ||
                              options.share == FileShare::kDenyWrite;
    const bool replaces = options.disposition == FileDisposition::kCreateAlways;

    // O_NONBLOCK keeps the open of a FIFO from waiting for a partner; such
    // entries are refused below anyway. Truncation waits for the sharing
    // check, so O_TRUNC is never used.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (options.disposition != FileDisposition::kOpenExisting) {
      flags |= O_CREAT;
    }
    // The descriptor is opened for reading and writing whenever the file's
    // permissions allow, even for a reading handle, so that its byte-range
    // locks can be exclusive (see LockRange). Write access is enforced by
    // the handle, not the descriptor. The mode counts only when the open
    // creates the file.
    const mode_t mode = options.owner_only ? kOwnerOnlyFileMode : kNewFileMode;
    bool writable_fd = true;
    int fd = open(name.c_str(), flags | O_RDWR, mode);
    if (fd < 0 && !writes && IsWriteRefusal(errno)) {
      writable_fd = false;
      fd = open(name.c_str(), flags | O_RDONLY, mode);
    }
    if (fd < 0) return Fail(FromErrnoAt(errno, name));
    FdCloser closer(fd);

    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(FromErrno(errno));
    if (!S_ISREG(st.st_mode)) return Fail(kErrAccessDenied);
    const int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
      return Fail(FromErrno(errno));
    }

    if (const int e = AcquireSharing(fd, reads, writes, denies_read,
                                     denies_write, replaces)) {
      return Fail(e);
    }
    if (replaces) {
      // Only now, with the sharing check passed, may the old content go.
      if (!writable_fd) {
        // Nobody may cut an unwritable file; an empty one is as replaced.
        if (fstat(fd, &st) != 0) return Fail(FromErrno(errno));
        if (st.st_size != 0) return Fail(kErrAccessDenied);
      } else {
        while (ftruncate(fd, 0) != 0) {
          if (errno == EINTR) continue;
          return Fail(FromErrno(errno));
        }
      }
    }
    std::string sync_dir;
    if (options.disposition != FileDisposition::kOpenExisting) {
      sync_dir = DirectoryOf(name);
    }
    *file = std::make_unique<PosixFile>(closer.Release(), reads, writes,
                                        writable_fd, std::move(sync_dir));
    return kErrNone;
  }

  int Delete(const std::string& name) override {
    if (const int e = CheckName(name)) return Fail(e);
    // Refuse to pull a file from under an open handle. The check and the
    // unlink are not atomic; an open that slips in between sees the file
    // vanish from the directory, as after any delete. A file we may not
    // read cannot be checked; its deletion is up to the directory's rights.
    const int fd =
        open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      FdCloser closer(fd);
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        return Fail(kErrAccessDenied);
      }
      int e = 0;
      if (OfdHeldByOther(fd, kMaxLockEnd, kPresenceBytes, &e)) {
        return Fail(kErrSharingViolation);
      }
    }
    if (unlink(name.c_str()) != 0) return Fail(FromErrnoAt(errno, name));
    return kErrNone;
  }

  int Rename(const std::string& from, const std::string& to) override {
    if (const int e = CheckName(from)) return Fail(e);
    if (const int e = CheckName(to)) return Fail(e);
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return Fail(FromErrnoAt(errno, from));
    if (S_ISDIR(st.st_mode)) return Fail(kErrAccessDenied);
    // The file replaced must not be pulled from under an open handle (as
    // for Delete; the check and the rename are not atomic).
    const int fd =
        open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      FdCloser closer(fd);
      if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        return Fail(kErrAccessDenied);
      }
      int e = 0;
      if (OfdHeldByOther(fd, kMaxLockEnd, kPresenceBytes, &e)) {
        return Fail(kErrSharingViolation);
      }
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
      if (errno == EXDEV) return Fail(kErrNotSameDevice);
      return Fail(FromErrnoAt(errno, to));
    }
    // The new directory entry is made durable: flush the directory that
    // holds it.
    const std::string dir = DirectoryOf(to);
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return Fail(FromErrno(errno));
    FdCloser dir_closer(dir_fd);
    if (fsync(dir_fd) != 0) return Fail(FromErrno(errno));
    return kErrNone;
  }

  int CreateTempFile(std::unique_ptr<File>* file, std::string* name) override {
    file->reset();
    name->clear();
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    path += kTempFilePrefix;
    path += "XXXXXX";
    if (path.size() >= PATH_MAX) return Fail(kErrInvalidName);
    // mkostemp creates the file with O_EXCL and mode 0600.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Fail(FromErrnoAt(errno, path));
    *file = std::make_unique<PosixFile>(fd, true, true, true, std::string());
    *name = path;
    return kErrNone;
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static PosixFileSystem* const fs = new PosixFileSystem();
  return fs;
}

}  // namespace platform
