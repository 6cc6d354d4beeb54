/*
 * Supplies a monotonic clock counted from a start point fixed while static objects are built, a
 * sleep that yields on zero, conversion of Unix time to local broken-down time, and one
 * process-wide Clock that forwards to the first two.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {

constexpr int64_t kNanosPerHundredth = 10'000'000;

std::chrono::steady_clock::time_point ProgramStart() {
  // A function-local static is initialized once, on the first call, even with concurrent callers;
  // that call's moment is the start.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

// Fixes the start while the program's static objects are made, i.e. at its
// start, unless an earlier static initializer already asked for the clock.
[[maybe_unused]] const bool start_fixed = (ProgramStart(), true);

}  // namespace

int64_t ClockHundredths() {
  const auto elapsed = std::chrono::steady_clock::now() - ProgramStart();
  // Truncating division: 1,234,567,890 ns elapsed gives 123 hundredths.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() /
         kNanosPerHundredth;
}

void SleepMilliseconds(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalDateTime ToLocalDateTime(int64_t unix_seconds, int64_t nanoseconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm = {};
  LocalDateTime out;
#ifdef _WIN32
  // When the conversion fails, every field of the result stays 0.
  if (localtime_s(&tm, &t) != 0) return out;
#else
  if (localtime_r(&t, &tm) == nullptr) return out;
#endif
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  // Negative nanoseconds leave hundredths at 0; the clamp caps a second or more at 99, so
  // 1,500,000,000 ns gives 99 rather than 150.
  if (nanoseconds > 0) {
    out.hundredths = static_cast<int>(
        std::min<int64_t>(nanoseconds / kNanosPerHundredth, 99));
  }
  return out;
}

LocalDateTime CurrentLocalDateTime() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const int64_t nanos = since_epoch.count();
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  return ToLocalDateTime(nanos / kNanosPerSecond, nanos % kNanosPerSecond);
}

Clock* SystemClock() {
  class System final : public Clock {
   public:
    int64_t Hundredths() override { return ClockHundredths(); }
    void Sleep(uint32_t milliseconds) override {
      SleepMilliseconds(milliseconds);
    }
  };
  // One instance for the process, built on first use; callers get a pointer they must not free.
  static System clock;
  return &clock;
}

}  // namespace platform
