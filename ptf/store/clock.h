// The engine's clock: hundredths of a second since the program started.
#ifndef PTF_STORE_CLOCK_H_
#define PTF_STORE_CLOCK_H_

#include <cstdint>
#include <functional>

namespace ptf {

// A source of the clock; tests substitute a fixed one.
using HundredthsClock = std::function<uint32_t()>;

// Hundredths of a second since the first call in this process (the steady
// clock, so it never goes back).
uint32_t HundredthsSinceStart();

}  // namespace ptf

#endif  // PTF_STORE_CLOCK_H_
