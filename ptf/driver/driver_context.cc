#include "ptf/driver/driver_context.h"

#include <atomic>

#include "fileaccess/dispatch.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/redirection_loader.h"

namespace ptf {

namespace {

std::atomic<DriverContext*> g_installed{nullptr};

// The runtime's default answer to the build message: carry out the
// deferred build of the message's table.
void RunBuildEvent(const platform::WindowMessage& message) {
  fileaccess::BuildEvent(
      reinterpret_cast<fileaccess::FileDescriptor*>(message.second));
}

}  // namespace

DriverContext::DriverContext(const DriverEnvironment& environment)
    : environment_(environment),
      made_with_filters_(environment.filters),
      redirection_(environment.redirection, environment.find_redirection),
      transaction_(environment.engine) {
  environment_.events->SetHandler(kBuildEventMessage, &RunBuildEvent);
}

DriverContext& DriverContext::Process() {
  static platform::EventQueue events;
  static ExpressionFilterEvaluator filters;
  // The redirection service, when the process has one, is found when a
  // table is first redirected and lives as long as the process.
  static DriverContext context({&DefaultEngine(), &events, &filters,
                                platform::DefaultConsole(), nullptr, nullptr,
                                nullptr, &FindRedirectionService});
  return context;
}

DriverContext& DriverContext::Current() {
  DriverContext* const installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : Process();
}

void DriverContext::set_filter_evaluator(FilterEvaluator* evaluator) {
  environment_.filters = evaluator != nullptr ? evaluator : made_with_filters_;
}

ScopedDriverContext::ScopedDriverContext(DriverContext* context)
    : before_(g_installed.exchange(context, std::memory_order_acq_rel)) {}

ScopedDriverContext::~ScopedDriverContext() {
  g_installed.store(before_, std::memory_order_release);
}

namespace {
// Makes the process's context, and with it the engine, at process
// start-up, so that both outlive the main thread's table teardown at exit.
[[maybe_unused]] const bool kMadeAtStartUp = (DriverContext::Process(), true);
}  // namespace

}  // namespace ptf
