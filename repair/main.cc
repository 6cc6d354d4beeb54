// mcb-repair NewFile OldFile
//
// Restores the MEMO fields of the table MCB in NewFile, which an early
// upgrade from 21.3.12 to 21.4.0 left empty, from OldFile, a copy of the
// same data file from before the upgrade.

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/file.h"
#include "platform/process.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "repair/repair_run.h"
#include "repair/splash.h"

namespace {

// The program's engine and driver context: the real file system, the
// platform's clock and console, and the notice that tells the operator
// when a wait for another station lasts.
struct RepairEngine {
  RepairEngine()
      : notice(platform::DefaultConsole(), platform::SystemClock()),
        engine(platform::DefaultFileSystem(), ptf::DefaultNameService(),
               platform::SystemClock(), &notice),
        context({&engine, &events, &filters, platform::DefaultConsole()}),
        current(&context) {}

  repair::StationWaitNotice notice;
  ptf::PtfEngine engine;
  platform::EventQueue events;
  ptf::ExpressionFilterEvaluator filters;
  ptf::DriverContext context;
  ptf::ScopedDriverContext current;
};

}  // namespace

int main(int argc, char** argv) {
  // Function-local statics: the engine, then the tables, outlive the main
  // thread's teardown, which destroys the tables (through this engine's
  // context) when the program ends.
  static RepairEngine repair_engine;
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  std::vector<std::string> params(argv, argv + argc);
  if (params.empty()) params.emplace_back();
  params[0] = platform::ProgramPath(params[0]);
  repair::RunEnvironment environment;
  environment.console = platform::DefaultConsole();
  environment.clock = platform::SystemClock();
  environment.waits = &repair_engine.notice;
  repair::RepairRun(params, environment, tables);
  return repair::kExitDone;
}
