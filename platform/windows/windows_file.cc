// The Windows file system behind platform/file.h: handles from CreateFileW
// with the system's own sharing modes, positioned transfers through
// OVERLAPPED offsets, byte-range locks with LockFileEx (they belong to the
// handle, as the interface asks), FlushFileBuffers as the durability
// barrier. Errors are GetLastError's numbers, which the engine speaks.
//
// Byte-range locks on Windows are mandatory: a range one handle locks
// cannot be read or written through another handle. The engine keeps its
// lock bytes far beyond its data (ptf/commit/lock_bytes.h), so only other
// handles' locks of the same bytes are affected.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/io_stats_internal.h"
#include "platform/windows/wide_names.h"

namespace platform {

namespace {

// Largest transfer handed to one ReadFile/WriteFile call (a DWORD count).
constexpr size_t kMaxTransfer = size_t{1} << 30;
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
constexpr wchar_t kTempFilePrefix[] = L"ptf";

int Fail(int error) {
  SetLastError(error);
  return error;
}

int FailWithLastError() { return Fail(FromWindowsError(::GetLastError())); }

// --- I/O statistics ----------------------------------------------------------

// Registered while the statics are initialised, so that the report runs
// after the destructors of the static objects made later.
[[maybe_unused]] const bool g_io_stats_report_registered =
    std::atexit(ReportIoStatsAtExit) == 0;

int CheckName(const std::string& name, std::wstring* wide) {
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.size() >= kMaxPathName || !ToWide(name, wide)) {
    return kErrInvalidName;
  }
  return kErrNone;
}

OVERLAPPED At(uint64_t pos) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, bool can_read, bool can_write)
      : handle_(handle), can_read_(can_read), can_write_(can_write) {}

  ~WindowsFile() override { CloseHandle(handle_); }

  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
    *got = 0;
    if (!can_read_) return Fail(kErrAccessDenied);
    if (pos > kMaxOffset || len > kMaxOffset - pos) {
      return Fail(kErrInvalidParameter);
    }
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < len) {
      const DWORD chunk =
          static_cast<DWORD>(std::min(len - done, kMaxTransfer));
      OVERLAPPED ov = At(pos + done);
      DWORD n = 0;
      if (!ReadFile(handle_, p + done, chunk, &n, &ov)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_HANDLE_EOF) break;
        *got = done;
        return Fail(FromWindowsError(e));
      }
      if (n == 0) break;  // end of file
      done += n;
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
      const DWORD chunk =
          static_cast<DWORD>(std::min(len - done, kMaxTransfer));
      OVERLAPPED ov = At(pos + done);
      DWORD n = 0;
      const BOOL ok = WriteFile(handle_, p + done, chunk, &n, &ov);
      if (n > 0) Count(&g_io_counters.bytes_written, n);
      if (!ok) {
        *written = done + n;
        return FailWithLastError();
      }
      if (n == 0) {  // no progress and no reason: treat as a device fault
        *written = done;
        return Fail(kErrWriteFault);
      }
      done += n;
    }
    *written = done;
    return kErrNone;
  }

  int Flush() override {
    Count(&g_io_counters.flushes, 1);
    const auto start = std::chrono::steady_clock::now();
    const BOOL ok = FlushFileBuffers(handle_);
    Count(&g_io_counters.flush_nanoseconds,
          static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count()));
    // A handle without write access has nothing to flush; Windows refuses
    // it with ERROR_ACCESS_DENIED.
    if (!ok && can_write_) return FailWithLastError();
    return kErrNone;
  }

  int SetSize(uint64_t size) override {
    if (!can_write_) return Fail(kErrAccessDenied);
    if (size > kMaxOffset) return Fail(kErrInvalidParameter);
    FILE_END_OF_FILE_INFO info = {};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &info,
                                    sizeof info)) {
      return FailWithLastError();
    }
    return kErrNone;
  }

  int GetSize(uint64_t* size) override {
    LARGE_INTEGER s = {};
    if (!GetFileSizeEx(handle_, &s)) {
      *size = 0;
      return FailWithLastError();
    }
    *size = static_cast<uint64_t>(s.QuadPart);
    return kErrNone;
  }

  int LockRange(uint64_t offset, uint64_t len) override {
    if (len == 0 || offset > kMaxLockEnd || len > kMaxLockEnd - offset) {
      return Fail(kErrInvalidParameter);
    }
    // Windows would let one handle lock overlapping ranges; refuse an
    // overlap as on every platform, so that locks never nest.
    auto next = locks_.lower_bound(offset + len);
    if (next != locks_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second > offset) {
        return Fail(kErrLockViolation);
      }
    }
    OVERLAPPED ov = At(offset);
    if (!LockFileEx(
            handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
            static_cast<DWORD>(len), static_cast<DWORD>(len >> 32), &ov)) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
        return Fail(kErrLockViolation);
      }
      return Fail(FromWindowsError(e));
    }
    locks_.emplace(offset, len);
    return kErrNone;
  }

  int UnlockRange(uint64_t offset, uint64_t len) override {
    auto it = locks_.find(offset);
    if (it == locks_.end() || it->second != len) return Fail(kErrNotLocked);
    OVERLAPPED ov = At(offset);
    if (!UnlockFileEx(handle_, 0, static_cast<DWORD>(len),
                      static_cast<DWORD>(len >> 32), &ov)) {
      return FailWithLastError();
    }
    locks_.erase(it);
    return kErrNone;
  }

 private:
  const HANDLE handle_;
  const bool can_read_;
  const bool can_write_;
  std::map<uint64_t, uint64_t> locks_;  // offset -> length, none overlapping
};

DWORD ShareMode(FileShare share) {
  switch (share) {
    case FileShare::kDenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case FileShare::kDenyAll:
      return 0;
    case FileShare::kDenyWrite:
      return FILE_SHARE_READ;
    case FileShare::kDenyRead:
      return FILE_SHARE_WRITE;
  }
  return 0;
}

DWORD Disposition(FileDisposition disposition) {
  switch (disposition) {
    case FileDisposition::kOpenExisting:
      return OPEN_EXISTING;
    case FileDisposition::kOpenOrCreate:
      return OPEN_ALWAYS;
    case FileDisposition::kCreateAlways:
      return CREATE_ALWAYS;
  }
  return OPEN_EXISTING;
}

bool IsDirectory(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WindowsFileSystem final : public FileSystem {
 public:
  int Open(const std::string& name, const FileOpenOptions& options,
           std::unique_ptr<File>* file) override {
    file->reset();
    std::wstring wide;
    if (const int e = CheckName(name, &wide)) return Fail(e);
    const bool reads = options.access != FileAccess::kWrite;
    const bool writes = options.access != FileAccess::kRead;
    DWORD access = 0;
    if (reads) access |= GENERIC_READ;
    if (writes) access |= GENERIC_WRITE;
    // The files of a handle without FILE_SHARE_DELETE cannot be deleted or
    // replaced while it is open, as the interface promises.
    const HANDLE handle = CreateFileW(
        wide.c_str(), access, ShareMode(options.share), nullptr,
        Disposition(options.disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      // A directory opened as a file is refused with access denied.
      return Fail(FromWindowsError(e));
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return Fail(kErrAccessDenied);
    }
    *file = std::make_unique<WindowsFile>(handle, reads, writes);
    return kErrNone;
  }

  int Delete(const std::string& name) override {
    std::wstring wide;
    if (const int e = CheckName(name, &wide)) return Fail(e);
    if (!DeleteFileW(wide.c_str())) return FailWithLastError();
    return kErrNone;
  }

  int Rename(const std::string& from, const std::string& to) override {
    std::wstring wide_from, wide_to;
    if (const int e = CheckName(from, &wide_from)) return Fail(e);
    if (const int e = CheckName(to, &wide_to)) return Fail(e);
    if (IsDirectory(wide_from) || IsDirectory(wide_to)) {
      return Fail(kErrAccessDenied);
    }
    // Without MOVEFILE_COPY_ALLOWED a move across volumes fails with
    // ERROR_NOT_SAME_DEVICE instead of copying; write-through makes the
    // new name durable before the call returns.
    if (!MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return FailWithLastError();
    }
    return kErrNone;
  }

  int CreateTempFile(std::unique_ptr<File>* file, std::string* name) override {
    file->reset();
    name->clear();
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return Fail(kErrPathNotFound);
    wchar_t path[MAX_PATH];
    // Makes a new, empty file of a unique name.
    if (GetTempFileNameW(dir, kTempFilePrefix, 0, path) == 0) {
      return FailWithLastError();
    }
    // Nobody else knows the name: the handle shares everything, deletion
    // included.
    const HANDLE handle = CreateFileW(
        path, GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const int e = FromWindowsError(::GetLastError());
      DeleteFileW(path);
      return Fail(e);
    }
    *file = std::make_unique<WindowsFile>(handle, true, true);
    *name = ToNarrow(path);
    return kErrNone;
  }
};

}  // namespace

FileSystem* DefaultFileSystem() {
  static WindowsFileSystem* const fs = new WindowsFileSystem();
  return fs;
}

}  // namespace platform
