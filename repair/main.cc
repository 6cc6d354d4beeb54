// mcb-repair NewFile OldFile
//
// Restores the MEMO fields of the table MCB in NewFile, which an early
// upgrade from 21.3.12 to 21.4.0 left empty, from OldFile, a copy of the
// same data file from before the upgrade.

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "repair/repair_run.h"

int main(int argc, char** argv) {
  // Function-local static: the tables outlive the main thread's teardown,
  // which destroys them when the program ends.
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  std::vector<std::string> params(argv, argv + argc);
  if (params.empty()) params.emplace_back();
  params[0] = platform::ProgramPath(params[0]);
  repair::RepairRun(params, platform::DefaultConsole(), tables);
  return repair::kExitDone;
}
