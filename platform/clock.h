// Time services: a monotonic clock, sleeping, the local date and time.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

// Hundredths of a second since the program started, from a monotonic clock
// (never goes back, unaffected by changes of the wall-clock time).
int64_t ClockHundredths();

// Suspends the calling thread for at least `milliseconds` (0 yields).
void SleepMilliseconds(uint32_t milliseconds);

// A moment in local time.
struct LocalDateTime {
  int year = 0;        // e.g. 2024
  int month = 0;       // 1..12
  int day = 0;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..60 (60 only in a leap second)
  int hundredths = 0;  // 0..99
};

// The current local date and time.
LocalDateTime CurrentLocalDateTime();

// The clock handed to the layers that wait or time out: hundredths of a
// second from a monotonic clock, and a pause. Tests hand in their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t Hundredths() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The platform's clock (ClockHundredths, SleepMilliseconds).
Clock* SystemClock();

// The local date and time of a moment given as seconds and nanoseconds since
// 1970-01-01 00:00 UTC (e.g. a file's modification time).
LocalDateTime ToLocalDateTime(int64_t unix_seconds, int64_t nanoseconds);

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
