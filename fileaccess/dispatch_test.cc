/*
 * Tests dispatch by installing FakeDriver's static Entry as the table's driver and checking what
 * it recorded: the code, the table, the words and the texts it popped. FakeDriver's static
 * settings choose how many texts it pops, what text it pushes back, its return value and any error
 * it posts. SetUp resets these settings, clears the error state and empties the text channel, so
 * tests do not see each other's leftovers. The tests cover the binding and destroy hooks,
 * pass-through of values and errors, what each wrapper sends, the channel's order and cleanup, and
 * calls that reach no driver. Smaller tests check the operation name table, the open mode parts
 * and the bounds of OperationArgs.
 */
#include "fileaccess/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"

namespace fileaccess {
namespace {

// Words are kept as raw integer bits, so pointer and integer arguments compare in one vector.
struct Call {
  DriverOp op;
  FileDescriptor* table;
  std::vector<std::intptr_t> words;
  std::vector<std::string> texts;  // texts the driver took, first taken first
};

// A driver that records every call. It takes `texts_to_take` texts, pushes
// `text_result` when set, returns `value` and posts `post_code` when set.
struct FakeDriver {
  // The settings are static so that the plain function pointer Entry can reach them; they persist
  // across tests, so Reset must run in SetUp.
  static inline std::vector<Call> calls;
  static inline DriverValue value = 0;
  static inline int32_t post_code = 0;
  static inline int texts_to_take = 0;
  static inline std::optional<std::string> text_result;
  static inline bool clear_destroy_hook = false;

  static void Reset() {
    calls.clear();
    value = 0;
    post_code = 0;
    texts_to_take = 0;
    text_result.reset();
    clear_destroy_hook = false;
  }

  static DriverValue Entry(DriverOp op, FileDescriptor* table,
                           OperationArgs args) {
    // Texts are popped before the result is pushed, so Entry never takes back its own result.
    Call call{op, table, {}, {}};
    for (size_t i = 0; i < args.size(); ++i) {
      call.words.push_back(args.Word(i).bits());
    }
    for (int i = 0; i < texts_to_take; ++i) {
      if (auto t = PopText()) call.texts.push_back(*t);
    }
    // Imitates a driver that wipes destroy_hook, so the test can check that Destroy stores it
    // back.
    if (op == DriverOp::kDESTROY && clear_destroy_hook) {
      table->destroy_hook = nullptr;
    }
    calls.push_back(call);
    if (text_result) PushText(*text_result);
    // Posting the error and its table together matches what a failing driver does.
    if (post_code != 0) {
      PostError(post_code);
      SetErrorTable(table);
    }
    return value;
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDriver::Reset();
    ClearError();
    // Empties any texts left on this thread's channel by an earlier test.
    TrimTexts(0);
    table_.driver_entry = &FakeDriver::Entry;
    key_.owner = &table_;
  }

  FileDescriptor table_;
  KeyDescriptor key_;
};

// Converts a pointer to the same integer form as Call::words.
std::intptr_t W(const void* p) { return reinterpret_cast<std::intptr_t>(p); }

int binding_calls = 0;
FileDescriptor* binding_table = nullptr;
void CountingBindingHook(FileDescriptor* table) {
  ++binding_calls;
  binding_table = table;
}

TEST_F(DispatchTest, BindingHookRunsOnceBeforeTheFirstOperation) {
  binding_calls = 0;
  table_.binding_hook = &CountingBindingHook;
  Close(&table_);  // any operation: the hook does not care which
  EXPECT_EQ(binding_calls, 1);
  EXPECT_EQ(binding_table, &table_);
  EXPECT_EQ(table_.binding_hook, nullptr);
  // A second operation does not run the hook again, because the first one cleared it.
  Next(&table_);
  EXPECT_EQ(binding_calls, 1);
  ASSERT_EQ(FakeDriver::calls.size(), 2u);
  EXPECT_EQ(FakeDriver::calls[0].op, DriverOp::kCLOSE);
  EXPECT_EQ(FakeDriver::calls[1].op, DriverOp::kNEXT);
}

int hook_calls = 0;
Call hook_call;
DriverValue RecordingDestroyHook(DriverOp op, FileDescriptor* table,
                                 OperationArgs args) {
  ++hook_calls;
  hook_call = {op, table, {}, {}};
  for (size_t i = 0; i < args.size(); ++i) {
    hook_call.words.push_back(args.Int(i));
  }
  return 0;
}

TEST_F(DispatchTest, DestroyCallsTheDriverThenTheRestoredHookOnce) {
  hook_calls = 0;
  table_.destroy_hook = &RecordingDestroyHook;
  FakeDriver::clear_destroy_hook = true;  // the driver wipes the field
  Destroy(&table_, 1);
  ASSERT_EQ(FakeDriver::calls.size(), 1u);
  EXPECT_EQ(FakeDriver::calls[0].op, DriverOp::kDESTROY);
  EXPECT_EQ(FakeDriver::calls[0].words, std::vector<std::intptr_t>{1});
  // The hook is back in place even though the driver cleared it.
  EXPECT_EQ(table_.destroy_hook, &RecordingDestroyHook);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_call.op, DriverOp::kDESTROY);
  // DESTROY's numeric code is 104.
  EXPECT_EQ(OpCode(hook_call.op), 104);
  EXPECT_EQ(hook_call.table, &table_);
  EXPECT_EQ(hook_call.words, std::vector<std::intptr_t>{1});
}

TEST_F(DispatchTest, DestroyOfNoTableDoesNothing) {
  // A preset error shows that Destroy(nullptr) leaves the error state alone; a dispatch with a
  // null table would post 37 instead.
  PostError(kErrRecordNotAvailable);
  Destroy(nullptr, 1);
  EXPECT_TRUE(FakeDriver::calls.empty());
  EXPECT_EQ(ERRORCODE(), kErrRecordNotAvailable);
}

TEST_F(DispatchTest, ValuesAndErrorsPassThroughUnchanged) {
  FakeDriver::value = 120;
  EXPECT_EQ(RecordsFile(&table_), 120);
  EXPECT_EQ(ERRORCODE(), 0);

  // A failing count: whatever the driver returned, and its error stays.
  FakeDriver::value = -3;
  FakeDriver::post_code = kErrFileNotOpen;
  EXPECT_EQ(RecordsFile(&table_), -3);
  EXPECT_EQ(ERRORCODE(), kErrFileNotOpen);
  EXPECT_EQ(ErrorTable(), &table_);

  // Dispatch itself neither sets nor clears the state.
  FakeDriver::post_code = 0;
  FakeDriver::value = 0;
  // NEXT posts nothing here, so the earlier error must still be there afterwards.
  Next(&table_);
  EXPECT_EQ(ERRORCODE(), kErrFileNotOpen);
}

TEST_F(DispatchTest, EveryCallPassesItsCodeTableAndWords) {
  KeyDescriptor second;
  struct Case {
    std::function<void()> call;
    DriverOp op;
    std::vector<std::intptr_t> words;
  };
  FileDescriptor* t = &table_;
  KeyDescriptor* k = &key_;
  // The text wrappers send no word for the text, because it goes through the channel; ResetKey
  // still sends the key.
  const std::vector<Case> cases = {
      {[&] { Open(t, 0x22); }, DriverOp::kOPEN, {0x22}},
      {[&] { Close(t); }, DriverOp::kCLOSE, {}},
      {[&] { Destroy(t, 1); }, DriverOp::kDESTROY, {1}},
      {[&] { RecordsFile(t); }, DriverOp::kRECORDSfile, {}},
      {[&] { SetFile(t); }, DriverOp::kSETfile, {}},
      {[&] { SetFileKey(k); }, DriverOp::kSETfilekey, {W(k)}},
      {[&] { SetFilePtr(t, 77); }, DriverOp::kSETfileptr, {77}},
      {[&] { SetKey(k); }, DriverOp::kSETkey, {W(k)}},
      {[&] { SetKeyKey(k, &second); },
       DriverOp::kSETkeykey,
       {W(k), W(&second)}},
      {[&] { SetKeyPtr(k, 9); }, DriverOp::kSETkeyptr, {W(k), 9}},
      {[&] { SetKeyKeyPtr(k, -4); }, DriverOp::kSETkeykeyptr, {W(k), -4}},
      {[&] { ResetFile(t, "p"); }, DriverOp::kRESETfile, {}},
      {[&] { ResetKey(k, "p"); }, DriverOp::kRESETkey, {W(k)}},
      {[&] { PositionFile(t); }, DriverOp::kPOSITIONfile, {}},
      {[&] { PositionKey(k); }, DriverOp::kPOSITIONkey, {W(k)}},
      {[&] { Next(t); }, DriverOp::kNEXT, {}},
      {[&] { Previous(t); }, DriverOp::kPREVIOUS, {}},
      {[&] { GetFileKey(k); }, DriverOp::kGETfilekey, {W(k)}},
      {[&] { GetFilePtr(t, 5); }, DriverOp::kGETfileptr, {5}},
      {[&] { Put(t); }, DriverOp::kPUT, {}},
      {[&] { RegetFile(t, "p"); }, DriverOp::kREGETfile, {}},
      {[&] { HoldFile(t); }, DriverOp::kHOLDfile, {}},
      {[&] { HoldFileSec(t, 30); }, DriverOp::kHOLDfilesec, {30}},
      {[&] { Watch(t); }, DriverOp::kWATCH, {}},
      {[&] { LockFile(t); }, DriverOp::kLOCKfile, {}},
      {[&] { Unlock(t); }, DriverOp::kUNLOCK, {}},
      {[&] { Stream(t); }, DriverOp::kSTREAM, {}},
      {[&] { Flush(t); }, DriverOp::kFLUSH, {}},
      {[&] { StartTran(t, 2); }, DriverOp::kSTARTRAN, {2}},
      {[&] { EndTran(t, 3); }, DriverOp::kENDTRAN, {3}},
      {[&] { Commit(t); }, DriverOp::kCOMMIT, {}},
      {[&] { Rollback(t); }, DriverOp::kROLLBACK, {}},
      {[&] { BuildEvent(t); }, DriverOp::kBUILDevent, {}},
  };
  for (const Case& c : cases) {
    FakeDriver::calls.clear();
    c.call();
    ASSERT_EQ(FakeDriver::calls.size(), 1u) << DriverOpName(c.op);
    const Call& got = FakeDriver::calls[0];
    EXPECT_EQ(got.op, c.op) << DriverOpName(c.op);
    EXPECT_EQ(got.table, &table_) << DriverOpName(c.op);
    EXPECT_EQ(got.words, c.words) << DriverOpName(c.op);
    // Every wrapper leaves the channel empty, even though this driver pops no texts.
    EXPECT_EQ(TextDepth(), 0u) << DriverOpName(c.op);
  }
}

TEST_F(DispatchTest, TextArgumentsAndResultsTravelInTheChannel) {
  FakeDriver::texts_to_take = 1;
  ResetKey(&key_, "pos-7");
  ASSERT_EQ(FakeDriver::calls.size(), 1u);
  EXPECT_EQ(FakeDriver::calls[0].texts, std::vector<std::string>{"pos-7"});

  // A result text comes back; an operation without one gives "".
  FakeDriver::texts_to_take = 0;
  // The embedded NUL byte shows that texts travel as byte strings of known length.
  FakeDriver::text_result = std::string("\x01\x02\0\x03", 4);
  EXPECT_EQ(PositionFile(&table_), std::string("\x01\x02\0\x03", 4));
  FakeDriver::text_result.reset();
  EXPECT_EQ(PositionKey(&key_), "");

  // Texts the driver does not take do not leak into later operations.
  ResetFile(&table_, "ignored");
  // texts_to_take is 0 here, so "ignored" stays on the stack until ResetFile's scope trims it.
  EXPECT_EQ(TextDepth(), 0u);

  // Last in, first out: the driver takes the text pushed last first.
  FakeDriver::texts_to_take = 2;
  PushText("B");
  PushText("A");
  // The raw dispatch has no TextScope, so the test pushes the texts itself and expects both to be
  // popped.
  DispatchOperation(DriverOp::kBUILDdynfilter, &table_);
  EXPECT_EQ(FakeDriver::calls.back().texts,
            (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(PopText().has_value());
}

TEST_F(DispatchTest, CallsThatCannotReachADriverFailCleanly) {
  EXPECT_EQ(DispatchOperation(DriverOp::kNEXT, nullptr), 0);
  EXPECT_EQ(ERRORCODE(), kErrFileNotOpen);
  // GetFileKey with a null key reaches a null table through Keyed and posts the same error.
  EXPECT_EQ(GetFileKey(nullptr), 0);
  EXPECT_EQ(ERRORCODE(), kErrFileNotOpen);

  FileDescriptor no_driver;
  // EOF with no driver returns 1, not 0.
  EXPECT_EQ(DispatchOperation(DriverOp::kEOF, &no_driver), 1);
  EXPECT_EQ(ERRORCODE(), kErrInvalidRecordDeclaration);
  EXPECT_EQ(ErrorTable(), &no_driver);
  EXPECT_EQ(std::string(Clip(DriverErrorCode())),
            "SYSTEM : 0 : UNKNOWN : D00003");
  EXPECT_EQ(DriverErrorText(), "No File Driver Specified");
}

// Every code below kDriverOpNameCount has a non-empty name, together 105 distinct; codes outside
// the table, such as 105 and -1, give "".
TEST(DriverOpTest, NameTableHas105DistinctNames) {
  std::set<std::string_view> names;
  for (int32_t code = 0; code < kDriverOpNameCount; ++code) {
    const std::string_view name = DriverOpName(static_cast<DriverOp>(code));
    EXPECT_FALSE(name.empty()) << code;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 105u);
  EXPECT_EQ(DriverOpName(DriverOp::kOp0), "(0)");
  EXPECT_EQ(DriverOpName(DriverOp::kOPEN), "OPEN");
  EXPECT_EQ(DriverOpName(DriverOp::kRECORDSfile), "RECORDSfile");
  EXPECT_EQ(DriverOpName(DriverOp::kBUILDevent), "BUILDevent");
  EXPECT_EQ(DriverOpName(DriverOp::kInternal87), "Internal87");
  EXPECT_EQ(DriverOpName(DriverOp::kOp101), "(101)");
  EXPECT_EQ(DriverOpName(DriverOp::kDESTROY), "DESTROY");
  EXPECT_EQ(DriverOpName(static_cast<DriverOp>(105)), "");
  EXPECT_EQ(DriverOpName(static_cast<DriverOp>(-1)), "");
}

TEST(DriverOpTest, OpenModeParts) {
  // Read/write combined with deny-write gives 0x22, and each mask recovers its own part.
  const int32_t mode = kOpenReadWrite | kOpenShareDenyWrite;
  EXPECT_EQ(mode, 0x22);
  EXPECT_EQ(mode & kOpenAccessMask, kOpenReadWrite);
  EXPECT_EQ(mode & kOpenShareMask, kOpenShareDenyWrite);
  // The cases show 0x40 added to 0x02 and to 0x0F, while 0x22 and 0x10 come back unchanged.
  EXPECT_EQ(NormalizeOpenMode(0x02), 0x42);
  EXPECT_EQ(NormalizeOpenMode(0x0F), 0x4F);
  EXPECT_EQ(NormalizeOpenMode(0x22), 0x22);
  EXPECT_EQ(NormalizeOpenMode(0x10), 0x10);
}

TEST(OperationArgsTest, ReadsNothingPastTheLastWord) {
  int target = 0;
  const ArgWord words[] = {ArgWord(-5), ArgWord(&target)};
  const OperationArgs args(words, 2);
  EXPECT_EQ(args.Int(0), -5);
  EXPECT_EQ(args.Ref<int>(1), &target);
  // An index past the last word reads 0 or null instead of going outside the array.
  EXPECT_EQ(args.Int(2), 0);
  EXPECT_EQ(args.Ref<int>(7), nullptr);
  EXPECT_EQ(OperationArgs().size(), 0u);
}

}  // namespace
}  // namespace fileaccess
