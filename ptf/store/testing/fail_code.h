// Test helper: the PtfFail code a call raises.
#ifndef PTF_STORE_TESTING_FAIL_CODE_H_
#define PTF_STORE_TESTING_FAIL_CODE_H_

#include <functional>

#include "ptf/store/ptf_fail.h"

namespace ptf::testing {

// Runs `f`; returns the code of the PtfFail it raises, or 0 when it returns.
inline int FailCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PtfFail& e) {
    return e.code();
  }
  return 0;
}

}  // namespace ptf::testing

#endif  // PTF_STORE_TESTING_FAIL_CODE_H_
