#include "platform/fault_file.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {

namespace fault_internal {

namespace {

int Fail(int error) {
  SetLastError(error);
  return error;
}

}  // namespace

// How to undo one change: set the size back to `old_size`, then write
// `old_bytes` back at `pos`. A write keeps the bytes it overwrote that lay
// within the old size; a size change keeps the bytes it cut off.
struct Undo {
  uint64_t old_size;
  uint64_t pos;
  std::string old_bytes;
};

struct FileState {
  FileSystem* base;
  std::vector<Undo> undo;  // oldest first; empty right after a Flush
};

enum class RuleKind { kFailWrite, kFailWritesFrom, kShortWrite, kFailFlush };

struct Rule {
  RuleKind kind;
  uint64_t at;  // the count of the call it concerns
  int error;
  size_t keep;
};

class FaultFile;

struct Shared {
  std::mutex mu;
  uint64_t writes = 0;
  uint64_t flushes = 0;
  std::vector<Rule> rules;
  std::map<std::string, std::shared_ptr<FileState>> files;
  std::set<FaultFile*> live;
};

namespace {

// Reads `len` bytes at `pos` of `file` into *out; fewer at end of file.
int ReadRange(File* file, uint64_t pos, uint64_t len, std::string* out) {
  out->assign(len, '\0');
  size_t got = 0;
  const int e = file->ReadAt(pos, out->data(), len, &got);
  out->resize(got);
  return e;
}

// The undo record of a change that leaves the file at `new_end` bytes
// written or kept from `pos` on: the old size and the old bytes of
// [pos, min(new_end, old size)).
int MakeUndo(File* file, uint64_t pos, uint64_t new_end, Undo* undo) {
  uint64_t old_size = 0;
  if (const int e = file->GetSize(&old_size)) return e;
  undo->old_size = old_size;
  undo->pos = pos;
  undo->old_bytes.clear();
  const uint64_t end = std::min(new_end, old_size);
  if (pos < end) return ReadRange(file, pos, end - pos, &undo->old_bytes);
  return kErrNone;
}

int ApplyUndo(File* file, const Undo& undo) {
  if (const int e = file->SetSize(undo.old_size)) return e;
  if (undo.old_bytes.empty()) return kErrNone;
  size_t written = 0;
  return file->WriteAt(undo.pos, undo.old_bytes.data(), undo.old_bytes.size(),
                       &written);
}

}  // namespace

class FaultFile final : public File {
 public:
  FaultFile(std::unique_ptr<File> base, bool can_read,
            std::shared_ptr<Shared> shared, std::shared_ptr<FileState> state)
      : base_(std::move(base)),
        can_read_(can_read),
        shared_(std::move(shared)),
        state_(std::move(state)) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->live.insert(this);
  }

  ~FaultFile() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->live.erase(this);
    base_.reset();
  }

  // Power loss: the handle dies with its process. Called under the mutex.
  void Kill() { base_.reset(); }

  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    *got = 0;
    if (!base_) return Fail(kErrInvalidHandle);
    if (!can_read_) return Fail(kErrAccessDenied);
    return base_->ReadAt(pos, buf, len, got);
  }

  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    *written = 0;
    if (!base_) return Fail(kErrInvalidHandle);
    const uint64_t n = ++shared_->writes;
    size_t store = len;
    int short_error = kErrNone;
    bool is_short = false;
    for (const Rule& r : shared_->rules) {
      if ((r.kind == RuleKind::kFailWrite && r.at == n) ||
          (r.kind == RuleKind::kFailWritesFrom && n >= r.at)) {
        return Fail(r.error);
      }
      if (r.kind == RuleKind::kShortWrite && r.at == n) {
        is_short = true;
        store = std::min(len, r.keep);
        short_error = r.error;
      }
    }
    Undo undo;
    if (const int e = MakeUndo(base_.get(), pos, pos + store, &undo)) {
      return e;
    }
    state_->undo.push_back(std::move(undo));
    if (const int e = base_->WriteAt(pos, buf, store, written)) return e;
    if (is_short && short_error != kErrNone) return Fail(short_error);
    return kErrNone;
  }

  int Flush() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!base_) return Fail(kErrInvalidHandle);
    const uint64_t n = ++shared_->flushes;
    for (const Rule& r : shared_->rules) {
      if (r.kind == RuleKind::kFailFlush && r.at == n) return Fail(r.error);
    }
    if (const int e = base_->Flush()) return e;
    // A flush makes the whole file durable, whichever handle made changes.
    state_->undo.clear();
    return kErrNone;
  }

  int SetSize(uint64_t size) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!base_) return Fail(kErrInvalidHandle);
    Undo undo;
    // The bytes beyond the new size are what a cut loses.
    if (const int e = MakeUndo(base_.get(), size, UINT64_MAX, &undo)) {
      return e;
    }
    if (const int e = base_->SetSize(size)) return e;
    state_->undo.push_back(std::move(undo));
    return kErrNone;
  }

  int GetSize(uint64_t* size) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    *size = 0;
    if (!base_) return Fail(kErrInvalidHandle);
    return base_->GetSize(size);
  }

  int LockRange(uint64_t offset, uint64_t len) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!base_) return Fail(kErrInvalidHandle);
    return base_->LockRange(offset, len);
  }

  int UnlockRange(uint64_t offset, uint64_t len) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!base_) return Fail(kErrInvalidHandle);
    return base_->UnlockRange(offset, len);
  }

 private:
  std::unique_ptr<File> base_;  // none once killed by a power loss
  const bool can_read_;
  const std::shared_ptr<Shared> shared_;
  const std::shared_ptr<FileState> state_;
};

// The state of `name`, made on first use. Called under the mutex.
std::shared_ptr<FileState> StateOf(Shared* shared, FileSystem* base,
                                   const std::string& name) {
  auto& state = shared->files[name];
  if (!state) state = std::make_shared<FileState>(FileState{base, {}});
  return state;
}

}  // namespace fault_internal

using fault_internal::ApplyUndo;
using fault_internal::FaultFile;
using fault_internal::FileState;
using fault_internal::MakeUndo;
using fault_internal::RuleKind;
using fault_internal::Shared;
using fault_internal::StateOf;
using fault_internal::Undo;

FaultInjector::FaultInjector() : shared_(std::make_shared<Shared>()) {}

FaultInjector::~FaultInjector() = default;

void FaultInjector::FailWrite(int n, int error) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->rules.push_back(
      {RuleKind::kFailWrite, shared_->writes + n, error, 0});
}

void FaultInjector::FailWritesFrom(int n, int error) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->rules.push_back(
      {RuleKind::kFailWritesFrom, shared_->writes + n, error, 0});
}

void FaultInjector::ShortWrite(int n, size_t keep, int error) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->rules.push_back(
      {RuleKind::kShortWrite, shared_->writes + n, error, keep});
}

void FaultInjector::FailFlush(int n, int error) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->rules.push_back(
      {RuleKind::kFailFlush, shared_->flushes + n, error, 0});
}

void FaultInjector::Reset() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->rules.clear();
}

uint64_t FaultInjector::writes() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->writes;
}

uint64_t FaultInjector::flushes() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->flushes;
}

size_t FaultInjector::unflushed_files() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  size_t count = 0;
  for (const auto& [name, state] : shared_->files) {
    if (!state->undo.empty()) ++count;
  }
  return count;
}

namespace {

// What a power loss does to the files behind `shared`: every open handle
// dies, and each file's unflushed writes are undone newest first, by
// `undo` for each of them, before the file is flushed.
int RollBackUnflushed(Shared& shared,
                      const std::function<int(File*, const Undo&)>& undo) {
  std::lock_guard<std::mutex> lock(shared.mu);
  for (FaultFile* file : shared.live) file->Kill();
  int first_error = kErrNone;
  for (auto& [name, state] : shared.files) {
    if (state->undo.empty()) continue;
    std::unique_ptr<File> file;
    int e = state->base->Open(name,
                              {FileAccess::kReadWrite, FileShare::kDenyNone,
                               FileDisposition::kOpenExisting},
                              &file);
    for (auto it = state->undo.rbegin();
         e == kErrNone && it != state->undo.rend(); ++it) {
      e = undo(file.get(), *it);
    }
    if (e == kErrNone) e = file->Flush();
    if (e != kErrNone && first_error == kErrNone) first_error = e;
    state->undo.clear();
  }
  return first_error;
}

}  // namespace

int FaultInjector::SimulatePowerLoss() {
  return RollBackUnflushed(*shared_, ApplyUndo);
}

int FaultInjector::SimulatePowerLossLosing(
    const std::function<bool(uint64_t pos, uint64_t len)>& lost) {
  // Only the chosen writes are lost; sizes stay as they are.
  return RollBackUnflushed(*shared_, [&](File* file, const Undo& undo) -> int {
    if (undo.old_bytes.empty() || !lost(undo.pos, undo.old_bytes.size())) {
      return kErrNone;
    }
    size_t written = 0;
    return file->WriteAt(undo.pos, undo.old_bytes.data(), undo.old_bytes.size(),
                         &written);
  });
}

FaultFileSystem::FaultFileSystem(FileSystem* base, FaultInjector* injector)
    : base_(base), shared_(injector->shared_) {}

int FaultFileSystem::Open(const std::string& name,
                          const FileOpenOptions& options,
                          std::unique_ptr<File>* file) {
  file->reset();
  // Replacing a file is a size change too: keep what it held. The probe
  // must not leave its own failure behind as the last error.
  Undo replaced;
  bool has_replaced = false;
  if (options.disposition == FileDisposition::kCreateAlways) {
    const int saved_error = LastError();
    std::unique_ptr<File> probe;
    if (base_->Open(name,
                    {FileAccess::kRead, FileShare::kDenyNone,
                     FileDisposition::kOpenExisting},
                    &probe) == kErrNone) {
      has_replaced = MakeUndo(probe.get(), 0, UINT64_MAX, &replaced) == 0;
    }
    SetLastError(saved_error);
  }
  FileOpenOptions base_options = options;
  if (base_options.access == FileAccess::kWrite) {
    base_options.access = FileAccess::kReadWrite;
  }
  std::unique_ptr<File> base_file;
  if (const int e = base_->Open(name, base_options, &base_file)) return e;

  std::shared_ptr<FileState> state;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    state = StateOf(shared_.get(), base_, name);
    if (has_replaced && replaced.old_size != 0) {
      state->undo.push_back(std::move(replaced));
    }
  }
  const bool can_read = options.access != FileAccess::kWrite;
  *file = std::make_unique<FaultFile>(std::move(base_file), can_read, shared_,
                                      std::move(state));
  return kErrNone;
}

int FaultFileSystem::Delete(const std::string& name) {
  if (const int e = base_->Delete(name)) return e;
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->files.erase(name);
  return kErrNone;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const int e = base_->Rename(from, to)) return e;
  std::lock_guard<std::mutex> lock(shared_->mu);
  auto moved = shared_->files.extract(from);
  shared_->files.erase(to);
  if (!moved.empty()) {
    moved.key() = to;
    shared_->files.insert(std::move(moved));
  }
  return kErrNone;
}

int FaultFileSystem::CreateTempFile(std::unique_ptr<File>* file,
                                    std::string* name) {
  std::unique_ptr<File> base_file;
  if (const int e = base_->CreateTempFile(&base_file, name)) return e;
  std::shared_ptr<FileState> state;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    state = StateOf(shared_.get(), base_, *name);
  }
  *file = std::make_unique<FaultFile>(std::move(base_file), true, shared_,
                                      std::move(state));
  return kErrNone;
}

}  // namespace platform
