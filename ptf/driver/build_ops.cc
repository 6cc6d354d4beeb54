// BUILD and PACK. While a program has asked for progress events, a BUILD
// or PACK is not run at once: it is recorded as the table's deferred build
// and a message asks the application to send BUILDevent, which carries it
// out with BuildRunning set, reporting its progress through the runtime's
// event notifications. Other operations on the table meanwhile give 92
// "BUILD In Progress" (the operation rules).
#include <memory>
#include <optional>
#include <string>

#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/keys/keys.h"

namespace ptf::handlers {

namespace {

using fileaccess::DriverOp;

// The progress reports of a deferred build: each gives the DriverLock up
// entirely around the notification, so that the application's message
// handling (and other threads) can run meanwhile.
class FrameBuildProgress final : public BuildProgress {
 public:
  FrameBuildProgress(DriverContext& context, DriverTable& table)
      : context_(context), table_(table) {}

  uint32_t Interval() const override { return table_.progress_interval; }
  bool Report(uint32_t percent) override {
    table_.progress_value = static_cast<uint16_t>(percent);
    return Notify(kBuildProgressNotification, 0) != 0;
  }
  bool End() override { return Notify(kBuildEndNotification, 1) != 0; }

 private:
  std::intptr_t Notify(int32_t code, std::intptr_t param) {
    platform::RecursiveLock& lock = context_.driver_lock();
    const int depth = lock.ReleaseAll();
    std::intptr_t answer = 0;
    try {
      answer = context_.events().Notify(code, param);
    } catch (...) {
      lock.Retake(depth);
      throw;
    }
    lock.Retake(depth);
    return answer;
  }

  DriverContext& context_;
  DriverTable& table_;
};

// Step one of a build with progress events: record it, ask the application
// for BUILDevent, and answer 0 at once. False when the table has not asked
// for progress events (the build runs now).
bool Defer(OperationCall& c, std::optional<std::string> text1,
           std::optional<std::string> text2) {
  DriverTable& t = *c.table;
  if ((t.state & TableState::kProgressEvents) == 0) return false;
  t.state &= ~TableState::kProgressEvents;
  t.deferred = DeferredBuild{fileaccess::OpCode(c.op), c.key, std::move(text1),
                             std::move(text2)};
  c.context->events().Post(
      {kBuildEventMessage, 0,
       reinterpret_cast<std::intptr_t>(static_cast<void*>(c.descriptor))});
  return true;
}

// BUILDdyn and BUILDdynfilter: an empty or missing index description gives
// 76; a filter that does not compile fails the build before anything
// changes.
int RunDynamic(OperationCall& c, PtfKey& key,
               const std::optional<std::string>& index,
               const std::optional<std::string>& filter,
               const BuildOptions& base) {
  if (!index || index->empty()) return fileaccess::kErrInvalidIndexString;
  BuildOptions options = base;
  std::unique_ptr<RowFilter> row_filter;
  if (filter && !filter->empty()) {
    int error = 0;
    row_filter =
        c.context->filter_evaluator().Compile(*c.table, *filter, &error);
    if (row_filter == nullptr) {
      return error != 0 ? error : fileaccess::kErrInvalidIndexString;
    }
    options.filter = row_filter.get();
  }
  return BuildDynamicIndex(*c.table, key, std::string_view(*index), options);
}

}  // namespace

int BuildFile(OperationCall& c) {
  if (Defer(c, std::nullopt, std::nullopt)) return 0;
  return BuildAllKeys(*c.table, /*pack=*/false, BuildOptions());
}

int Pack(OperationCall& c) {
  if (Defer(c, std::nullopt, std::nullopt)) return 0;
  return BuildAllKeys(*c.table, /*pack=*/true, BuildOptions());
}

int BuildKey(OperationCall& c) {
  if (Defer(c, std::nullopt, std::nullopt)) return 0;
  return BuildKeyOperation(*c.table, *c.key, BuildOptions());
}

int BuildDyn(OperationCall& c) {
  if (Defer(c, c.text_a, std::nullopt)) return 0;
  return RunDynamic(c, *c.key, c.text_a, std::nullopt, BuildOptions());
}

// A is the index description, B the filter; deferred, the filter is kept
// as text 1 and the description as text 2.
int BuildDynFilter(OperationCall& c) {
  if (Defer(c, c.text_b, c.text_a)) return 0;
  return RunDynamic(c, *c.key, c.text_a, c.text_b, BuildOptions());
}

// BUILDevent: carries out the deferred build with BuildRunning set. The
// deferred build stays recorded: a later BUILDevent carries out a BUILD or
// PACK again, but the texts of a dynamic build are taken (and so released)
// by the first, so a second finds none and builds nothing.
// Afterwards the descriptor's table is taken afresh: when it was destroyed
// meanwhile, a new one is attached.
int BuildEvent(OperationCall& c) {
  DriverTable& t = *c.table;
  // A BUILDevent sent while the build is being carried out (from the
  // message handling of its progress notifications) does nothing: a build
  // nested in the same table's build would end the outer one's write mode.
  if ((t.state & TableState::kBuildRunning) != 0) return 0;
  t.state |= TableState::kBuildRunning;
  FrameBuildProgress progress(*c.context, t);
  BuildOptions options;
  options.progress = &progress;
  DeferredBuild& d = t.deferred;
  int rc = 0;
  switch (static_cast<DriverOp>(d.op)) {
    case DriverOp::kBUILDfile:
      rc = BuildAllKeys(t, /*pack=*/false, options);
      break;
    case DriverOp::kPACK:
      rc = BuildAllKeys(t, /*pack=*/true, options);
      break;
    case DriverOp::kBUILDkey:
      rc = d.key != nullptr ? BuildKeyOperation(t, *d.key, options) : 0;
      break;
    case DriverOp::kBUILDdyn: {
      const std::optional<std::string> index = std::exchange(d.text1, {});
      if (d.key != nullptr && index) {
        rc = RunDynamic(c, *d.key, index, std::nullopt, options);
      }
      break;
    }
    case DriverOp::kBUILDdynfilter: {
      const std::optional<std::string> filter = std::exchange(d.text1, {});
      const std::optional<std::string> index = std::exchange(d.text2, {});
      if (d.key != nullptr && index) {
        rc = RunDynamic(c, *d.key, index, filter, options);
      }
      break;
    }
    default:
      break;
  }
  c.table_replaced = true;
  if (rc == kSilentRefusal) c.value = kSilentRefusal;
  return rc;
}

}  // namespace ptf::handlers
