// The byte-range locks between stations, and the lock attempt that takes
// them.
//
// Every lock lies far beyond any data, at kLockBase plus an offset:
//
//   reader slot s   s (0..1022), 1 byte   a station reading a shared file
//   writer byte     1023, 1 byte          a station writing a shared file
//   all-slots lock  0, 1023 bytes         a station committing
//   lock id x       1025 + x, 1 byte      LOCK of a table, HOLD of a record
#ifndef PTF_COMMIT_LOCK_BYTES_H_
#define PTF_COMMIT_LOCK_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wait_observer.h"
#include "ptf/store/os_file.h"

namespace ptf {

namespace lock_bytes {
inline constexpr uint64_t kBase = uint64_t{1} << 31;
inline constexpr uint32_t kReaderSlots = PtfOsFile::kReaderSlots;  // 1023
inline constexpr uint64_t kWriterByte = 1023;
inline constexpr uint64_t kAllSlotsOffset = 0;
inline constexpr uint64_t kAllSlotsLength = kReaderSlots;
inline constexpr uint64_t kLockIdBase = 1025;
// Attempts of a lock that does not wait, and the pause between attempts.
inline constexpr int kAttempts = 3;
inline constexpr uint32_t kRetryMilliseconds = 1;
}  // namespace lock_bytes

// The trace line written for every failed lock attempt.
inline constexpr char kLockFailedTrace[] = "LockFile failed with error ";

// Where lock attempts report their failures when tracing is on.
class LockTrace {
 public:
  virtual ~LockTrace() = default;
  virtual bool enabled() const = 0;
  virtual void Write(std::string_view line) = 0;
};

// The ranges a lock attempt can take.
enum class LockTarget {
  kReaderSlot,  // the OS file's current reader slot; advances on collision
  kWriterByte,
  kAllSlots,
};

// Takes a lock of `os_file`: the range at kBase + `offset`, `length` bytes.
// Succeeds at once without a handle. Otherwise tries up to kAttempts times,
// or until it succeeds when `wait` is set, sleeping kRetryMilliseconds after
// each failure and writing "LockFile failed with error <code>" to `trace`
// when one is given and enabled. A waiting attempt gives up at once on an
// error other than a lock held elsewhere (kErrLockViolation), which no
// waiting would end. Returns 0 or the last OS error code. A waiting attempt
// tells `waits`, when given, after each failure that it goes on waiting,
// and once it is over, that the wait has ended.
int LockAttempt(PtfOsFile& os_file, uint64_t offset, uint64_t length, bool wait,
                LockTrace* trace, platform::WaitObserver* waits = nullptr);

// LockAttempt of one of the fixed ranges. For the reader slot each failed
// attempt moves the OS file's slot on to (s + 1) mod 1023 before the next.
int LockAttempt(PtfOsFile& os_file, LockTarget target, bool wait,
                LockTrace* trace, platform::WaitObserver* waits = nullptr);

// Releases a range taken by LockAttempt; errors are ignored.
void Unlock(PtfOsFile& os_file, uint64_t offset, uint64_t length);
void Unlock(PtfOsFile& os_file, LockTarget target);

// The offset (from kBase) of lock id `id`.
inline uint64_t LockIdOffset(uint32_t id) {
  return lock_bytes::kLockIdBase + id;
}

}  // namespace ptf

#endif  // PTF_COMMIT_LOCK_BYTES_H_
