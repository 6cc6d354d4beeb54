/*
 * Measures hundredths of a second on the steady clock from a start fixed at the first call.
 */
#include "ptf/store/clock.h"

#include <chrono>

namespace ptf {

uint32_t HundredthsSinceStart() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  const auto elapsed = Clock::now() - start;
  // Truncates milliseconds to hundredths, so 1239 ms gives 123.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() /
      10);
}

}  // namespace ptf
