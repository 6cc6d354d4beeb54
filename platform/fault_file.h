// A FileSystem for tests that wraps another one and injects faults: failed
// or short writes, failed flushes, and power loss (every change made since a
// file's last successful Flush is forgotten).
//
//   platform::FaultInjector faults;
//   platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
//   ... open files through &fs, write, flush ...
//   faults.FailWrite(3);           // the third write from now: disk full
//   faults.SimulatePowerLoss();    // files back to their last flush
//
// Write and flush counts run over all files of the injector, in the order
// the calls arrive; "the n-th from now" counts from the arming call, 1 being
// the next one.
#ifndef PLATFORM_FAULT_FILE_H_
#define PLATFORM_FAULT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"

namespace platform {

namespace fault_internal {
struct Shared;
}  // namespace fault_internal

// The faults to inject and the undo records of every file, shared by all
// files opened through the FaultFileSystems that use it. Thread-safe.
class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // The n-th write from now (n >= 1) stores nothing and answers `error`.
  void FailWrite(int n, int error = kErrHandleDiskFull);

  // From the n-th write from now on, every write stores nothing and answers
  // `error`, like a full disk, until Reset.
  void FailWritesFrom(int n, int error = kErrHandleDiskFull);

  // The n-th write from now stores only its first `keep` bytes and answers
  // `error` with *written = keep (kErrNone: a silent short transfer).
  void ShortWrite(int n, size_t keep, int error = kErrHandleDiskFull);

  // The n-th flush from now makes nothing durable and answers `error`.
  void FailFlush(int n, int error = kErrWriteFault);

  // Disarms every fault armed so far; the counters keep running.
  void Reset();

  // Write and flush calls seen so far (faulty ones included).
  uint64_t writes() const;
  uint64_t flushes() const;

  // Number of files with changes not yet made durable by a Flush.
  size_t unflushed_files() const;

  // Power loss: every open file of this injector dies (its locks and
  // sharing claims are released; every later call answers
  // kErrInvalidHandle, so drop it), then each file is put back to exactly
  // its content and size at its last successful Flush (for a file not
  // flushed since it was opened through this injector: at that open).
  // Files deleted through the injector stay deleted. Returns 0 or the first
  // error met while restoring.
  int SimulatePowerLoss();

  // A power loss after the disk reordered the writes since the last flush:
  // of those that overwrote bytes inside the file, the ones for which
  // `lost(pos, len)` holds never reached it; all others did. The files
  // stay as they are otherwise, and every open file dies as above.
  int SimulatePowerLossLosing(
      const std::function<bool(uint64_t pos, uint64_t len)>& lost);

 private:
  friend class FaultFileSystem;
  std::shared_ptr<fault_internal::Shared> shared_;
};

// Wraps `base` (not owned; it must outlive every file opened here and the
// injector's SimulatePowerLoss) and reports to `injector` (not owned; files
// may outlive it). A handle opened with write access only is opened for
// reading and writing in `base`, since undo records read the old bytes;
// reads through it still answer kErrAccessDenied. The other open options
// (sharing, disposition, owner_only) go to `base` unchanged.
class FaultFileSystem final : public FileSystem {
 public:
  FaultFileSystem(FileSystem* base, FaultInjector* injector);

  int Open(const std::string& name, const FileOpenOptions& options,
           std::unique_ptr<File>* file) override;
  int Delete(const std::string& name) override;
  // A renamed file keeps its undo records under its new name (a power loss
  // puts it back under that name); a file it replaces is forgotten as on
  // Delete.
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTempFile(std::unique_ptr<File>* file, std::string* name) override;

 private:
  FileSystem* const base_;
  const std::shared_ptr<fault_internal::Shared> shared_;
};

}  // namespace platform

#endif  // PLATFORM_FAULT_FILE_H_
