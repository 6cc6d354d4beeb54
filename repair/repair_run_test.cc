#include "repair/repair_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/driver_interface.h"
#include "fileaccess/error_state.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/special_entries.h"
#include "platform/testing/step_clock.h"
#include "repair/messages.h"
#include "repair/splash.h"
#include "repair/testing/scripted_driver.h"

namespace repair {
namespace {

using fileaccess::DriverOp;
using testing::Halted;
using testing::ScriptedConsole;
using testing::ScriptedDriver;
using testing::ScriptedRow;

constexpr const char* kProgram = "/opt/repair/mcb-repair";

std::string Padded64(const std::string& text) {
  std::string out = text.substr(0, 64);
  out.resize(64, ' ');
  return out;
}

ScriptedRow NewRow(int32_t recno) {
  ScriptedRow row;
  row.recno = recno;
  row.memos["MCB:EXPRRESOURCE"] = "resource " + std::to_string(recno);
  return row;
}

ScriptedRow OldRow(int32_t recno) {
  ScriptedRow row;
  row.recno = recno;
  for (const MemoCopy& copy : kCopiedMemos) {
    row.memos[std::string(copy.mcb21p4p0)] =
        std::string(copy.mcb21p4p0) + " of " + std::to_string(recno);
  }
  return row;
}

class RepairRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    newfile_ = dir_.Name("NEW.PTF");
    oldfile_ = dir_.Name("OLD.PTF");
    Touch(newfile_);
    Touch(oldfile_);
  }

  static void Touch(const std::string& name) { std::ofstream(name) << "x"; }

  // Fills both tables with rows 1..n (numbers spaced by 3, as record
  // numbers of a file have gaps), every row with a partner.
  void Rows(int n) {
    for (int i = 1; i <= n; ++i) {
      driver_.new_rows.push_back(NewRow(i * 3));
      driver_.old_rows[i * 3] = OldRow(i * 3);
    }
  }

  // Runs the repair on a thread of its own, so that the thread's teardown
  // runs at its end as it does at the end of the program; returns the exit
  // code.
  int Run(const std::vector<std::string>& params) {
    int code = -1;
    std::thread thread([&] {
      try {
        RunEnvironment environment;
        environment.console = &console_;
        environment.clock = &clock_;
        RepairRun(params, environment, tables_);
        code = kExitDone;
      } catch (const Halted& halted) {
        code = halted.exit_code;
      }
    });
    thread.join();
    return code;
  }

  int Run() { return Run({kProgram, newfile_, oldfile_}); }

  std::string LastBoxText() const {
    return console_.boxes.empty() ? "" : console_.boxes.back().request.text;
  }

  std::vector<std::string> OpsNamed(DriverOp op) const {
    std::vector<std::string> out;
    for (const auto& record : driver_.ops) {
      if (record.op == op) out.push_back(record.table);
    }
    return out;
  }

  size_t Count(DriverOp op) const { return OpsNamed(op).size(); }

  // The last two operations are the teardown's DESTROYs, old table first.
  void ExpectTeardown() const {
    ASSERT_GE(driver_.ops.size(), 2u);
    const auto& ops = driver_.ops;
    EXPECT_EQ(ops[ops.size() - 2].op, DriverOp::kDESTROY);
    EXPECT_EQ(ops[ops.size() - 2].table, "MCB:21:4:0");
    EXPECT_EQ(ops.back().op, DriverOp::kDESTROY);
    EXPECT_EQ(ops.back().table, "MCB");
    EXPECT_EQ(ops.back().words, std::vector<std::intptr_t>{1});
  }

  platform::ScopedTempDir dir_;
  std::string newfile_, oldfile_;
  ScriptedDriver driver_;
  ScriptedConsole console_;
  platform::StepClock clock_;
  McbTables tables_{&ScriptedDriver::Entry};
};

TEST_F(RepairRunTest, UsageTextForUnusableNames) {
  const std::string sub = dir_.Name("subdir");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  const std::string hidden = dir_.Name(".hidden.PTF");
  ASSERT_TRUE(platform::MakeHiddenFile(hidden));
  const std::string fifo = dir_.Name("pipe.PTF");
  ASSERT_TRUE(platform::MakeSystemEntry(fifo));
  struct Case {
    std::string label;
    std::vector<std::string> params;
  } cases[] = {
      {"no parameters", {kProgram}},
      {"one parameter", {kProgram, newfile_}},
      {"blank name", {kProgram, "   ", oldfile_}},
      {"missing file", {kProgram, dir_.Name("NONE.PTF"), oldfile_}},
      {"star", {kProgram, dir_.Name("*.PTF"), oldfile_}},
      {"question mark", {kProgram, newfile_, dir_.Name("OLD.PT?")}},
      {"directory", {kProgram, sub, oldfile_}},
      {"hidden file", {kProgram, newfile_, hidden}},
      {"system entry", {kProgram, fifo, oldfile_}},
      {"same name twice", {kProgram, newfile_, newfile_}},
      {"same name, trailing blanks", {kProgram, newfile_, newfile_ + "  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    console_.boxes.clear();
    driver_.ops.clear();
    EXPECT_EQ(Run(c.params), kExitFailed);
    ASSERT_EQ(console_.boxes.size(), 1u);
    EXPECT_EQ(LastBoxText(), UsageText(kProgram));
    EXPECT_FALSE(console_.boxes[0].request.caption.has_value());
    EXPECT_EQ(console_.boxes[0].request.buttons, 0u);
    // Nothing was opened; the teardown still destroys both tables.
    EXPECT_EQ(Count(DriverOp::kOPEN), 0u);
  }
}

TEST_F(RepairRunTest, UsageTextIsExact) {
  EXPECT_EQ(
      UsageText("/usr/bin/mcb-repair   "),
      "Repair 21.4.0 MCB upgrade:\n\nUsage:\n/usr/bin/mcb-repair NewFile "
      "Oldfile\n NewFile must refer to the MCB file after it was upgraded.\n"
      " OldFile must refer to the MCB file before it was upgraded.\n\nNB: "
      "This utility must only be used to repair an early upgrade from "
      "21.3.12 to 21.4.0, it restores the MEMO fields that the upgrade "
      "missed. ONLY USE THIS UTILITY IF YOU'VE BEEN TOLD TO DO SO BY A "
      "BRISKEL ENGINEER");
}

TEST_F(RepairRunTest, NamesDifferingOnlyInCaseAreDifferentFiles) {
  const std::string lower = dir_.Name("new.ptf");
  Touch(lower);
  EXPECT_EQ(Run({kProgram, newfile_, lower}), kExitDone);
  EXPECT_EQ(Count(DriverOp::kOPEN), 2u);
}

TEST_F(RepairRunTest, RepairsEveryPartneredRecord) {
  Rows(120);
  ASSERT_EQ(Run(), kExitDone);

  // Confirmation, then nothing else: no summary.
  ASSERT_EQ(console_.boxes.size(), 1u);
  EXPECT_EQ(LastBoxText(),
            "About to repair the 21.4.0 upgrade on the MCB using " + oldfile_ +
                " as the 21.3.12 version and " + newfile_ +
                " as the (damaged) 21.4.0 version.\n\nPress OK when ready");

  // The operations in order.
  std::vector<std::string> names = driver_.OpNames();
  ASSERT_GE(names.size(), 7u);
  EXPECT_EQ(names[0], "OPEN MCB");
  EXPECT_EQ(names[1], "OPEN MCB:21:4:0");
  EXPECT_EQ(names[2], "RECORDSfile MCB");
  EXPECT_EQ(names[3], "SETkeykey MCB");
  EXPECT_EQ(names[4], "STREAM MCB:21:4:0");
  EXPECT_EQ(names[5], "NEXT MCB");
  EXPECT_EQ(names[6], "GETfilekey MCB:21:4:0");
  EXPECT_EQ(names[7], "PUT MCB");
  EXPECT_EQ(names[names.size() - 3], "FLUSH MCB:21:4:0");
  ExpectTeardown();

  // OPEN with the names "<file>\!MCB": NewFile read and write (0x22),
  // OldFile, which is only read, read only (0x20); both deny write.
  EXPECT_EQ(driver_.ops[0].words, std::vector<std::intptr_t>{0x22});
  EXPECT_EQ(driver_.ops[0].name, newfile_ + "\\!MCB");
  EXPECT_EQ(driver_.ops[1].words, std::vector<std::intptr_t>{0x20});
  EXPECT_EQ(driver_.ops[1].name, oldfile_ + "\\!MCB");
  // SETkeykey gets RECNOKEY twice, with RECNO 0 in the buffer.
  const auto& set = driver_.ops[3];
  ASSERT_EQ(set.words.size(), 2u);
  EXPECT_EQ(set.words[0], set.words[1]);
  EXPECT_EQ(set.recno, 0);
  // GETfilekey finds the partner by the RECNO just read.
  EXPECT_EQ(driver_.ops[6].recno, 3);

  EXPECT_EQ(Count(DriverOp::kNEXT), 121u);
  ASSERT_EQ(driver_.puts.size(), 120u);
  for (const ScriptedRow& written : driver_.puts) {
    for (const MemoCopy& copy : kCopiedMemos) {
      EXPECT_EQ(
          written.memos.at(std::string(copy.mcb)),
          std::string(copy.mcb21p4p0) + " of " + std::to_string(written.recno));
    }
    EXPECT_EQ(written.memos.at("MCB:EXPRRESOURCE"),
              "resource " + std::to_string(written.recno));
  }

  ASSERT_EQ(console_.statuses.size(), 120u);
  EXPECT_EQ(console_.statuses.front(), Padded64("1 of 120, skipped 0"));
  EXPECT_EQ(console_.statuses.back(), Padded64("120 of 120, skipped 0"));
  EXPECT_FALSE(console_.status_open);
}

TEST_F(RepairRunTest, EmptyTableShowsNoProgress) {
  ASSERT_EQ(Run(), kExitDone);
  EXPECT_TRUE(console_.statuses.empty());
  EXPECT_EQ(Count(DriverOp::kNEXT), 1u);
  EXPECT_EQ(Count(DriverOp::kPUT), 0u);
  EXPECT_EQ(Count(DriverOp::kFLUSH), 1u);
  ExpectTeardown();
}

TEST_F(RepairRunTest, RecordsWithoutPartnerAreSkipped) {
  Rows(5);
  driver_.old_rows.erase(6);  // the second record has no partner
  ASSERT_EQ(Run(), kExitDone);
  std::vector<std::string> expected = {
      Padded64("1 of 5, skipped 0"), Padded64("2 of 5, skipped 0"),
      Padded64("3 of 5, skipped 1"), Padded64("4 of 5, skipped 1"),
      Padded64("5 of 5, skipped 1")};
  EXPECT_EQ(console_.statuses, expected);
  ASSERT_EQ(driver_.puts.size(), 4u);
  for (const ScriptedRow& written : driver_.puts) EXPECT_NE(written.recno, 6);
}

TEST_F(RepairRunTest, FailedOpenOfEitherFile) {
  struct Case {
    std::string table;
    std::string message;
  } cases[] = {
      {"MCB",
       "Cannot open: " + newfile_ + " as mcb\n\nInvalid Record Declaration"},
      {"MCB:21:4:0", "Cannot open: " + oldfile_ +
                         " as mcb:21:4:0\n\nInvalid Record Declaration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    driver_.ops.clear();
    console_.boxes.clear();
    driver_.open_error = {{c.table, 47}};
    Rows(3);
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_EQ(LastBoxText(), c.message);
    // The box did not change the error state that the failure left.
    EXPECT_EQ(console_.boxes.back().errorcode_seen, 47);
    EXPECT_EQ(Count(DriverOp::kNEXT), 0u);
    EXPECT_EQ(Count(DriverOp::kPUT), 0u);
    ExpectTeardown();
  }
}

TEST_F(RepairRunTest, FailedPutStopsWithRecordsWrittenSoFar) {
  Rows(10);
  driver_.put_error[12] = 5;  // the fourth record
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(LastBoxText(), "Cannot update: record 12 in MCB\n\nAccess Denied");
  EXPECT_EQ(driver_.puts.size(), 3u);
  EXPECT_EQ(Count(DriverOp::kFLUSH), 0u);
  ExpectTeardown();
}

TEST_F(RepairRunTest, FailedNextIsReportedUnlessItIsTheEnd) {
  Rows(4);
  driver_.next_error[3] = 90;
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(LastBoxText(),
            "Cannot read: MCB after record 6\n\nFile System Error");
  EXPECT_EQ(driver_.puts.size(), 2u);
  ExpectTeardown();
}

TEST_F(RepairRunTest, FailedFirstNextNamesRecordZero) {
  Rows(2);
  driver_.next_error[1] = 37;
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(LastBoxText(), "Cannot read: MCB after record 0\n\nFile Not Open");
}

TEST_F(RepairRunTest, FailedPartnerReadIsReportedUnlessNotFound) {
  Rows(4);
  driver_.get_error[9] = 43;
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(LastBoxText(),
            "Cannot read: record 9 in mcb:21:4:0\n\nRecord Is Already Held");
  EXPECT_EQ(driver_.puts.size(), 2u);
  ExpectTeardown();
}

TEST_F(RepairRunTest, KeyPressThenAbortEndsAtOnceWithExitZero) {
  Rows(5);
  console_.key_at_status[2] = 'x';
  console_.answers.push_back(platform::kButtonAbort);
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_EQ(console_.beeps, 1);
  const platform::MessageBoxRequest& prompt = console_.boxes.back().request;
  EXPECT_EQ(prompt.caption, std::optional<std::string>(kStopCaption));
  EXPECT_EQ(prompt.text,
            "\nYou pressed a key!\n\nPress ABORT to terminate now.\nPress "
            "IGNORE to contiunue.\n");
  EXPECT_EQ(prompt.icon, platform::MessageIcon::kError);
  EXPECT_EQ(prompt.buttons, platform::kButtonAbort | platform::kButtonIgnore);
  EXPECT_EQ(prompt.default_button, platform::kButtonAbort);
  // The record shown when the key was seen is not repaired; the first one
  // stays written; no final FLUSH.
  EXPECT_EQ(driver_.puts.size(), 1u);
  EXPECT_EQ(Count(DriverOp::kFLUSH), 0u);
  ExpectTeardown();
}

TEST_F(RepairRunTest, KeyPressThenIgnoreGoesOn) {
  Rows(5);
  console_.key_at_status[2] = 'x';
  console_.answers.push_back(platform::kButtonIgnore);
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_EQ(driver_.puts.size(), 5u);
  EXPECT_EQ(Count(DriverOp::kFLUSH), 1u);
}

// Without a terminal the progress text goes to standard error, at most once
// a second while the walk runs, and the final counts when it ends; the
// window's own texts are those of a run on a terminal.
TEST_F(RepairRunTest, UnattendedRunLogsItsProgress) {
  console_.terminal = false;
  Rows(7);
  driver_.old_rows.erase(7 * 3);  // the last record has no partner
  // Each PUT takes 0.4 s.
  driver_.on_put = [&](int32_t) { clock_.now += 40; };
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_EQ(console_.statuses.size(), 7u);
  // Written at 0 s, 1.2 s (record 4), 2.4 s (record 7), then the final
  // counts, in which the last record is skipped.
  EXPECT_EQ(console_.lines, (std::vector<std::string>{
                                "1 of 7, skipped 0", "4 of 7, skipped 0",
                                "7 of 7, skipped 0", "7 of 7, skipped 1"}));
}

TEST_F(RepairRunTest, UnattendedRunLogsWhereItFailed) {
  console_.terminal = false;
  Rows(3);
  driver_.put_error[3 * 3] = 90;
  EXPECT_EQ(Run(), kExitFailed);
  // Records 2 and 3 came within the second after record 1: the latest is
  // written before the failure message.
  EXPECT_EQ(console_.lines, (std::vector<std::string>{"1 of 3, skipped 0",
                                                      "3 of 3, skipped 0"}));
  EXPECT_EQ(LastBoxText(),
            "Cannot update: record 9 in MCB\n\nFile System Error");
}

// On a terminal the window shows every text and nothing is written.
TEST_F(RepairRunTest, RunOnATerminalWritesNoLines) {
  Rows(3);
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_EQ(console_.statuses.size(), 3u);
  EXPECT_TRUE(console_.lines.empty());
}

TEST(SplashScreenTest, UnattendedTextsAtMostOnceASecond) {
  ScriptedConsole console;
  console.terminal = false;
  platform::StepClock clock(0);
  SplashScreen splash(&console, &clock);
  splash.ZXOPENSPLASH();
  for (const auto& [at, text] : std::vector<std::pair<int64_t, std::string>>{
           {0, "a"}, {50, "b"}, {99, "c"}, {100, "d"}, {150, "e"}}) {
    clock.now = at;
    splash.ZXUPDATESPLASH(text);
  }
  EXPECT_EQ(console.lines, (std::vector<std::string>{"a", "d"}));
  splash.ZXCLOSESPLASH();
  EXPECT_EQ(console.lines, (std::vector<std::string>{"a", "d", "e"}));

  // Nothing pending: the close writes nothing more.
  console.lines.clear();
  splash.ZXOPENSPLASH();
  splash.ZXUPDATESPLASH("only");
  splash.ZXCLOSESPLASH();
  EXPECT_EQ(console.lines, std::vector<std::string>{"only"});
}

// A wait for another station: nothing for the first 2 seconds, then one
// notice, on the progress line on a terminal (the progress text back when
// the wait ends), on standard error without one or without a window.
TEST(StationWaitNoticeTest, SaysSoAfterTwoSeconds) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    ScriptedConsole console;
    console.terminal = terminal;
    platform::StepClock clock(0);
    SplashScreen splash(&console, &clock);
    StationWaitNotice notice(&console, &clock);
    {
      WaitNoticeWindow attached(&notice, &splash);
      splash.ZXOPENSPLASH();
      splash.ZXUPDATESPLASH("5 of 9, skipped 1");
      console.statuses.clear();
      console.lines.clear();
      // A short wait says nothing.
      notice.StillWaiting();
      clock.now += 200;
      notice.StillWaiting();
      notice.WaitEnded();
      EXPECT_TRUE(console.statuses.empty());
      EXPECT_TRUE(console.lines.empty());
      // A long one says so once.
      for (int i = 0; i < 5; ++i) {
        notice.StillWaiting();
        clock.now += 100;
      }
      notice.WaitEnded();
      if (terminal) {
        EXPECT_EQ(console.statuses,
                  (std::vector<std::string>{kWaitingText,
                                            Padded64("5 of 9, skipped 1")}));
        EXPECT_TRUE(console.lines.empty());
      } else {
        EXPECT_EQ(console.lines, std::vector<std::string>{kWaitingText});
      }
      splash.ZXCLOSESPLASH();
    }
    // Without a window: a line on standard error.
    console.lines.clear();
    notice.StillWaiting();
    clock.now += 201;
    notice.StillWaiting();
    notice.WaitEnded();
    EXPECT_EQ(console.lines, std::vector<std::string>{kWaitingText});
  }
}

TEST(SplashScreenTest, UpdatesOnlyWhileOpen) {
  ScriptedConsole console;
  platform::StepClock clock;
  SplashScreen splash(&console, &clock);
  splash.ZXUPDATESPLASH("before");
  EXPECT_EQ(splash.message(), std::string(64, ' '));
  EXPECT_TRUE(console.statuses.empty());

  splash.ZXOPENSPLASH();
  splash.ZXOPENSPLASH();  // a second open does nothing
  EXPECT_TRUE(splash.is_open());
  splash.ZXUPDATESPLASH(std::string(70, 'a') + "tail");
  EXPECT_EQ(splash.message(), std::string(64, 'a'));

  splash.ZXCLOSESPLASH();
  splash.ZXCLOSESPLASH();
  EXPECT_FALSE(splash.is_open());
  splash.ZXUPDATESPLASH("after");
  EXPECT_EQ(splash.message(), std::string(64, 'a'));
  EXPECT_EQ(console.statuses.size(), 1u);
}

TEST(SplashScreenTest, KeyCodeZeroDoesNotPrompt) {
  ScriptedConsole console;
  platform::StepClock clock;
  SplashScreen splash(&console, &clock);
  splash.ZXOPENSPLASH();
  console.key_at_status[1] = 0;
  splash.ZXUPDATESPLASH("1 of 1, skipped 0");
  EXPECT_EQ(console.beeps, 0);
  EXPECT_TRUE(console.boxes.empty());
}

TEST(MessageTest, BoxLeavesErrorStateAsItWas) {
  ScriptedConsole console;
  fileaccess::PostError(35);
  ShowMessage(&console, "text");
  EXPECT_EQ(fileaccess::ERRORCODE(), 35);
  EXPECT_EQ(fileaccess::Clip(fileaccess::ERROR()), "Record Not Found");
  fileaccess::ClearError();
}

}  // namespace
}  // namespace repair
