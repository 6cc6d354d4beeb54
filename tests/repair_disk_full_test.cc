// The repair run with the real engine over a file system that fills up in
// the middle of the walk: the run ends with the record it could not write
// and "Handle Disk Full", the file stays whole, and a run with room
// completes the repair. (The end-to-end test does the same on a small
// tmpfs where one can be mounted.)
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/fault_file.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "repair/repair_run.h"
#include "repair/testing/scripted_driver.h"
#include "tests/testing/child_process.h"
#include "tests/testing/mcb_files.h"

namespace repair::e2e {
namespace {

constexpr char kSample[] = PTF_SAMPLE_PATH;

// The repair run on a thread of its own (its teardown closes the tables as
// the program's end does) with the driver over `fs`; returns the exit code.
int RunRepair(platform::FileSystem* fs, const std::string& newfile,
              const std::string& oldfile, testing::ScriptedConsole* console) {
  ptf::PtfEngine engine(fs, ptf::DefaultNameService(), platform::SystemClock());
  platform::EventQueue events;
  ptf::ExpressionFilterEvaluator filters;
  ptf::DriverContext context({&engine, &events, &filters, console});
  ptf::ScopedDriverContext current(&context);
  int code = -1;
  std::thread thread([&] {
    McbTables tables(&ptf::PtfDriverEntry);
    RunEnvironment environment;
    environment.console = console;
    environment.clock = platform::SystemClock();
    try {
      RepairRun({"mcb-repair", newfile, oldfile}, environment, tables);
      code = kExitDone;
    } catch (const testing::Halted& halted) {
      code = halted.exit_code;
    }
    fileaccess::RunThreadTeardown();
  });
  thread.join();
  return code;
}

TEST(RepairDiskFullTest, ReportsHandleDiskFullAndARerunCompletes) {
  FastTempDir dir;
  const std::string newfile = dir.Name("NEW.PTF");
  const std::string oldfile = dir.Name("OLD.PTF");
  const ProcessResult made =
      RunProgram(kSample, {newfile, oldfile, "--rows", "120", "--seed", "3"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const McbRecords old_records = ReadMcb(oldfile, true);
  fileaccess::RunThreadTeardown();

  platform::FaultInjector faults;
  platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
  // The disk is full after some records have been written: the 403rd
  // write is the commit log of a record (each commit writes its log in one
  // call), so that record's commit fails and reports it.
  faults.FailWritesFrom(403);
  testing::ScriptedConsole full_console;
  EXPECT_EQ(RunRepair(&fs, newfile, oldfile, &full_console), kExitFailed);
  ASSERT_FALSE(full_console.boxes.empty());
  const std::string failure = full_console.boxes.back().request.text;
  EXPECT_EQ(failure.rfind("Cannot update: record ", 0), 0u) << failure;
  const std::string tail = " in MCB\n\nHandle Disk Full";
  ASSERT_GE(failure.size(), tail.size());
  EXPECT_EQ(failure.substr(failure.size() - tail.size()), tail) << failure;

  // The file is whole; some records are repaired, the rest untouched.
  faults.Reset();
  ExpectConsistent(newfile);
  size_t repaired = 0;
  for (const auto& [recno, record] : ReadMcb(newfile, false)) {
    const auto partner = old_records.find(recno);
    if (partner != old_records.end() &&
        record.memos.at("NOTES") == partner->second.memos.at("NOTES") &&
        !record.memos.at("NOTES").empty()) {
      ++repaired;
    }
  }
  fileaccess::RunThreadTeardown();
  EXPECT_GT(repaired, 0u);

  // With room again, a rerun completes the repair.
  testing::ScriptedConsole console;
  EXPECT_EQ(RunRepair(&fs, newfile, oldfile, &console), kExitDone);
  const McbRecords after = ReadMcb(newfile, false);
  for (const auto& [recno, record] : old_records) {
    SCOPED_TRACE("RECNO " + std::to_string(recno));
    for (const MemoCopy& copy : kCopiedMemos) {
      const std::string_view label = copy.mcb;
      const std::string suffix(label.substr(label.find(':') + 1));
      EXPECT_EQ(after.at(recno).memos.at(suffix), record.memos.at(suffix));
    }
  }
  ExpectConsistent(newfile);
  fileaccess::RunThreadTeardown();
}

}  // namespace
}  // namespace repair::e2e
