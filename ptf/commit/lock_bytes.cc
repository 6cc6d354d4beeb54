#include "ptf/commit/lock_bytes.h"

#include <functional>

#include "platform/clock.h"
#include "platform/errors.h"

namespace ptf {

namespace lb = lock_bytes;

namespace {

struct Range {
  uint64_t offset;
  uint64_t length;
};

Range RangeOf(const PtfOsFile& os_file, LockTarget target) {
  switch (target) {
    case LockTarget::kReaderSlot:
      return {os_file.reader_slot(), 1};
    case LockTarget::kWriterByte:
      return {lb::kWriterByte, 1};
    case LockTarget::kAllSlots:
      break;
  }
  return {lb::kAllSlotsOffset, lb::kAllSlotsLength};
}

// Tells the observer, if any, that a wait it was told about has ended.
class WaitReport {
 public:
  explicit WaitReport(platform::WaitObserver* waits) : waits_(waits) {}
  ~WaitReport() {
    if (waits_ != nullptr && state_ == State::kWaiting) waits_->WaitEnded();
  }
  WaitReport(const WaitReport&) = delete;
  WaitReport& operator=(const WaitReport&) = delete;

  void StillWaiting() {
    if (waits_ == nullptr) return;
    state_ = State::kWaiting;
    waits_->StillWaiting();
  }

 private:
  enum class State { kNotWaiting, kWaiting };
  platform::WaitObserver* const waits_;
  State state_ = State::kNotWaiting;
};

// The attempts: `range` gives the range of each try, `after_failure` runs
// after each failed one (before the pause).
int Attempts(PtfOsFile& os_file, bool wait, LockTrace* trace,
             platform::WaitObserver* waits, const std::function<Range()>& range,
             const std::function<void()>& after_failure) {
  if (!os_file.is_open()) return 0;
  WaitReport report(wait ? waits : nullptr);
  int error = 0;
  for (int attempt = 0; wait || attempt < lb::kAttempts; ++attempt) {
    const Range r = range();
    error = os_file.LockRange(lb::kBase + r.offset, r.length);
    if (error == 0) return 0;
    // Only another station's lock goes away by waiting; any other error
    // (a handle that died, a range the platform refuses) would wait forever.
    if (wait && error != platform::kErrLockViolation) return error;
    if (trace != nullptr && trace->enabled()) {
      trace->Write(std::string(kLockFailedTrace) + std::to_string(error));
    }
    report.StillWaiting();
    platform::SleepMilliseconds(lb::kRetryMilliseconds);
    after_failure();
  }
  return error;
}

}  // namespace

int LockAttempt(PtfOsFile& os_file, uint64_t offset, uint64_t length, bool wait,
                LockTrace* trace, platform::WaitObserver* waits) {
  return Attempts(
      os_file, wait, trace, waits,
      [&] {
        return Range{offset, length};
      },
      [] {});
}

int LockAttempt(PtfOsFile& os_file, LockTarget target, bool wait,
                LockTrace* trace, platform::WaitObserver* waits) {
  return Attempts(
      os_file, wait, trace, waits, [&] { return RangeOf(os_file, target); },
      [&] {
        if (target == LockTarget::kReaderSlot) {
          os_file.set_reader_slot(os_file.reader_slot() + 1);
        }
      });
}

void Unlock(PtfOsFile& os_file, uint64_t offset, uint64_t length) {
  os_file.UnlockRange(lb::kBase + offset, length);
}

void Unlock(PtfOsFile& os_file, LockTarget target) {
  const Range range = RangeOf(os_file, target);
  Unlock(os_file, range.offset, range.length);
}

}  // namespace ptf
