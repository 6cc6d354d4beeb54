// Test helper: a FileSystem that stops the "process" at a chosen write or
// flush. The n-th write-or-flush call through its files (counted from when
// it is armed) throws SimulatedCrash instead of running, and so does every
// later one: nothing after a crash reaches the disk. Wrapped around a
// FaultFileSystem, a crash followed by SimulatePowerLoss is a power failure
// at that point. A crash at a gathered write (several pieces written in one
// call) tears it: a prefix of it is written before the crash.
#ifndef PTF_COMMIT_TESTING_CRASH_FILE_SYSTEM_H_
#define PTF_COMMIT_TESTING_CRASH_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/forwarding_file.h"

namespace ptf::testing {

struct SimulatedCrash {};

class CrashFileSystem final : public platform::ForwardingFileSystem {
 public:
  explicit CrashFileSystem(platform::FileSystem* base)
      : ForwardingFileSystem(base) {}

  // The n-th write or flush from now (n >= 1) crashes; 0 disarms.
  void CrashAt(uint64_t n) {
    crash_at_ = n == 0 ? 0 : calls_ + n;
    crashed_ = false;
  }
  // Write and flush calls so far (crashed ones included).
  uint64_t calls() const { return calls_; }
  bool crashed() const { return crashed_; }

  // Files opened here count their writes and flushes; temporary files and
  // deletes go to `base` unchanged.
  int Open(const std::string& name, const platform::FileOpenOptions& options,
           std::unique_ptr<platform::File>* file) override;

  // Counts a write or flush call; throws when it is the one to crash at or
  // when the crash happened already.
  void Count();
  // Whether the next write or flush is the one to crash at.
  bool CrashesNext() const {
    return !crashed_ && crash_at_ != 0 && calls_ + 1 >= crash_at_;
  }

 private:
  uint64_t calls_ = 0;
  uint64_t crash_at_ = 0;
  bool crashed_ = false;
};

}  // namespace ptf::testing

#endif  // PTF_COMMIT_TESTING_CRASH_FILE_SYSTEM_H_
