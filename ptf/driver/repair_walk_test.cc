// The repair utility's walk through the real driver: OPEN of both tables,
// RECORDSfile, SETkeykey, STREAM, NEXT, GETfilekey, PUT, FLUSH and the
// thread teardown's DESTROY, on files made with the two MCB layouts.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/clock.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "repair/repair_run.h"
#include "repair/testing/scripted_driver.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;

constexpr int32_t kOpenMode = 0x22;

// One set of tables bound to PtfDriverEntry, built on first use and shared by every helper and
// both tests, so MakeFiles, RepairRun and ExpectRepaired all work on the same descriptors. Name
// picks which file each descriptor refers to.
repair::McbTables& Tables() {
  static repair::McbTables tables(&PtfDriverEntry);
  return tables;
}

std::string Clipped(const std::string& text) {
  return std::string(fileaccess::Clip(text));
}

// Stores the path with "\!MCB" appended into the fixed-size name array. Callers set it before each
// CREATE or OPEN of the matching descriptor, because the same descriptor is reused for different
// files.
void Name(std::array<char, repair::kMcbNameSize>* variable,
          const std::string& file) {
  fileaccess::StoreFixed(file + "\\!MCB", variable->data(), variable->size());
}

// Both expectations are non-fatal. A missing memo, or one without a buffer, records a failure and
// returns to the caller, which then falls back instead of dereferencing null.
fileaccess::MemoDescriptor* MemoOf(FileDescriptor* table,
                                   std::string_view label) {
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*table, label);
  EXPECT_NE(memo, nullptr) << label;
  EXPECT_TRUE(memo == nullptr || memo->buffer != nullptr) << label;
  return memo;
}

std::string Memo(FileDescriptor* table, std::string_view label) {
  fileaccess::MemoDescriptor* memo = MemoOf(table, label);
  if (memo == nullptr || memo->buffer == nullptr) return "<none>";
  return Clipped(std::string(memo->buffer, memo->size));
}

// Does nothing when the memo is missing; MemoOf has already recorded the failure.
void SetMemo(FileDescriptor* table, std::string_view label,
             const std::string& text) {
  fileaccess::MemoDescriptor* memo = MemoOf(table, label);
  if (memo == nullptr || memo->buffer == nullptr) return;
  fileaccess::StoreFixed(text, memo->buffer, memo->size);
}

// The text an old record carries in a copied memo. For example, OldText("MCB21P4P0:NOTES", 21)
// gives "MCB21P4P0:NOTES of 21", so a wrong partner shows up as a wrong number.
std::string OldText(std::string_view label, int32_t recno) {
  return std::string(label) + " of " + std::to_string(recno);
}

// Rows of one table: RECNO and the memos to set.
using Rows = std::map<int32_t, std::map<std::string, std::string>>;

// Creates, opens, adds one record per row in ascending RECNO (map order), then closes. An ASSERT
// failure returns only from Fill, so the caller goes on.
void Fill(FileDescriptor* table, const Rows& rows) {
  DispatchOperation(DriverOp::kCREATE, table);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  fileaccess::Open(table, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  for (const auto& [recno, memos] : rows) {
    repair::SetRecno(table, recno);
    for (const auto& [label, text] : memos) SetMemo(table, label, text);
    DispatchOperation(DriverOp::kADD, table);
    ASSERT_EQ(ERRORCODE(), 0) << "ADD " << recno;
  }
  fileaccess::Close(table);
  ASSERT_EQ(ERRORCODE(), 0);
}

// Record 3 of NEW has no partner in OLD, so the run skips it. Record 21 of OLD has no partner in
// NEW, so it must come out untouched.
const std::vector<int32_t> kNewRecnos = {1, 2, 3, 5, 8, 13};
const std::vector<int32_t> kOldRecnos = {1, 2, 5, 8, 13, 21};  // no 3

// NewFile after the damaged upgrade (copied memos empty) and OldFile from
// before it, both closed again.
void MakeFiles(const std::string& newfile, const std::string& oldfile) {
  // Each new row keeps a resource memo the run must leave alone, and has every copied memo empty.
  Rows new_rows;
  for (int32_t recno : kNewRecnos) {
    auto& memos = new_rows[recno];
    // A memo the run does not copy keeps its value.
    memos["MCB:EXPRRESOURCE"] = "resource " + std::to_string(recno);
    for (const repair::MemoCopy& copy : repair::kCopiedMemos) {
      memos[std::string(copy.mcb)] = "";
    }
  }
  Rows old_rows;
  for (int32_t recno : kOldRecnos) {
    for (const repair::MemoCopy& copy : repair::kCopiedMemos) {
      old_rows[recno][std::string(copy.mcb21p4p0)] =
          OldText(copy.mcb21p4p0, recno);
    }
  }
  Name(&repair::McbName, newfile);
  Fill(Tables().Mcb(), new_rows);
  Name(&repair::Mcb21P4P0Name, oldfile);
  Fill(Tables().Mcb21P4P0(), old_rows);
  // Destroys both descriptors left by the fills, so the run starts from closed tables.
  fileaccess::RunThreadTeardown();
}

// Every row of NewFile has the old memos of its partner; OldFile is as it
// was.
void ExpectRepaired(const std::string& newfile, const std::string& oldfile) {
  FileDescriptor* mcb = Tables().Mcb();
  Name(&repair::McbName, newfile);
  fileaccess::Open(mcb, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  // Both RECNO lists have six entries, so both tables must still hold six records.
  EXPECT_EQ(fileaccess::RecordsFile(mcb), 6);
  // RECNO 0 with SETkeykey on the RECNO key starts the sequence before the first record. NEXT then
  // walks in key order until the driver posts an error.
  repair::SetRecno(mcb, 0);
  fileaccess::KeyDescriptor* key =
      fileaccess::FindKey(*mcb, repair::kMcbRecnoKey);
  fileaccess::SetKeyKey(key, key);
  std::vector<int32_t> seen;
  for (;;) {
    fileaccess::Next(mcb);
    if (ERRORCODE() != 0) break;
    const int32_t recno = repair::Recno(*mcb);
    seen.push_back(recno);
    SCOPED_TRACE(recno);
    EXPECT_EQ(Memo(mcb, "MCB:EXPRRESOURCE"),
              "resource " + std::to_string(recno));
    for (const repair::MemoCopy& copy : repair::kCopiedMemos) {
      EXPECT_EQ(Memo(mcb, copy.mcb),
                recno == 3 ? "" : OldText(copy.mcb21p4p0, recno))
          << copy.mcb;
    }
  }
  // The walk must end with code 33 after the sixth record, not with some other error midway.
  EXPECT_EQ(ERRORCODE(), 33);
  EXPECT_EQ(seen, kNewRecnos);

  FileDescriptor* old = Tables().Mcb21P4P0();
  Name(&repair::Mcb21P4P0Name, oldfile);
  fileaccess::Open(old, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::RecordsFile(old), 6);
  // RECNO 21 exists only in OLD; reading it by key shows the unpartnered record's memo is
  // unchanged.
  repair::SetRecno(old, 21);
  fileaccess::GetFileKey(fileaccess::FindKey(*old, repair::kMcb21P4P0RecnoKey));
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Memo(old, "MCB21P4P0:NOTES"), OldText("MCB21P4P0:NOTES", 21));
  fileaccess::RunThreadTeardown();
}

TEST(RepairWalkTest, CopiesTheMemosOfEveryPartneredRecord) {
  platform::ScopedTempDir dir;
  const std::string newfile = dir.Name("NEW.PTF");
  const std::string oldfile = dir.Name("OLD.PTF");
  MakeFiles(newfile, oldfile);

  repair::testing::ScriptedConsole console;
  repair::RunEnvironment environment;
  environment.console = &console;
  environment.clock = platform::SystemClock();
  // A halt of the run arrives as Halted. It becomes a test failure that shows the exit code and
  // the text of the last message box.
  try {
    repair::RepairRun({"/opt/repair/mcb-repair", newfile, oldfile}, environment,
                      Tables());
  } catch (const repair::testing::Halted& halted) {
    FAIL() << "halted with " << halted.exit_code << ": "
           << (console.boxes.empty() ? "" : console.boxes.back().request.text);
  }
  ASSERT_FALSE(console.statuses.empty());
  // Six records processed, one skipped: record 3.
  EXPECT_EQ(Clipped(console.statuses.back()), "6 of 6, skipped 1");
  EXPECT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  // The run leaves both tables open; the teardown destroys them.
  fileaccess::RunThreadTeardown();
  ExpectRepaired(newfile, oldfile);
}

// The program itself, unattended (no terminal: every message box takes its
// default button); its tables are destroyed by the teardown at exit.
TEST(RepairWalkTest, TheProgramRepairsTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only here: the program runs under Wine in "
                  "tests/repair_e2e_test";
#else
  platform::ScopedTempDir dir;
  const std::string newfile = dir.Name("NEW.PTF");
  const std::string oldfile = dir.Name("OLD.PTF");
  MakeFiles(newfile, oldfile);
  const std::string command = std::string(MCB_REPAIR_PATH) + " " + newfile +
                              " " + oldfile + " </dev/null >" +
                              dir.Name("out.txt") + " 2>&1";
  const int status = std::system(command.c_str());
  // WIFEXITED is false when the program died by a signal, and WEXITSTATUS is only meaningful after
  // it holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRepaired(newfile, oldfile);
#endif
}

}  // namespace
}  // namespace ptf
