// The operation table, the frame over a faulty file system, and the
// operations the frame carries out itself: deferred builds with progress
// events, LOCK with a time limit and its trace, NAME, CLEAR.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "platform/events.h"
#include "platform/fault_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/step_clock.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/operation_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "repair/mcb_layouts.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;

constexpr int32_t kOpenMode = 0x22;
constexpr int32_t kSharedMode = 0x42;
constexpr char kNotes[] = "MCB:NOTES";

// --- The operation table
// ------------------------------------------------------

// The codes whose first word is a key, that take texts A and B, and that
// hand back a text, as the frame's contract lists them.
TEST(OperationTableTest, RowsSayWhatEachCodeTakesAndGivesBack) {
  const std::set<int32_t> key = {5,  6,  15, 17, 28, 33, 34, 42, 44, 45,
                                 46, 47, 57, 62, 64, 67, 85, 86, 89};
  const std::set<int32_t> text_a = {5,  9,  34, 38, 60, 63, 64, 66, 67, 71,
                                    72, 78, 79, 85, 86, 88, 89, 90, 97};
  const std::set<int32_t> text_b = {34, 71, 78, 85};
  const std::set<int32_t> text_result = {23, 60, 61, 62, 72, 79, 86, 96};
  const std::set<int32_t> forwarded = {7,  10, 24, 25, 31, 41, 44, 45,
                                       48, 60, 61, 62, 63, 64, 104};
  const std::set<int32_t> refused_when_redirected = {1,  3,  9,  11, 18, 26,
                                                     29, 30, 32, 36, 37, 56};
  for (int32_t code = 0; code <= kAcceptedOp + 2; ++code) {
    SCOPED_TRACE(code);
    const OperationRow& row = RowOf(static_cast<DriverOp>(code));
    if (code <= kAcceptedOp) {
      EXPECT_EQ(fileaccess::OpCode(row.op), code);
    }
    EXPECT_EQ(row.takes_key(), key.count(code) == 1);
    EXPECT_EQ(row.takes_text_a(), text_a.count(code) == 1);
    EXPECT_EQ(row.takes_text_b(), text_b.count(code) == 1);
    EXPECT_EQ(row.text_result, text_result.count(code) == 1);
    EXPECT_EQ(row.redirected == RedirectedAs::kForward,
              forwarded.count(code) == 1);
    EXPECT_EQ(row.redirected == RedirectedAs::kRefused,
              refused_when_redirected.count(code) == 1);
    EXPECT_NE(row.handler, nullptr);
  }
}

// --- Fixture: the MCB table through the driver, over a context of the test ---

repair::McbTables& Tables() {
  static repair::McbTables tables(&PtfDriverEntry);
  return tables;
}

class FrameTest : public ::testing::Test {
 protected:
  FrameTest()
      : fault_fs_(platform::DefaultFileSystem(), &injector_),
        engine_(&fault_fs_),
        context_({&engine_, &events_, &filters_, platform::DefaultConsole()}),
        scope_(&context_) {}

  void SetUp() override { fileaccess::ClearError(); }
  void TearDown() override { fileaccess::RunThreadTeardown(); }

  FileDescriptor* Mcb() { return Tables().Mcb(); }
  KeyDescriptor* RecnoKey() {
    return fileaccess::FindKey(*Mcb(), repair::kMcbRecnoKey);
  }
  DriverTable* Attached() { return AttachedTable(Mcb()); }

  std::string Error() {
    return std::string(fileaccess::Clip(fileaccess::ERROR()));
  }

  void SetNotes(const std::string& text) {
    fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*Mcb(), kNotes);
    fileaccess::StoreFixed(text, memo->buffer, memo->size);
  }
  std::string Notes() {
    fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*Mcb(), kNotes);
    return std::string(
        fileaccess::Clip(std::string_view(memo->buffer, memo->size)));
  }

  // Creates MCB in a new file with rows 1..count, NOTES "note <n>", and
  // opens it with `mode`.
  void CreateAndOpen(int count, int32_t mode = kOpenMode) {
    fileaccess::StoreFixed(dir_.Name("FRAME.PTF") + "\\!MCB",
                           repair::McbName.data(), repair::McbName.size());
    DispatchOperation(DriverOp::kCREATE, Mcb());
    ASSERT_EQ(ERRORCODE(), 0) << Error();
    fileaccess::Open(Mcb(), mode);
    ASSERT_EQ(ERRORCODE(), 0) << Error();
    for (int n = 1; n <= count; ++n) {
      repair::SetRecno(Mcb(), n);
      SetNotes("note " + std::to_string(n));
      DispatchOperation(DriverOp::kADD, Mcb());
      ASSERT_EQ(ERRORCODE(), 0) << Error();
    }
  }

  // Reads row `recno` by key; its error code.
  int Get(int32_t recno) {
    repair::SetRecno(Mcb(), recno);
    fileaccess::GetFileKey(RecnoKey());
    return ERRORCODE();
  }

  // Closes and reopens the table: what it reads now comes from the file.
  void Reopen() {
    fileaccess::Close(Mcb());
    ASSERT_EQ(ERRORCODE(), 0) << Error();
    fileaccess::Open(Mcb(), kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0) << Error();
  }

  uint32_t Records() {
    const auto count = fileaccess::RecordsFile(Mcb());
    EXPECT_EQ(ERRORCODE(), 0) << Error();
    return static_cast<uint32_t>(count);
  }

  std::vector<int32_t> WalkKey() {
    std::vector<int32_t> seen;
    fileaccess::SetKey(RecnoKey());
    for (;;) {
      fileaccess::Next(Mcb());
      if (ERRORCODE() != 0) break;
      seen.push_back(repair::Recno(*Mcb()));
    }
    return seen;
  }

  // SET_PROPERTY and GET_PROPERTY through the text channel: the value is
  // supplied last, so that the driver takes it first.
  void SetProperty(int32_t property, const std::string& value,
                   int32_t index = 0) {
    fileaccess::PushText(std::to_string(property));
    fileaccess::PushText(value);
    DispatchOperation(DriverOp::kSET_PROPERTY, Mcb(), {index});
  }
  std::string GetProperty(int32_t property, int32_t index = 0) {
    fileaccess::PushText(std::to_string(property));
    DispatchOperation(DriverOp::kGET_PROPERTY, Mcb(), {index});
    return fileaccess::PopText().value_or("<none>");
  }

  platform::ScopedTempDir dir_;
  platform::FaultInjector injector_;
  platform::FaultFileSystem fault_fs_;
  PtfEngine engine_;
  platform::EventQueue events_;
  NullFilterEvaluator filters_;
  DriverContext context_;
  ScopedDriverContext scope_;
};

// --- A failing commit
// -------------------------------------------------------------

enum class Fault { kWrite, kFlush };

// A PUT, an ADD and a BUILD whose commit fails at its first write or flush
// answer the file system's error; the file keeps its old state; the same
// operation works once the file system does.
TEST_F(FrameTest, FailedCommitAnswersTheErrorAndKeepsTheOldState) {
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(3));
  for (const Fault fault : {Fault::kWrite, Fault::kFlush}) {
    SCOPED_TRACE(fault == Fault::kWrite ? "write" : "flush");
    const auto arm = [&] {
      if (fault == Fault::kWrite) {
        injector_.FailWrite(1);
      } else {
        injector_.FailFlush(1);
      }
    };
    const uint32_t rows = Records();

    // PUT.
    ASSERT_EQ(Get(2), 0);
    const std::string before = Notes();
    SetNotes("changed");
    arm();
    fileaccess::Put(Mcb());
    EXPECT_NE(ERRORCODE(), 0);
    injector_.Reset();
    Reopen();
    ASSERT_EQ(Get(2), 0);
    EXPECT_EQ(Notes(), before);
    SetNotes("changed " + before);
    fileaccess::Put(Mcb());
    EXPECT_EQ(ERRORCODE(), 0) << Error();
    Reopen();
    ASSERT_EQ(Get(2), 0);
    EXPECT_EQ(Notes(), "changed " + before);

    // ADD.
    const int32_t recno = static_cast<int32_t>(100 + rows);
    repair::SetRecno(Mcb(), recno);
    SetNotes("added");
    arm();
    DispatchOperation(DriverOp::kADD, Mcb());
    EXPECT_NE(ERRORCODE(), 0);
    injector_.Reset();
    Reopen();
    EXPECT_EQ(Records(), rows);
    EXPECT_EQ(Get(recno), 35);
    repair::SetRecno(Mcb(), recno);
    SetNotes("added");
    DispatchOperation(DriverOp::kADD, Mcb());
    EXPECT_EQ(ERRORCODE(), 0) << Error();
    Reopen();
    EXPECT_EQ(Records(), rows + 1);
    ASSERT_EQ(Get(recno), 0);
    EXPECT_EQ(Notes(), "added");

    // BUILD of the whole key (FULLBUILD: a complete key is built anew).
    SetProperty(29232, "1");
    arm();
    DispatchOperation(DriverOp::kBUILDkey, Mcb(), {RecnoKey()});
    EXPECT_NE(ERRORCODE(), 0);
    injector_.Reset();
    Reopen();
    SetProperty(29232, "1");
    DispatchOperation(DriverOp::kBUILDkey, Mcb(), {RecnoKey()});
    EXPECT_EQ(ERRORCODE(), 0) << Error();
    EXPECT_EQ(WalkKey().size(), rows + 1);
  }
}

// --- Properties through the driver
// ----------------------------------------------

TEST_F(FrameTest, PropertyOperationsReachTheHandlers) {
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(1));
  struct Case {
    int32_t property;
    int32_t index;
    std::string answer;
  };
  const Case cases[] = {
      {29453, 0, "PTF"},  // the driver's name
      {29512, 24, "1"},   // NEXT is in the supported-operation list
      {29512, 73, ""},    // QUERY_KEY works but is not in it
      {29463, 1, "MCB:RECNO"},
      {29463, 5000, ""},  // beyond the fields: declined
      {29463, -1, kNotes},
      {31745, -1, "MEMO"},
      {99999, 0, ""},  // nobody knows it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    fileaccess::PostError(35);
    EXPECT_EQ(GetProperty(c.property, c.index), c.answer);
    EXPECT_EQ(ERRORCODE(), 0);
  }
  // A property that is not a number, and an empty one, do nothing.
  for (const std::string property : {"29462x", "", "-"}) {
    fileaccess::PushText(property);
    fileaccess::PushText("NEWNAME");
    DispatchOperation(DriverOp::kSET_PROPERTY, Mcb(), {0});
    EXPECT_EQ(ERRORCODE(), 0);
  }
  EXPECT_NE(GetProperty(29462), "NEWNAME");
  SetProperty(29453, "OTHER");
  EXPECT_EQ(ERRORCODE(), 80);

  // GETPROPERTYkey: the key's label and its first component's field.
  fileaccess::PushText("29463");
  DispatchOperation(DriverOp::kGETPROPERTYkey, Mcb(), {RecnoKey(), 0});
  EXPECT_EQ(fileaccess::PopText(), std::string(repair::kMcbRecnoKey));
  fileaccess::PushText("29471");
  DispatchOperation(DriverOp::kGETPROPERTYkey, Mcb(), {RecnoKey(), 1});
  EXPECT_EQ(fileaccess::PopText(), "1");
  // SETPROPERTYkey accepts anything and changes nothing.
  fileaccess::PushText("29462");
  fileaccess::PushText("OTHER");
  DispatchOperation(DriverOp::kSETPROPERTYkey, Mcb(), {RecnoKey(), 0});
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::PushText("29462");
  DispatchOperation(DriverOp::kGETPROPERTYkey, Mcb(), {RecnoKey(), 0});
  EXPECT_NE(fileaccess::PopText(), "OTHER");

  // BLOB_GET_PROP and BLOB_SET_PROP with the memo's number: the memo's
  // value, set as a text assignment.
  fileaccess::PushText("31744");
  fileaccess::PushText("memo text");
  DispatchOperation(DriverOp::kBLOB_SET_PROP, Mcb(), {1});
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Notes(), "memo text");
  fileaccess::PushText("29463");
  DispatchOperation(DriverOp::kBLOB_GET_PROP, Mcb(), {1});
  EXPECT_EQ(fileaccess::PopText(), kNotes);
}

// --- Deferred builds with progress events
// -----------------------------------------

TEST_F(FrameTest, DeferredBuildRunsWhenPumpedWithProgressAndCancel) {
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(300));
  std::vector<int32_t> notifications;
  std::vector<int> during;  // results of operations sent from the handling
  std::vector<std::string> names;
  std::intptr_t cancel_at_end = 0;
  events_.SetWatcher([&](int32_t code, std::intptr_t param) -> std::intptr_t {
    notifications.push_back(code);
    if (code == kBuildProgressNotification) {
      EXPECT_EQ(param, 0);
      if (during.empty()) {
        fileaccess::RecordsFile(Mcb());
        during.push_back(ERRORCODE());
        fileaccess::Close(Mcb());
        during.push_back(ERRORCODE());
        DispatchOperation(DriverOp::kNAME, Mcb());
        during.push_back(ERRORCODE());
        names.push_back(fileaccess::PopText().value_or(""));
        GetProperty(29447);
        during.push_back(ERRORCODE());
      }
      return 0;
    }
    EXPECT_EQ(code, kBuildEndNotification);
    EXPECT_EQ(param, 1);
    return cancel_at_end;
  });

  // Progress events on, a report every percent.
  SetProperty(29446, "100");
  ASSERT_EQ(ERRORCODE(), 0) << Error();
  // FULLBUILD: the complete key is built anew, every row reported.
  SetProperty(29232, "1");
  ASSERT_NE(Attached()->state & TableState::kProgressEvents, 0u);
  DispatchOperation(DriverOp::kBUILDkey, Mcb(), {RecnoKey()});
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(events_.pending(), 1u);
  EXPECT_EQ(Attached()->state & TableState::kProgressEvents, 0u);
  // The table works normally until the message is handled.
  EXPECT_EQ(WalkKey().size(), 300u);
  EXPECT_TRUE(notifications.empty());

  EXPECT_EQ(events_.Pump(), 1u);
  EXPECT_EQ(ERRORCODE(), 0) << Error();
  ASSERT_GE(notifications.size(), 2u);
  EXPECT_EQ(notifications.back(), kBuildEndNotification);
  EXPECT_EQ(std::count(notifications.begin(), notifications.end(),
                       kBuildEndNotification),
            1);
  // From the notification: RECORDSfile and CLOSE are held off with 92, NAME and
  // GET_PROPERTY run.
  EXPECT_EQ(during, (std::vector<int>{92, 92, 0, 0}));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("FRAME.PTF"), std::string::npos);
  EXPECT_EQ(Attached()->state & TableState::kBuildRunning, 0u);
  EXPECT_EQ(WalkKey().size(), 300u);

  // A build whose end notification answers non-zero is cancelled: 93. The
  // message posted for it is handled by the pump of its own progress
  // notifications, where a BUILDevent nested in the running build does
  // nothing.
  notifications.clear();
  cancel_at_end = 1;
  SetProperty(29446, "50");
  SetProperty(29232, "1");
  DispatchOperation(DriverOp::kBUILDkey, Mcb(), {RecnoKey()});
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(events_.pending(), 1u);
  fileaccess::BuildEvent(Mcb());
  EXPECT_EQ(ERRORCODE(), 93) << Error();
  EXPECT_EQ(events_.pending(), 0u);
  EXPECT_EQ(std::count(notifications.begin(), notifications.end(),
                       kBuildEndNotification),
            1);
  EXPECT_EQ(Attached()->state & TableState::kBuildRunning, 0u);
  // The deferred BUILD stays recorded: BUILDevent carries it out again.
  cancel_at_end = 0;
  SetProperty(29232, "1");
  fileaccess::BuildEvent(Mcb());
  EXPECT_EQ(ERRORCODE(), 0) << Error();
  EXPECT_EQ(WalkKey().size(), 300u);

  // Damage found while the deferred build runs lands in the frame: 90, the
  // end notification with 1, BuildRunning cleared, the table damaged.
  notifications.clear();
  bool fail_once = true;
  events_.SetWatcher([&](int32_t code, std::intptr_t param) -> std::intptr_t {
    notifications.push_back(code);
    if (code == kBuildEndNotification) {
      EXPECT_EQ(param, 1);
    }
    if (code == kBuildProgressNotification && fail_once) {
      fail_once = false;
      RaiseFail(fail::kRecordsOutOfOrder);
    }
    return 0;
  });
  SetProperty(29232, "1");
  fileaccess::BuildEvent(Mcb());
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(notifications.back(), kBuildEndNotification);
  EXPECT_EQ(Attached()->state & TableState::kBuildRunning, 0u);
  fileaccess::RecordsFile(Mcb());
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(fileaccess::Clip(fileaccess::DriverErrorCode()),
            std::to_string(fail::kRecordsOutOfOrder));
  fileaccess::Close(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
}

// --- LOCK with a time limit
// ----------------------------------------------------------

// Another station: a thread with its own copy of the per-thread MCB
// declaration (and so its own handle on the file) that locks the table
// until told to let go.
class LockingStation {
 public:
  explicit LockingStation(const std::string& name)
      : thread_([this, name] { Run(name); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return locked_ >= 0; });
  }
  ~LockingStation() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  int locked() const { return locked_; }

 private:
  void Run(const std::string& name) {
    fileaccess::StoreFixed(name, repair::McbName.data(),
                           repair::McbName.size());
    fileaccess::Open(Tables().Mcb(), kSharedMode);
    int rc = ERRORCODE();
    if (rc == 0) {
      fileaccess::LockFile(Tables().Mcb());
      rc = ERRORCODE();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      locked_ = rc;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return release_; });
    lock.unlock();
    fileaccess::RunThreadTeardown();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int locked_ = -1;
  bool release_ = false;
  std::thread thread_;
};

TEST_F(FrameTest, LockFileSecGivesUpAfterItsTimeAndTracesEachAttempt) {
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(2, kSharedMode));
  platform::StepClock clock(5000);
  engine_.set_clock(&clock);
  const std::string trace = dir_.Name("trace.log");
  SetProperty(29443, trace);
  ASSERT_EQ(ERRORCODE(), 0);
  {
    LockingStation other(Attached()->name);
    ASSERT_EQ(other.locked(), 0);
    const int64_t start = clock.now;
    DispatchOperation(DriverOp::kLOCKfilesec, Mcb(), {3});
    EXPECT_EQ(ERRORCODE(), 32);
    EXPECT_GE(clock.now - start, 300);
    EXPECT_EQ(clock.sleeps, 3);
  }
  SetProperty(29443, "");

  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  size_t lines = 0;
  for (size_t at = log.find("Locking failed with error 32");
       at != std::string::npos;
       at = log.find("Locking failed with error 32", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_NE(log.find("LOCKfilesec"), std::string::npos);
  // The declaration was written once, when tracing was switched on.
  const size_t declaration = log.find("FILE,DRIVER('PTF'");
  ASSERT_NE(declaration, std::string::npos);
  EXPECT_EQ(log.find("FILE,DRIVER('PTF'", declaration + 1), std::string::npos);

  // Once the other station has let go, it succeeds at once.
  clock.sleeps = 0;
  DispatchOperation(DriverOp::kLOCKfilesec, Mcb(), {3});
  EXPECT_EQ(ERRORCODE(), 0) << Error();
  EXPECT_EQ(clock.sleeps, 0);
  fileaccess::Unlock(Mcb());
  engine_.set_clock(platform::SystemClock());
}

// --- NAME and CLEAR
// ----------------------------------------------------------------

TEST_F(FrameTest, NameAndClear) {
  ASSERT_NO_FATAL_FAILURE(CreateAndOpen(1));
  DispatchOperation(DriverOp::kNAME, Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(fileaccess::PopText(), Attached()->name);
  fileaccess::Close(Mcb());
  DispatchOperation(DriverOp::kNAME, Mcb());
  EXPECT_EQ(fileaccess::PopText(), dir_.Name("FRAME.PTF") + "\\!MCB");

  // CLEAR 0: numbers 0, memos blank; 1: bytes 0xFF; -1: bytes 0x00.
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*Mcb(), kNotes);
  for (const int32_t value : {0, 1, -1}) {
    SCOPED_TRACE(value);
    repair::SetRecno(Mcb(), 77);
    SetNotes("text");
    DispatchOperation(DriverOp::kCLEAR, Mcb(), {value});
    EXPECT_EQ(ERRORCODE(), 0);
    const char fill = value == 0 ? ' ' : value > 0 ? '\xFF' : '\0';
    EXPECT_EQ(std::string(memo->buffer, memo->size),
              std::string(memo->size, fill));
    EXPECT_EQ(repair::Recno(*Mcb()), value > 0 ? -1 : 0);
  }
}

}  // namespace
}  // namespace ptf
