/*
 * Models files as byte vectors shared between a name and every handle opened on it, so a handle
 * keeps its data after Delete or Rename. Open enforces directories, sharing modes against every
 * other open handle and one-shot injected failures. Each MemoryFile registers its options in
 * FileData when built and removes them, with its byte-range locks, when destroyed. Reads and
 * writes go straight to the shared bytes and honour the per-file injected errors and write limit.
 * Failures set the platform's last error through Fail.
 */
#include "ptf/store/testing/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace ptf::testing {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileOpenOptions;
using platform::FileShare;

namespace {

// Read-write access counts as both reading and writing, because each test only excludes the
// opposite one-way access.
bool Reads(FileAccess a) { return a != FileAccess::kWrite; }
bool Writes(FileAccess a) { return a != FileAccess::kRead; }
bool DeniesRead(FileShare s) {
  return s == FileShare::kDenyRead || s == FileShare::kDenyAll;
}
bool DeniesWrite(FileShare s) {
  return s == FileShare::kDenyWrite || s == FileShare::kDenyAll;
}

// Records the error as the platform's last error and also returns it, so callers can use either.
int Fail(int error) {
  platform::SetLastError(error);
  return error;
}

}  // namespace

struct MemoryFileSystem::FileData {
  struct Lock {
    // Identifies the handle, so UnlockRange and the destructor touch only that handle's own locks.
    const void* owner;
    uint64_t offset;
    uint64_t length;
  };
  std::vector<uint8_t> bytes;
  std::vector<FileOpenOptions> open_handles;  // one entry per open handle
  std::vector<Lock> locks;
  // Caps the bytes that one WriteAt stores, to produce short writes.
  size_t write_limit = SIZE_MAX;
  int read_error = 0;
  int write_error = 0;
};

namespace {

class MemoryFile : public platform::File {
 public:
  MemoryFile(std::shared_ptr<MemoryFileSystem::FileData> data,
             FileOpenOptions options)
      : data_(std::move(data)), options_(options) {
    data_->open_handles.push_back(options_);
  }
  ~MemoryFile() override {
    auto& handles = data_->open_handles;
    // Removes one entry with the same access and share; entries that match on these are
    // interchangeable for the sharing check.
    auto it = std::find_if(handles.begin(), handles.end(), [&](const auto& o) {
      return o.access == options_.access && o.share == options_.share;
    });
    if (it != handles.end()) handles.erase(it);
    auto& locks = data_->locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [&](const auto& l) { return l.owner == this; }),
                locks.end());
  }

  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
    *got = 0;
    if (!Reads(options_.access)) return Fail(platform::kErrAccessDenied);
    if (data_->read_error != 0) return Fail(data_->read_error);
    const auto& bytes = data_->bytes;
    // Reading at or past the end succeeds with nothing read; a read that crosses the end is short.
    if (pos >= bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(len, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    *got = n;
    return 0;
  }

  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    *written = 0;
    if (!Writes(options_.access)) return Fail(platform::kErrAccessDenied);
    if (data_->write_error != 0) return Fail(data_->write_error);
    // With a write limit this becomes a short write that still returns success, with *written <
    // len.
    const size_t n = std::min(len, data_->write_limit);
    auto& bytes = data_->bytes;
    // Writing past the end grows the file and zero-fills the skipped bytes: 3 bytes at 10 on a
    // 4-byte file leave size 13, with bytes 4..9 zero.
    if (bytes.size() < pos + n) bytes.resize(pos + n);
    std::memcpy(bytes.data() + pos, buf, n);
    *written = n;
    return 0;
  }

  int Flush() override { return 0; }

  int SetSize(uint64_t size) override {
    if (!Writes(options_.access)) return Fail(platform::kErrAccessDenied);
    data_->bytes.resize(size);
    return 0;
  }

  int GetSize(uint64_t* size) override {
    *size = data_->bytes.size();
    return 0;
  }

  int LockRange(uint64_t offset, uint64_t len) override {
    for (const auto& l : data_->locks) {
      // Ranges are half-open: a lock on [0,10) and a request at 10 do not overlap. An overlapping
      // lock held by the same handle also fails.
      const bool overlap =
          offset < l.offset + l.length && l.offset < offset + len;
      if (overlap) return Fail(platform::kErrLockViolation);
    }
    data_->locks.push_back({this, offset, len});
    return 0;
  }

  int UnlockRange(uint64_t offset, uint64_t len) override {
    auto& locks = data_->locks;
    auto it = std::find_if(locks.begin(), locks.end(), [&](const auto& l) {
      // Only an exact match of this handle's range unlocks; a sub-range fails.
      return l.owner == this && l.offset == offset && l.length == len;
    });
    if (it == locks.end()) return Fail(platform::kErrLockViolation);
    locks.erase(it);
    return 0;
  }

 private:
  std::shared_ptr<MemoryFileSystem::FileData> data_;
  FileOpenOptions options_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

std::vector<uint8_t> MemoryFileSystem::Bytes(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? std::vector<uint8_t>() : it->second->bytes;
}

void MemoryFileSystem::SetBytes(const std::string& name,
                                std::vector<uint8_t> bytes) {
  auto& data = files_[name];
  if (!data) data = std::make_shared<FileData>();
  data->bytes = std::move(bytes);
}

bool MemoryFileSystem::Exists(const std::string& name) const {
  return files_.count(name) != 0;
}

void MemoryFileSystem::LimitWrites(const std::string& name, size_t limit) {
  files_.at(name)->write_limit = limit;
}

void MemoryFileSystem::FailReads(const std::string& name, int error) {
  files_.at(name)->read_error = error;
}

void MemoryFileSystem::FailWrites(const std::string& name, int error) {
  files_.at(name)->write_error = error;
}

int MemoryFileSystem::Open(const std::string& name,
                           const FileOpenOptions& options,
                           std::unique_ptr<platform::File>* file) {
  file->reset();
  if (auto it = open_failures_.find(name); it != open_failures_.end()) {
    const int error = it->second;
    // Consumed here, so only the next Open fails.
    open_failures_.erase(it);
    return Fail(error);
  }
  const size_t slash = name.rfind('/');
  // A name whose only slash is at the front, such as "/a", needs no directory; "d/a" needs "d".
  if (slash != std::string::npos && slash != 0 &&
      directories_.count(name.substr(0, slash)) == 0) {
    return Fail(platform::kErrPathNotFound);
  }
  auto it = files_.find(name);
  if (it == files_.end()) {
    // Every other disposition creates a missing file.
    if (options.disposition == FileDisposition::kOpenExisting) {
      return Fail(platform::kErrFileNotFound);
    }
    it = files_.emplace(name, std::make_shared<FileData>()).first;
  } else {
    for (const FileOpenOptions& other : it->second->open_handles) {
      // Checked both ways: the new handle's access against the others' sharing, and their access
      // against its sharing.
      const bool conflict =
          (Reads(options.access) && DeniesRead(other.share)) ||
          (Writes(options.access) && DeniesWrite(other.share)) ||
          (Reads(other.access) && DeniesRead(options.share)) ||
          (Writes(other.access) && DeniesWrite(options.share));
      if (conflict) return Fail(platform::kErrSharingViolation);
    }
    // Truncation comes after the sharing check, so a refused open leaves the bytes as they were.
    if (options.disposition == FileDisposition::kCreateAlways) {
      it->second->bytes.clear();
    }
  }
  *file = std::make_unique<MemoryFile>(it->second, options);
  return 0;
}

int MemoryFileSystem::Delete(const std::string& name) {
  if (files_.erase(name) == 0) return Fail(platform::kErrFileNotFound);
  return 0;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  auto moved = files_.extract(from);
  if (moved.empty()) return Fail(platform::kErrFileNotFound);
  // An existing target is replaced; renaming a missing name fails before that point.
  files_.erase(to);
  moved.key() = to;
  files_.insert(std::move(moved));
  return 0;
}

int MemoryFileSystem::CreateTempFile(std::unique_ptr<platform::File>* file,
                                     std::string* name) {
  *name = "/tmp/memory-temp-" + std::to_string(++temp_counter_);
  // Registered so that the directory check in Open passes.
  directories_.insert("/tmp");
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.share = FileShare::kDenyAll;
  options.disposition = FileDisposition::kCreateAlways;
  return Open(*name, options, file);
}

}  // namespace ptf::testing
