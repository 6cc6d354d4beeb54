// A clock for tests: time moves only when somebody sleeps, by exactly the
// time asked for, so waits and time limits run at once and reproducibly.
#ifndef PLATFORM_TESTING_STEP_CLOCK_H_
#define PLATFORM_TESTING_STEP_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"

namespace platform {

class StepClock final : public Clock {
 public:
  explicit StepClock(int64_t start = 1000) : now(start) {}
  int64_t Hundredths() override { return now; }
  void Sleep(uint32_t milliseconds) override {
    now += milliseconds / 10;
    ++sleeps;
  }

  int64_t now;
  int sleeps = 0;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_STEP_CLOCK_H_
