// Files as the engine sees them: open with access and sharing modes,
// positioned reads and writes, a durability barrier, size, byte-range locks.
//
// Every operation returns 0 or a platform error number (platform/errors.h)
// and, on failure, also stores that number as the calling thread's last
// error (platform::SetLastError).
#ifndef PLATFORM_FILE_H_
#define PLATFORM_FILE_H_

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Byte-range locks (File::LockRange) must end at or below this offset. The
// bytes above it are reserved for the emulation of sharing modes between
// handles and processes on Linux (platform/posix/posix_file.cc).
constexpr uint64_t kMaxLockEnd = uint64_t{1} << 62;

// A full path name this long or longer is refused (kErrInvalidName): the
// system's own limit, PATH_MAX less the terminating NUL.
inline constexpr size_t kMaxPathName = PATH_MAX;

enum class FileAccess { kRead, kWrite, kReadWrite };

// One piece of a gathered write (File::WriteGatherAt).
struct WritePiece {
  const void* data;
  size_t len;
};

// What other handles (in this or another process) may do while this handle
// is open. A handle whose access conflicts with what an open handle denies,
// or that denies what an open handle already does, fails to open with
// kErrSharingViolation. Replacing a file (kCreateAlways) counts as writing
// it. Deleting a file that any handle holds open fails the same way.
enum class FileShare { kDenyNone, kDenyAll, kDenyWrite, kDenyRead };

enum class FileDisposition {
  kOpenExisting,  // fail with kErrFileNotFound when missing
  kOpenOrCreate,  // create when missing
  kCreateAlways,  // create, replacing an existing file (truncated to 0,
                  // but only once the sharing check has passed)
};

struct FileOpenOptions {
  FileAccess access = FileAccess::kRead;
  FileShare share = FileShare::kDenyNone;
  FileDisposition disposition = FileDisposition::kOpenExisting;
  // Whether a file this open creates is readable and writable by its owner
  // only (mode 0600 less the umask on POSIX: never open to group or others,
  // however permissive the umask) rather than getting the default
  // permissions (0666 less the umask). An existing file keeps its
  // permissions either way. On Windows a new file gets the access rights
  // of its directory either way.
  bool owner_only = false;
};

// One open handle; closing it (destruction) releases its locks. Not safe for
// concurrent use by several threads.
class File {
 public:
  virtual ~File() = default;

  // Reads up to `len` bytes at `pos` into `buf`; *got receives the number
  // read, fewer than `len` only at end of file. A handle opened for writing
  // only answers kErrAccessDenied.
  virtual int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) = 0;

  // Writes `len` bytes at `pos`, extending the file as needed; *written
  // receives the number written. Returns 0 only when all `len` bytes were
  // written. A handle opened for reading only answers kErrAccessDenied.
  virtual int WriteAt(uint64_t pos, const void* buf, size_t len,
                      size_t* written) = 0;

  // Writes the `count` pieces one after the other as one contiguous range
  // starting at `pos`, in as few calls to the system as it allows; *written
  // receives the number of bytes written, which on failure may be any
  // prefix of the range (a crash may likewise leave any prefix). The
  // default gathers the pieces into one buffer and makes one WriteAt of it.
  virtual int WriteGatherAt(uint64_t pos, const WritePiece* pieces,
                            size_t count, size_t* written);

  // Durability barrier: returns only when every write made through this
  // handle so far is on stable storage.
  virtual int Flush() = 0;

  // Sets the end of file to `size`, growing (with zero bytes) or cutting the
  // file. Needs write access.
  virtual int SetSize(uint64_t size) = 0;

  virtual int GetSize(uint64_t* size) = 0;

  // Exclusive, non-blocking lock of `len` bytes at `offset` (offsets beyond
  // the end of file are fine). Locks belong to this handle: another handle,
  // even in the same process, conflicts with them. A failed attempt answers
  // kErrLockViolation, and so does a range overlapping one this handle
  // already holds. `len` 0 or a range ending beyond kMaxLockEnd answers
  // kErrInvalidParameter. Unlock releases exactly a range locked before;
  // any other range answers kErrNotLocked.
  virtual int LockRange(uint64_t offset, uint64_t len) = 0;
  virtual int UnlockRange(uint64_t offset, uint64_t len) = 0;
};

// The file-system services. Tests substitute or wrap it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates the regular file `name` (used unchanged). Failures:
  // kErrFileNotFound (missing file), kErrPathNotFound (missing directory on
  // the way), kErrAccessDenied (no permission, or not a regular file),
  // kErrSharingViolation, kErrInvalidName (empty, embedded NUL, too long).
  virtual int Open(const std::string& name, const FileOpenOptions& options,
                   std::unique_ptr<File>* file) = 0;

  // Deletes the file `name`. Fails with kErrSharingViolation while a handle
  // opened through Open holds it, kErrAccessDenied for a directory.
  virtual int Delete(const std::string& name) = 0;

  // Gives the file `from` the name `to`, replacing a file of that name, in
  // one step: whoever opens `to` finds the old file or the new one, never a
  // mix; the change of name is durable when this returns. Fails with
  // kErrNotSameDevice when the two names lie on different file systems,
  // kErrSharingViolation while a handle opened through Open holds `to`,
  // kErrAccessDenied when either names a directory, and as Open for
  // missing files or directories.
  virtual int Rename(const std::string& from, const std::string& to) = 0;

  // Creates a new temporary file with a unique name, readable and writable
  // by the owner only, under $TMPDIR or /tmp, open for reading and writing.
  // Its handle takes part in no sharing check (nobody else knows the name),
  // so it may be deleted while open. The caller deletes it.
  virtual int CreateTempFile(std::unique_ptr<File>* file,
                             std::string* name) = 0;
};

// The real file system of this machine.
FileSystem* DefaultFileSystem();

// Process-wide counts of the work done through the handles of the real file
// system (DefaultFileSystem, its temporary files included): calls of Flush,
// calls of WriteAt and WriteGatherAt with the bytes they wrote, and the
// time spent in Flush.
// Always on; each count is one relaxed atomic addition.
//
// When the environment variable PTF_IO_STATS names a file at the moment the
// process ends normally (exit or a return from main, after the destructors
// of thread-local objects), the process writes its counts there in the form
// of WriteIoStats, replacing the file. Benchmarks use it to learn what a
// program they run did.
struct IoStats {
  uint64_t flushes = 0;
  uint64_t writes = 0;
  uint64_t bytes_written = 0;
  uint64_t flush_nanoseconds = 0;
};

// The counts since the process started.
IoStats GetIoStats();

// Writes `stats` to the file `path`, one "name value" line per count, and
// reads such a file back. Both return 0 or a platform error number
// (ReadIoStats answers kErrInvalidData for a file not in that form).
int WriteIoStats(const std::string& path, const IoStats& stats);
int ReadIoStats(const std::string& path, IoStats* stats);

}  // namespace platform

#endif  // PLATFORM_FILE_H_
