// The driver frame through the file access layer, on real declared tables
// (the two MCB layouts of the repair utility, per-thread) over a temporary
// directory.
#include "ptf/driver/ptf_driver_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_options.h"
#include "ptf/driver/driver_registration.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/rules.h"
#include "ptf/store/fail_codes.h"
#include "ptf/table/testing/test_declaration.h"
#include "repair/mcb_layouts.h"

namespace ptf {
namespace {

using fileaccess::ArgWord;
using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;
using namespace std::chrono_literals;

constexpr int32_t kOpenMode = 0x22;

repair::McbTables& Tables() {
  static repair::McbTables tables(&PtfDriverEntry);
  return tables;
}

void Name(std::array<char, repair::kMcbNameSize>* variable,
          const std::string& file) {
  fileaccess::StoreFixed(file + "\\!MCB", variable->data(), variable->size());
}

std::string Clipped(const std::string& text) {
  return std::string(fileaccess::Clip(text));
}

void SetMemo(FileDescriptor* table, std::string_view label,
             const std::string& text) {
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*table, label);
  ASSERT_NE(memo, nullptr);
  ASSERT_NE(memo->buffer, nullptr);
  fileaccess::StoreFixed(text, memo->buffer, memo->size);
}

class DriverEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { fileaccess::ClearError(); }
  // Destroys this thread's tables (closing them) and frees the copies.
  void TearDown() override { fileaccess::RunThreadTeardown(); }

  FileDescriptor* Mcb() { return Tables().Mcb(); }
  FileDescriptor* Old() { return Tables().Mcb21P4P0(); }
  KeyDescriptor* RecnoKey() {
    return fileaccess::FindKey(*Mcb(), repair::kMcbRecnoKey);
  }

  // Creates table MCB in `file` holding rows `recnos` (memo NOTES "note
  // <recno>"), and leaves it closed.
  void CreateMcb(const std::string& file, const std::vector<int32_t>& recnos) {
    Name(&repair::McbName, file);
    DispatchOperation(DriverOp::kCREATE, Mcb());
    ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
    fileaccess::Open(Mcb(), kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
    fileaccess::Stream(Mcb());
    for (int32_t recno : recnos) {
      repair::SetRecno(Mcb(), recno);
      SetMemo(Mcb(), "MCB:NOTES", "note " + std::to_string(recno));
      DispatchOperation(DriverOp::kADD, Mcb());
      ASSERT_EQ(ERRORCODE(), 0) << "ADD " << recno;
    }
    fileaccess::Flush(Mcb());
    ASSERT_EQ(ERRORCODE(), 0);
    fileaccess::Close(Mcb());
    ASSERT_EQ(ERRORCODE(), 0);
  }

  // RECNO of every row read by NEXT from the sequence set now.
  std::vector<int32_t> ReadAll(FileDescriptor* table) {
    std::vector<int32_t> seen;
    for (;;) {
      fileaccess::Next(table);
      if (ERRORCODE() != 0) break;
      seen.push_back(repair::Recno(*table));
    }
    return seen;
  }

  DriverTable* Attached(FileDescriptor* table) { return AttachedTable(table); }

  platform::ScopedTempDir dir_;
};

TEST_F(DriverEntryTest, QueryViewAndUnusedDescriptorsTouchNothing) {
  fileaccess::PostError(35);
  EXPECT_EQ(DispatchOperation(DriverOp::kQUERY_VIEW, Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(Mcb()->driver_state, nullptr);

  // CLOSE and DESTROY of a descriptor never used attach nothing.
  fileaccess::ClearError();
  EXPECT_EQ(fileaccess::Close(Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Mcb()->driver_state, nullptr);
  fileaccess::EnsureOpenRecord(Mcb());
  fileaccess::Destroy(Mcb(), 1);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Mcb()->driver_state, nullptr);
  EXPECT_EQ(Mcb()->open_record, nullptr);

  // QUERY_VIEW of an open table leaves its error state alone too.
  CreateMcb(dir_.Name("Q.PTF"), {1});
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::PostError(33);
  EXPECT_EQ(DispatchOperation(DriverOp::kQUERY_VIEW, Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 33);
}

TEST_F(DriverEntryTest, OpenModesSetWritableAndExclusive) {
  CreateMcb(dir_.Name("MODES.PTF"), {1, 2});
  struct Case {
    int32_t mode;
    int32_t error;
    bool writable;
    bool exclusive;
    uint32_t open_record;
  };
  const Case cases[] = {
      {0x01, 5, false, false, 0},    {0x21, 5, false, false, 0},
      {0x22, 0, true, true, 0x22},   {0x42, 0, true, false, 0x42},
      {0x12, 0, true, true, 0x12},   {0x40, 0, false, false, 0x40},
      {0x00, 0, false, false, 0x40}, {0x32, 0, true, true, 0x32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fileaccess::Open(Mcb(), c.mode);
    ASSERT_EQ(ERRORCODE(), c.error);
    DriverTable* t = Attached(Mcb());
    ASSERT_NE(t, nullptr);
    if (c.error != 0) {
      EXPECT_EQ(t->state & TableState::kOpen, 0u);
      continue;
    }
    EXPECT_NE(t->state & TableState::kOpen, 0u);
    EXPECT_EQ((t->state & TableState::kWritable) != 0, c.writable);
    EXPECT_EQ((t->state & TableState::kExclusive) != 0, c.exclusive);
    EXPECT_EQ(t->open_mode, static_cast<uint32_t>(c.mode));
    ASSERT_NE(Mcb()->open_record, nullptr);
    EXPECT_EQ(Mcb()->open_record->mode, c.open_record);
    EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 2);
    fileaccess::Open(Mcb(), c.mode);
    EXPECT_EQ(ERRORCODE(), 52);  // File Already Open
    fileaccess::Close(Mcb());
    ASSERT_EQ(ERRORCODE(), 0);
    EXPECT_EQ(t->state, 0u);
    EXPECT_EQ(Mcb()->open_record->mode, 0u);
  }
}

TEST_F(DriverEntryTest, OpenWithoutNameOrFileFails) {
  Name(&repair::McbName, "");
  fileaccess::StoreFixed("", repair::McbName.data(), repair::McbName.size());
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 45);
  EXPECT_EQ(fileaccess::ErrorTable(), Mcb());
  Name(&repair::McbName, dir_.Name("MISSING.PTF"));
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 2);
  // The name variable is read again at each OPEN.
  CreateMcb(dir_.Name("THERE.PTF"), {7});
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
}

TEST_F(DriverEntryTest, CreateNeedsTheAttributeAndAFailureDiscardsTheTable) {
  ptf::testing::TestDeclaration decl(
      {ptf::testing::Field(fileaccess::FieldType::kLong, 4, "T:ID")},
      /*attributes=*/0);
  FileDescriptor* plain = decl.Descriptor(dir_.Name("PLAIN.PTF"));
  plain->driver_entry = &PtfDriverEntry;
  DispatchOperation(DriverOp::kCREATE, plain);
  EXPECT_EQ(ERRORCODE(), 54);
  EXPECT_EQ(Clipped(fileaccess::ERROR()), "No Create Attribute");
  fileaccess::Destroy(plain, 0);
  EXPECT_EQ(plain->driver_state, nullptr);

  // A CREATE that fails leaves DiscardPending ...
  Name(&repair::McbName, dir_.Name("NO/SUCH/DIR/X.PTF"));
  DispatchOperation(DriverOp::kCREATE, Mcb());
  EXPECT_NE(ERRORCODE(), 0);
  DriverTable* failed = Attached(Mcb());
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->discard_pending);
  failed->chosen_table_name = "from the failed CREATE";

  // ... and the next operation runs on a fresh table.
  Name(&repair::McbName, dir_.Name("GOOD.PTF"));
  DispatchOperation(DriverOp::kCREATE, Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  DriverTable* fresh = Attached(Mcb());
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->discard_pending);
  EXPECT_EQ(fresh->chosen_table_name, "");
  EXPECT_EQ(fresh->state & TableState::kOpen, 0u);  // CREATE leaves it closed
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 0);
}

TEST_F(DriverEntryTest, MismatchedLayoutGives47ThenDiscardsTheTable) {
  const std::string file = dir_.Name("NEW.PTF");
  CreateMcb(file, {1, 2});
  Name(&repair::Mcb21P4P0Name, file);
  fileaccess::Open(Old(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 47);
  EXPECT_EQ(Clipped(fileaccess::ERROR()), "Invalid Record Declaration");
  EXPECT_EQ(Clipped(fileaccess::DriverErrorCode()),
            "FILE : 0 : FIELDS : D00001");
  EXPECT_EQ(fileaccess::DriverErrorText(),
            "Component does not match physical file structure");
  DriverTable* failed = Attached(Old());
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->discard_pending);
  EXPECT_EQ(failed->state & TableState::kOpen, 0u);
  failed->chosen_table_name = "from the failed OPEN";

  // The next operation destroys it and works on a fresh table.
  DispatchOperation(DriverOp::kCREATE, Old());
  ASSERT_EQ(ERRORCODE(), 0);
  ASSERT_NE(Attached(Old()), nullptr);
  EXPECT_EQ(Attached(Old())->chosen_table_name, "");
  fileaccess::Open(Old(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::RecordsFile(Old()), 0);
  // The table MCB of the file was replaced by the old layout's.
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 47);
}

TEST_F(DriverEntryTest, BofEofAndCountRecords) {
  CreateMcb(dir_.Name("COUNT.PTF"), {10, 20, 30});
  // Attached but closed: the rules refuse, and BOF/EOF answer 1.
  fileaccess::Close(Mcb());
  EXPECT_EQ(DispatchOperation(DriverOp::kBOF, Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 37);
  EXPECT_EQ(DispatchOperation(DriverOp::kEOF, Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 37);
  EXPECT_EQ(DispatchOperation(DriverOp::kCOUNTRECORDS, Mcb(), {0}), 0);
  EXPECT_EQ(ERRORCODE(), 37);

  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(DispatchOperation(DriverOp::kEOF, Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 33);  // no sequence yet

  struct Count {
    int32_t limit;
    fileaccess::DriverValue value;
  };
  for (const Count& c :
       {Count{3, 0}, Count{2, 1}, Count{4, 0}, Count{0, 1}, Count{-1, 1}}) {
    EXPECT_EQ(DispatchOperation(DriverOp::kCOUNTRECORDS, Mcb(), {c.limit}),
              c.value)
        << c.limit;
    EXPECT_EQ(ERRORCODE(), 0);
  }

  repair::SetRecno(Mcb(), 0);
  fileaccess::SetKeyKey(RecnoKey(), RecnoKey());
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(DispatchOperation(DriverOp::kBOF, Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::Next(Mcb());
  ASSERT_EQ(repair::Recno(*Mcb()), 10);
  EXPECT_EQ(DispatchOperation(DriverOp::kEOF, Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::Next(Mcb());
  fileaccess::Next(Mcb());
  ASSERT_EQ(repair::Recno(*Mcb()), 30);
  EXPECT_EQ(DispatchOperation(DriverOp::kEOF, Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 0);
}

// SEND of `command` to `table`: its text result.
std::string Send(FileDescriptor* table, const std::string& command) {
  fileaccess::PushText(command);
  DispatchOperation(DriverOp::kSEND, table);
  return fileaccess::PopText().value_or("<no text>");
}

TEST_F(DriverEntryTest, SendAnswersAndSetsTheDriverSwitches) {
  const std::string file = dir_.Name("SEND.PTF");
  CreateMcb(file, {1, 2});
  const struct {
    const char* command;
    const char* answer;  // "" also for no answer
  } closed[] = {
      {"decimalcheck", "ON"},
      {"DECIMALCHECK = off", "ON"},
      {"DecimalCheck", "OFF"},
      {"DecimalCheck=on", "OFF"},
      {"DecimalCheck", "ON"},
      {"FULLBUILD=on", "OFF"},
      {"FULLBUILD=YES", "ON"},
      {"FullBuild", "OFF"},
      {"FLAGS", ""},
      {"PNM=", ""},
      {"XYZ", ""},
      {"", ""},
      {"DECIMAL", ""},
      {"FULL", ""},
  };
  for (const auto& c : closed) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Send(Mcb(), c.command), c.answer);
    EXPECT_EQ(ERRORCODE(), 0);
  }

  // On an open table FLAGS is the flags word stored in the file.
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Send(Mcb(), "FLAGS"), "0");
  EXPECT_EQ(Send(Mcb(), "flags = 5"), "0");
  // Characters after the name are not compared; a value must follow the
  // name itself.
  EXPECT_EQ(Send(Mcb(), "FLAGSX=7"), "5");
  EXPECT_EQ(Send(Mcb(), "FLAGS"), "5");
  EXPECT_EQ(Send(Mcb(), "PNM="), "MCB");
  EXPECT_EQ(Send(Mcb(), "PNM=MCB"), "");
  fileaccess::Close(Mcb());
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(Send(Mcb(), "FLAGS"), "5");
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 2);

  // PNMQ delivers the table names to a registered queue, from the open
  // file or from the file opened for the command alone.
  struct Names : TableNameQueue {
    std::vector<std::string> got;
    void Add(const std::string& name) override { got.push_back(name); }
  } names;
  const uint32_t queue = RegisterTableNameQueue(&names);
  EXPECT_EQ(Send(Mcb(), "PNMQ=" + std::to_string(queue)), "");
  fileaccess::Close(Mcb());
  EXPECT_EQ(Send(Mcb(), "PNMQ = " + std::to_string(queue)), "");
  EXPECT_EQ(Send(Mcb(), "PNMQ=" + std::to_string(queue + 1000)), "");
  UnregisterTableNameQueue(queue);
  EXPECT_EQ(Send(Mcb(), "PNMQ=" + std::to_string(queue)), "");
  EXPECT_EQ(names.got, (std::vector<std::string>{"MCB", "MCB"}));

  // TCF names the control file of every transaction of the process.
  const std::string tcf = dir_.Name("x.tcf");
  EXPECT_EQ(Send(Mcb(), "TCF"), "");
  EXPECT_EQ(Send(Mcb(), "TCF=" + tcf), "");
  EXPECT_EQ(Send(Mcb(), "tcf"), tcf);
  EXPECT_EQ(DriverContext::Current().transaction().control_file(), tcf);
  EXPECT_EQ(Send(Mcb(), "TCF="), tcf);
  EXPECT_EQ(Send(Mcb(), "TCF"), "");

  // The built-in commands.
  EXPECT_EQ(Send(Mcb(), "IMPORTFILE"), "");
  EXPECT_EQ(ERRORCODE(), 37);
  fileaccess::PushText("REGISTER");
  const fileaccess::DriverValue registration =
      DispatchOperation(DriverOp::kSEND, Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::PopText(), std::to_string(registration));
  EXPECT_EQ(registration, reinterpret_cast<fileaccess::DriverValue>(
                              Attached(Mcb())->registration));
  // Asked of a closed table, the table is thrown away before the next
  // operation.
  EXPECT_TRUE(Attached(Mcb())->discard_pending);
}

TEST_F(DriverEntryTest, TheDriverStringAppliesItsSwitchesAtEveryOpen) {
  const std::string file = dir_.Name("DRVSTR.PTF");
  CreateMcb(file, {1});
  const std::string tcf = dir_.Name("y.tcf");
  DriverTable* t = Attached(Mcb());
  ASSERT_NE(t, nullptr);
  t->overrides |= TableOverride::kDriverString;
  t->driver_string =
      "text before /DecimalCheck=OFF /Unknown /TCF=" + tcf + "/FULLBUILD=ON";
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Send(Mcb(), "DecimalCheck"), "OFF");
  EXPECT_EQ(Send(Mcb(), "FULLBUILD"), "ON");
  // TCF takes the whole rest of the string, later switches included.
  EXPECT_EQ(Send(Mcb(), "TCF"), tcf + "/FULLBUILD=ON");
  Send(Mcb(), "TCF=");
  // A build ends FULLBUILD.
  DispatchOperation(DriverOp::kBUILDfile, Mcb());
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  EXPECT_EQ(Send(Mcb(), "FULLBUILD"), "OFF");
  // Applied again at the next OPEN.
  fileaccess::Close(Mcb());
  Send(Mcb(), "DecimalCheck=ON");
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(Send(Mcb(), "FULLBUILD"), "ON");
  EXPECT_EQ(Send(Mcb(), "DecimalCheck"), "OFF");
  Send(Mcb(), "TCF=");
  fileaccess::Close(Mcb());
}

TEST_F(DriverEntryTest, LogoutCommitAndRollbackSpanTwoFiles) {
  const std::string a = dir_.Name("TXA.PTF");
  const std::string b = dir_.Name("TXB.PTF");
  CreateMcb(a, {1});
  Name(&repair::Mcb21P4P0Name, b);
  DispatchOperation(DriverOp::kCREATE, Old());
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::Open(Mcb(), kOpenMode);
  fileaccess::Open(Old(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  const auto logout_both = [&] {
    for (FileDescriptor* t : {Mcb(), Old()}) {
      DispatchOperation(DriverOp::kLOGOUT, t);
      ASSERT_EQ(ERRORCODE(), 0);
    }
  };
  const auto add_both = [&](int32_t recno) {
    for (FileDescriptor* t : {Mcb(), Old()}) {
      repair::SetRecno(t, recno);
      DispatchOperation(DriverOp::kADD, t);
      ASSERT_EQ(ERRORCODE(), 0) << "ADD " << recno;
    }
  };

  logout_both();
  // Inside the transaction a second LOGOUT and a CLOSE are refused.
  DispatchOperation(DriverOp::kLOGOUT, Mcb());
  EXPECT_EQ(ERRORCODE(), 56);
  fileaccess::Close(Old());
  EXPECT_EQ(ERRORCODE(), 56);
  add_both(2);
  // ROLLBACK forgets the rows of both files; the second finds nothing.
  fileaccess::Rollback(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::Rollback(Old());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 1);
  EXPECT_EQ(fileaccess::RecordsFile(Old()), 0);

  logout_both();
  add_both(3);
  fileaccess::Commit(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::Commit(Old());
  EXPECT_EQ(ERRORCODE(), 0);
  // The two files were committed together, through the control file
  // beside them.
  EXPECT_TRUE(std::filesystem::exists(dir_.Name("ptf.tcf")));
  fileaccess::Close(Mcb());
  fileaccess::Close(Old());
  ASSERT_EQ(ERRORCODE(), 0);

  // Opened again, both files hold the committed rows.
  fileaccess::Open(Mcb(), kOpenMode);
  fileaccess::Open(Old(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 2);
  EXPECT_EQ(fileaccess::RecordsFile(Old()), 1);
  fileaccess::Close(Mcb());
  fileaccess::Close(Old());
}

TEST_F(DriverEntryTest, RefusedOperationsGive80) {
  CreateMcb(dir_.Name("REFUSED.PTF"), {1, 2});
  // 107 on a descriptor without a table: a bare table is made and freed.
  EXPECT_EQ(DispatchOperation(static_cast<DriverOp>(107), Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 80);

  fileaccess::Open(Mcb(), kOpenMode);
  repair::SetRecno(Mcb(), 0);
  fileaccess::SetKeyKey(RecnoKey(), RecnoKey());
  fileaccess::Next(Mcb());
  ASSERT_EQ(ERRORCODE(), 0);
  // Codes whose rules pass on an open, writable table with a current row
  // (GETNULLS first: a failing GETfileptrlen clears RecordCurrent).
  const int32_t refused[] = {96, 0, 51, 53, 55, 59, 68, 69, 70, 80, 81, 83, 87,
                             88, 90, 97, 100, 101, 103, 105, 106, 109, 250};
  for (int32_t code : refused) {
    SCOPED_TRACE(code);
    const size_t depth = fileaccess::TextDepth();
    fileaccess::ClearError();
    DispatchOperation(static_cast<DriverOp>(code), Mcb());
    EXPECT_EQ(ERRORCODE(), 80);
    EXPECT_EQ(Clipped(fileaccess::ERROR()), "Unsupported File Driver Function");
    fileaccess::TrimTexts(depth);
  }
  // A key operation that is refused.
  DispatchOperation(DriverOp::kDOPROPERTYkey, Mcb(), {RecnoKey()});
  EXPECT_EQ(ERRORCODE(), 80);
  // The internal 108 is accepted; SETPROPERTYkey changes nothing.
  fileaccess::PostError(35);
  DispatchOperation(static_cast<DriverOp>(108), Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  DispatchOperation(DriverOp::kSETPROPERTYkey, Mcb(), {RecnoKey()});
  EXPECT_EQ(ERRORCODE(), 0);
  // Internal94 is refused by its rule on an open table, by 80 on a closed
  // one; COPY and RENAME are refused by their rule on an open table and
  // give 45 without a target name.
  for (DriverOp op :
       {DriverOp::kInternal94, DriverOp::kCOPY, DriverOp::kRENAME}) {
    DispatchOperation(op, Mcb());
    EXPECT_EQ(ERRORCODE(), 52) << fileaccess::OpCode(op);
  }
  fileaccess::Close(Mcb());
  DispatchOperation(DriverOp::kInternal94, Mcb());
  EXPECT_EQ(ERRORCODE(), 80);
  for (DriverOp op : {DriverOp::kCOPY, DriverOp::kRENAME}) {
    DispatchOperation(op, Mcb());
    EXPECT_EQ(ERRORCODE(), 45) << fileaccess::OpCode(op);
  }
  // A key of another table is refused with 38.
  fileaccess::Open(Mcb(), kOpenMode);
  ptf::testing::TestDeclaration other(
      {ptf::testing::Field(fileaccess::FieldType::kLong, 4, "T:ID")});
  KeyDescriptor* foreign = other.AddKey("T:IDKEY", 0, {1});
  fileaccess::SetKey(foreign);  // dispatched to T, which is not attached
  DispatchOperation(DriverOp::kSETkey, Mcb(), {foreign});
  EXPECT_EQ(ERRORCODE(), 38);
}

TEST_F(DriverEntryTest, Internal91AndRegistration) {
  CreateMcb(dir_.Name("REG.PTF"), {});
  const auto entry = DispatchOperation(DriverOp::kInternal91, Mcb());
  EXPECT_EQ(entry, reinterpret_cast<fileaccess::DriverValue>(&PtfDriverEntry));
  const DriverRegistration& r = PtfRegistration();
  EXPECT_STREQ(r.name.data(), "PTF");
  EXPECT_STREQ(r.display_name.data(), "PTF (paged table file)");
  EXPECT_EQ(r.capabilities, 0x01BDEFBFu);
  EXPECT_EQ(r.entry, &PtfDriverEntry);
  ASSERT_EQ(r.operations[0], 73);
  EXPECT_EQ(SupportedOperationCodes().size(), 73u);
  EXPECT_EQ(SupportedOperationCodes().front(), 1);
  EXPECT_EQ(SupportedOperationCodes().back(), 102);
  EXPECT_EQ(r.operations[74], 17);  // the type list follows directly
  EXPECT_EQ(SupportedFieldTypes().size(), 17u);
  EXPECT_EQ(SupportedFieldTypes()[14], 27);
  EXPECT_EQ(SupportedFieldTypes().back(), 24);
}

// Overwrites every byte of `file` after its 512-byte header with 0xFF and
// returns the bytes it held.
std::string DamagePages(const std::string& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  std::string saved(static_cast<size_t>(size - 512), '\0');
  f.seekg(512);
  f.read(saved.data(), static_cast<std::streamsize>(saved.size()));
  f.seekp(512);
  const std::string junk(saved.size(), '\xFF');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  return saved;
}

void RestorePages(const std::string& file, const std::string& saved) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(512);
  f.write(saved.data(), static_cast<std::streamsize>(saved.size()));
}

TEST_F(DriverEntryTest, PtfFailMarksTheTableDamagedUntilDestroyed) {
  const std::string file = dir_.Name("DAMAGED.PTF");
  std::vector<int32_t> recnos;
  for (int32_t i = 1; i <= 300; ++i) recnos.push_back(i);
  CreateMcb(file, recnos);

  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  repair::SetRecno(Mcb(), 0);
  fileaccess::SetKeyKey(RecnoKey(), RecnoKey());
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::Next(Mcb());
  ASSERT_EQ(repair::Recno(*Mcb()), 1);
  const std::string saved = DamagePages(file);

  // Reading on meets pages that are not cached: the failure lands.
  int32_t read = 0;
  for (; read < 400; ++read) {
    fileaccess::Next(Mcb());
    if (ERRORCODE() != 0) break;
  }
  ASSERT_EQ(ERRORCODE(), 90) << "after " << read << " rows";
  EXPECT_EQ(Clipped(fileaccess::ERROR()), "File System Error");
  EXPECT_EQ(fileaccess::DriverErrorText(), "Possible data corruption in file");
  const std::string code = Clipped(fileaccess::DriverErrorCode());
  // Every page slot now fails its length check.
  EXPECT_EQ(code, std::to_string(fail::kImageNotSlot));
  DriverTable* t = Attached(Mcb());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::to_string(t->damage_code), code);

  // From now on only CLOSE (and NAME, REMOVE) runs.
  fileaccess::ClearError();
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(Clipped(fileaccess::DriverErrorCode()), code);
  EXPECT_EQ(fileaccess::DriverErrorText(), "Possible data corruption in file");
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 0);
  EXPECT_EQ(ERRORCODE(), 90);
  fileaccess::Close(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(t->state, 0u);
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 90);

  // DESTROY frees the damaged table. A failure that lands during OPEN
  // leaves the fresh table damaged and closed again.
  fileaccess::Destroy(Mcb(), 0);
  EXPECT_EQ(Mcb()->driver_state, nullptr);
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(Clipped(fileaccess::DriverErrorCode()), code);
  ASSERT_NE(Attached(Mcb()), nullptr);
  EXPECT_FALSE(Attached(Mcb())->is_open());
  EXPECT_EQ(Attached(Mcb())->state & TableState::kOpen, 0u);
  fileaccess::Destroy(Mcb(), 0);

  // With the pages back a new OPEN works again.
  RestorePages(file, saved);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 300);
  repair::SetRecno(Mcb(), 0);
  fileaccess::SetKeyKey(RecnoKey(), RecnoKey());
  EXPECT_EQ(ReadAll(Mcb()), recnos);
}

// A BUILD filter evaluator of the runtime that fails unexpectedly.
class ThrowingEvaluator final : public FilterEvaluator {
 public:
  explicit ThrowingEvaluator(bool out_of_memory)
      : out_of_memory_(out_of_memory) {}
  std::unique_ptr<RowFilter> Compile(const PtfTable&, std::string_view,
                                     int*) override {
    if (out_of_memory_) throw std::bad_alloc();
    throw std::runtime_error("evaluator broke");
  }

 private:
  const bool out_of_memory_;
};

TEST_F(DriverEntryTest, DynamicIndexAndUnexpectedExceptions) {
  using fileaccess::FieldType;
  ptf::testing::TestDeclaration decl(
      {ptf::testing::Field(FieldType::kLong, 4, "T:ID"),
       ptf::testing::Field(FieldType::kString, 8, "T:NAME")});
  decl.AddKey("T:IDKEY", 0, {1});
  KeyDescriptor* dyn = decl.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  FileDescriptor* t = decl.Descriptor(dir_.Name("DYN.PTF"));
  t->driver_entry = &PtfDriverEntry;
  DispatchOperation(DriverOp::kCREATE, t);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  fileaccess::Open(t, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  for (int32_t id : {2, 3, 1}) {
    fileaccess::RecordBuffer(*t).SetLong(0, id);
    DispatchOperation(DriverOp::kADD, t);
    ASSERT_EQ(ERRORCODE(), 0);
  }

  fileaccess::SetKey(dyn);
  EXPECT_EQ(ERRORCODE(), 46);  // never built
  DispatchOperation(DriverOp::kBUILDdyn, t, {dyn});
  EXPECT_EQ(ERRORCODE(), 76);  // no index description
  fileaccess::PushText("-T:ID");
  DispatchOperation(DriverOp::kBUILDdyn, t, {dyn});
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  EXPECT_EQ(fileaccess::TextDepth(), 0u);
  fileaccess::SetKey(dyn);
  ASSERT_EQ(ERRORCODE(), 0);
  std::vector<int32_t> ids;
  for (;;) {
    fileaccess::Next(t);
    if (ERRORCODE() != 0) break;
    ids.push_back(fileaccess::RecordBuffer(*t).GetLong(0));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1}));

  // Exceptions of a runtime service end the operation, never the program.
  struct Case {
    bool out_of_memory;
    int32_t error;
  };
  for (const Case& c : {Case{true, 8}, Case{false, 90}}) {
    ThrowingEvaluator evaluator(c.out_of_memory);
    DriverContext::Current().set_filter_evaluator(&evaluator);
    fileaccess::PushText("T:ID > 1");  // B, the filter
    fileaccess::PushText("T:ID");      // A, the index description
    DispatchOperation(DriverOp::kBUILDdynfilter, t, {dyn});
    DriverContext::Current().set_filter_evaluator(nullptr);
    EXPECT_EQ(ERRORCODE(), c.error);
    EXPECT_EQ(fileaccess::TextDepth(), 0u);
    EXPECT_EQ(AttachedTable(t)->damage_code, 0);
    EXPECT_EQ(fileaccess::RecordsFile(t), 3);
    EXPECT_EQ(ERRORCODE(), 0);
  }

  // The DriverLock and the gate were given back: another thread gets in.
  std::atomic<bool> done{false};
  std::thread other([&] {
    fileaccess::Close(Tables().Mcb());
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done.load());
  if (done) {
    other.join();
  } else {
    other.detach();
  }
  fileaccess::Destroy(t, 0);
  EXPECT_EQ(t->driver_state, nullptr);
}

TEST_F(DriverEntryTest, ResumeContinuesFromARestoredPosition) {
  CreateMcb(dir_.Name("RESUME.PTF"), {1, 2, 3, 4, 5});
  fileaccess::Open(Mcb(), kOpenMode);
  repair::SetRecno(Mcb(), 0);
  fileaccess::SetKeyKey(RecnoKey(), RecnoKey());
  fileaccess::Next(Mcb());
  fileaccess::Next(Mcb());
  ASSERT_EQ(repair::Recno(*Mcb()), 2);
  const std::string at_two = fileaccess::PositionKey(RecnoKey());
  DriverTable* t = Attached(Mcb());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->last_position, at_two);  // kept after each NEXT
  fileaccess::Next(Mcb());
  fileaccess::Next(Mcb());
  ASSERT_EQ(repair::Recno(*Mcb()), 4);

  // The saved record exists: NEXT reads the one after it.
  t->resume_position = at_two;
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(repair::Recno(*Mcb()), 3);
  EXPECT_FALSE(t->resume_position.has_value());
  EXPECT_EQ(t->last_sequential_op, fileaccess::OpCode(DriverOp::kNEXT));

  // The saved record is gone: NEXT reads the one that followed it.
  repair::SetRecno(Mcb(), 2);
  fileaccess::GetFileKey(RecnoKey());
  ASSERT_EQ(ERRORCODE(), 0);
  DispatchOperation(DriverOp::kDELETE, Mcb());
  ASSERT_EQ(ERRORCODE(), 0);
  t->resume_position = at_two;
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(repair::Recno(*Mcb()), 3);
  EXPECT_EQ(ReadAll(Mcb()), (std::vector<int32_t>{4, 5}));
}

TEST_F(DriverEntryTest, TransactionFrameHoldsOffOtherThreads) {
  CreateMcb(dir_.Name("TRAN.PTF"), {1});
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::StartTran(Mcb(), 0);
  ASSERT_EQ(ERRORCODE(), 0);

  std::atomic<bool> done{false};
  std::atomic<int32_t> other_error{-1};
  std::thread other([&] {
    FileDescriptor* own = Tables().Mcb();  // the other thread's copy
    fileaccess::Close(own);
    other_error = ERRORCODE();
    done = true;
  });
  // An ENDTRAN of a thread without a frame waits like any operation and
  // does not end this thread's frame.
  std::atomic<bool> stray_done{false};
  std::thread stray([&] {
    fileaccess::EndTran(Tables().Mcb(), 0);
    stray_done = true;
  });
  // The owning thread's operations pass the gate.
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 1);
  EXPECT_EQ(ERRORCODE(), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(stray_done.load());
  EXPECT_EQ(CurrentOperationCode(), 0);
  fileaccess::EndTran(Mcb(), 0);
  other.join();
  stray.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(other_error.load(), 0);
  // The gate is free again for everyone.
  EXPECT_EQ(fileaccess::RecordsFile(Mcb()), 1);
}

}  // namespace
}  // namespace ptf

namespace ptf {
namespace {

// A descriptor that names a table and nothing else: the engine takes the
// layout from the stored definition and reads rows into a buffer of its
// own.
TEST_F(DriverEntryTest, TableWithoutDeclaredRecordReadsIntoItsOwnBuffer) {
  const std::string file = dir_.Name("LOAD.PTF");
  CreateMcb(file, {7, 9});
  const std::string name = file + "\\!MCB";
  FileDescriptor bare;
  bare.driver_entry = &PtfDriverEntry;
  bare.name = fileaccess::TextRef::Nul(name.c_str());
  fileaccess::Open(&bare, 0x40);
  ASSERT_EQ(ERRORCODE(), 0) << Clipped(fileaccess::ERROR());
  fileaccess::SetFile(&bare);
  std::vector<int32_t> recnos;
  for (;;) {
    fileaccess::Next(&bare);
    if (ERRORCODE() != 0) break;
    const DriverTable* table = Attached(&bare);
    ASSERT_EQ(table->record_length, repair::kMcbRecordLength);
    int32_t recno;
    std::memcpy(&recno, table->record_buffer, sizeof recno);
    recnos.push_back(recno);
  }
  EXPECT_EQ(ERRORCODE(), 33);
  EXPECT_EQ(recnos, (std::vector<int32_t>{7, 9}));
  fileaccess::Destroy(&bare, 1);
}

}  // namespace
}  // namespace ptf
