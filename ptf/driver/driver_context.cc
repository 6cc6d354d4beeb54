#include "ptf/driver/driver_context.h"

namespace ptf {

DriverContext::DriverContext()
    : engine_(DefaultEngine()), filter_evaluator_(&null_filter_) {}

DriverContext& DriverContext::Get() {
  static DriverContext context;
  return context;
}

void DriverContext::set_filter_evaluator(FilterEvaluator* evaluator) {
  filter_evaluator_ = evaluator != nullptr ? evaluator : &null_filter_;
}

namespace {
// Makes the context, and with it the engine, at process start-up, so that
// both outlive the main thread's table teardown at exit.
[[maybe_unused]] const bool kMadeAtStartUp = (DriverContext::Get(), true);
}  // namespace

}  // namespace ptf
