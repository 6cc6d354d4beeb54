// The repair run: restores the seven memos of NewFile's table MCB from the
// records with the same RECNO in OldFile's table MCB.
#ifndef REPAIR_REPAIR_RUN_H_
#define REPAIR_REPAIR_RUN_H_

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "repair/mcb_layouts.h"
#include "repair/splash.h"

namespace repair {

// Exit codes of the program.
inline constexpr int kExitDone = 0;    // walk completed, or operator ABORT
inline constexpr int kExitFailed = 1;  // usage text or a failure message

// The usage text shown for missing or unusable names; `program` is the
// program's full path.
std::string UsageText(const std::string& program);

// What the run works with; none of it is owned.
struct RunEnvironment {
  platform::Console* console = nullptr;
  // The clock of the progress lines written without a terminal.
  platform::Clock* clock = nullptr;
  // The observer the engine tells about waits for other stations, when the
  // program handed one to it: the run attaches its progress window to it.
  StationWaitNotice* waits = nullptr;
};

// Carries out the whole run on the calling thread's copies of `tables`.
// `params` are the command-line parameters, params[0] being the program's
// full path; missing ones count as empty. Returns when the walk has
// completed (exit code 0); every failure message, the usage text and the
// operator's ABORT end the process through console->Halt. The tables are
// left open: the thread's teardown destroys them.
void RepairRun(const std::vector<std::string>& params,
               const RunEnvironment& environment, const McbTables& tables);

}  // namespace repair

#endif  // REPAIR_REPAIR_RUN_H_
