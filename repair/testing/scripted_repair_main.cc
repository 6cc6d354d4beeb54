// The repair run on the real terminal, with the scripted driver in place of
// the PTF engine: `scripted-mcb-repair NewFile OldFile ROWS DELAY_MS`. The
// terminal tests drive it under tmux.

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "repair/mcb_layouts.h"
#include "repair/repair_run.h"
#include "repair/testing/scripted_driver.h"

int main(int argc, char** argv) {
  static repair::testing::ScriptedDriver driver;
  static repair::McbTables tables(&repair::testing::ScriptedDriver::Entry);
  std::vector<std::string> params(argv, argv + std::min(argc, 3));
  int rows = argc > 3 ? std::atoi(argv[3]) : 100;
  driver.put_delay_ms = argc > 4 ? std::atoi(argv[4]) : 10;
  for (int i = 1; i <= rows; ++i) {
    repair::testing::ScriptedRow row;
    row.recno = i;
    driver.new_rows.push_back(row);
    driver.old_rows[i] = row;
  }
  repair::RunEnvironment environment;
  environment.console = platform::DefaultConsole();
  environment.clock = platform::SystemClock();
  repair::RepairRun(params, environment, tables);
  return repair::kExitDone;
}
