/*
 * Tests the operation rules: CheckRule decides from the operation, the table's state word, an
 * optional key and a position text whether an operation may run, and ApplyRule then updates the
 * state word, the history word and a dynamic key's flag word from the result. CheckRule gives 0 to
 * let the operation through, -1 for a silent refusal, or an error code. The Table fixture chains
 * check, engine result and update the way the driver entry does, so state carries across calls.
 * The last test walks every ruled code and checks the rule table's shape.
 */
#include "ptf/driver/rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "fileaccess/error_texts.h"

namespace ptf {
namespace {

using fileaccess::DriverOp;
using fileaccess::OpCode;
using S = TableState;

// Casts any integer, so codes with no enumerator (0, 109, -3) can reach the rule functions.
constexpr DriverOp Op(int32_t code) { return static_cast<DriverOp>(code); }

// kNone passes no key at all; kForeign is the only kind whose key is not owned by the table.
enum class KeyKind { kNone, kStatic, kDynamicBuilt, kDynamicUnbuilt, kForeign };

// A RuleKey of the given kind over its own flag word.
struct TestKey {
  // The key's flag pointer aims at this object's own flags field, so a copied TestKey would still
  // point at the original's word.
  explicit TestKey(KeyKind kind) : kind(kind) {
    key.owned_by_table = kind != KeyKind::kForeign;
    key.dynamic =
        kind == KeyKind::kDynamicBuilt || kind == KeyKind::kDynamicUnbuilt;
    // Only a built dynamic key starts with kIndexBuilt; every other kind starts with an empty flag
    // word.
    flags = kind == KeyKind::kDynamicBuilt ? kIndexBuilt : 0;
    key.flags = &flags;
  }
  // A null pointer lets CheckRule and ApplyRule see an operation given no key.
  const RuleKey* get() const { return kind == KeyKind::kNone ? nullptr : &key; }

  KeyKind kind;
  // The word CheckRule reads for kIndexBuilt and ApplyRule sets or clears; tests inspect it
  // directly.
  uint32_t flags;
  RuleKey key;
};

// One row of the CheckRule table: the operation, the state word before it, the key kind, the
// position text and the expected result.
struct CheckCase {
  const char* what;
  DriverOp op;
  uint32_t state;
  KeyKind key;
  // Only the RESET and REGET rows look at it: empty or all blanks gives 35, while " 7  " passes.
  std::string_view text_a;
  // 0 lets the operation run, -1 refuses it silently, anything else is the error the check
  // reports.
  int32_t expected;
};

constexpr uint32_t kOpenRW = S::kOpen | S::kWritable;
constexpr uint32_t kOpenRWX = S::kOpen | S::kWritable | S::kExclusive;
// What a successful SET leaves: open, with a sequence set and not yet read from.
constexpr uint32_t kInSequence = S::kOpen | S::kSequenced | S::kSetDone;
constexpr KeyKind kNoKey = KeyKind::kNone;

TEST(CheckRuleTest, Cases) {
  // The rows also fix which check wins: a closed table gives 37 before an unbuilt index (46), a
  // blank position (35) or a running build (92); a foreign key gives 38 even for a code with no
  // rule; PACK of a closed table is not refused.
  const CheckCase cases[] = {
      // Open and sequence.
      {"NEXT on a closed table", DriverOp::kNEXT, 0, kNoKey, "", 37},
      {"NEXT before any SET", DriverOp::kNEXT, S::kOpen, kNoKey, "", 33},
      {"EOF before any SET", DriverOp::kEOF, S::kOpen, kNoKey, "", 33},
      {"NEXT in a sequence", DriverOp::kNEXT, kInSequence, kNoKey, "", 0},
      {"OPEN of an open table", DriverOp::kOPEN, S::kOpen, kNoKey, "", 52},
      {"SHARE of an open table", DriverOp::kSHARE, kOpenRW, kNoKey, "", 52},
      {"CREATE of an open table", DriverOp::kCREATE, S::kOpen, kNoKey, "", 52},
      {"OPEN of a closed table", DriverOp::kOPEN, 0, kNoKey, "", 0},
      {"CLOSE of a closed table", DriverOp::kCLOSE, 0, kNoKey, "", 37},
      // Write access and current record.
      {"ADD on a read-only table", DriverOp::kADD, S::kOpen, kNoKey, "", 5},
      {"ADD on a writable table", DriverOp::kADD, kOpenRW, kNoKey, "", 0},
      {"PUT without record, read-only", DriverOp::kPUT, S::kOpen, kNoKey, "",
       33},
      {"PUT with record, read-only", DriverOp::kPUT,
       S::kOpen | S::kRecordCurrent, kNoKey, "", 5},
      {"DELETE without record", DriverOp::kDELETE, kOpenRW, kNoKey, "", 33},
      {"POINTERfile without record", DriverOp::kPOINTERfile, S::kOpen, kNoKey,
       "", 33},
      // Exclusive work.
      {"PACK shared", DriverOp::kPACK, kOpenRW, kNoKey, "", 63},
      {"PACK exclusive read-only", DriverOp::kPACK, S::kOpen | S::kExclusive,
       kNoKey, "", 5},
      {"PACK exclusive writable", DriverOp::kPACK, kOpenRWX, kNoKey, "", 0},
      {"PACK of a closed table runs", DriverOp::kPACK, 0, kNoKey, "", 0},
      {"BUILDfile in a LOGOUT", DriverOp::kBUILDfile, kOpenRWX | S::kLoggedOut,
       kNoKey, "", 56},
      {"EMPTY of a closed table", DriverOp::kEMPTY, 0, kNoKey, "", 37},
      // Keys and dynamic indexes.
      {"GETfilekey, dynamic index never built", DriverOp::kGETfilekey, S::kOpen,
       KeyKind::kDynamicUnbuilt, "", 46},
      {"GETfilekey, dynamic index built", DriverOp::kGETfilekey, S::kOpen,
       KeyKind::kDynamicBuilt, "", 0},
      {"GETfilekey, ordinary key", DriverOp::kGETfilekey, S::kOpen,
       KeyKind::kStatic, "", 0},
      {"GETfilekey, closed, index never built", DriverOp::kGETfilekey, 0,
       KeyKind::kDynamicUnbuilt, "", 37},
      {"SETkey, dynamic index never built", DriverOp::kSETkey, S::kOpen,
       KeyKind::kDynamicUnbuilt, "", 46},
      {"BUILDdyn, index never built", DriverOp::kBUILDdyn, S::kOpen,
       KeyKind::kDynamicUnbuilt, "", 0},
      {"key of another table", DriverOp::kGETfilekey, S::kOpen,
       KeyKind::kForeign, "", 38},
      {"key of another table, code without rule", Op(0), S::kOpen,
       KeyKind::kForeign, "", 38},
      // Silent refusals and transactions.
      {"LOCK when already locked", DriverOp::kLOCKfile,
       S::kOpen | S::kLocked | S::kExclusive, kNoKey, "", -1},
      {"LOCK with time-out when locked", DriverOp::kLOCKfilesec,
       S::kOpen | S::kLocked, kNoKey, "", -1},
      {"STREAM while streaming", DriverOp::kSTREAM, S::kOpen | S::kStreaming,
       kNoKey, "", -1},
      {"UNLOCK when not locked", DriverOp::kUNLOCK, S::kOpen, kNoKey, "", -1},
      {"COMMIT without LOGOUT", DriverOp::kCOMMIT, S::kOpen, kNoKey, "", -1},
      {"ROLLBACK without LOGOUT", DriverOp::kROLLBACK, S::kOpen, kNoKey, "",
       -1},
      {"COMMIT in a LOGOUT", DriverOp::kCOMMIT, S::kOpen | S::kLoggedOut,
       kNoKey, "", 0},
      {"LOGOUT twice", DriverOp::kLOGOUT, S::kOpen | S::kLoggedOut, kNoKey, "",
       56},
      {"CLOSE in a LOGOUT", DriverOp::kCLOSE, S::kOpen | S::kLoggedOut, kNoKey,
       "", 56},
      // A deferred build in progress.
      {"NEXT during a build", DriverOp::kNEXT, kInSequence | S::kBuildRunning,
       kNoKey, "", 92},
      {"OPEN during a build", DriverOp::kOPEN, S::kBuildRunning, kNoKey, "",
       92},
      {"NEXT on a closed table during a build", DriverOp::kNEXT,
       S::kBuildRunning, kNoKey, "", 37},
      {"CLOSE during a build", DriverOp::kCLOSE, S::kOpen | S::kBuildRunning,
       kNoKey, "", 0},
      {"NAME during a build", DriverOp::kNAME, S::kOpen | S::kBuildRunning,
       kNoKey, "", 0},
      {"GET_PROPERTY during a build", DriverOp::kGET_PROPERTY,
       S::kOpen | S::kBuildRunning, kNoKey, "", 0},
      {"GETPROPERTYkey during a build", DriverOp::kGETPROPERTYkey,
       S::kOpen | S::kBuildRunning, KeyKind::kStatic, "", 0},
      {"BUILDevent during a build", DriverOp::kBUILDevent,
       kOpenRWX | S::kBuildRunning, kNoKey, "", 0},
      // Position texts.
      {"RESETfile to an all-blank position", DriverOp::kRESETfile, S::kOpen,
       kNoKey, "   ", 35},
      {"RESETfile to an empty position", DriverOp::kRESETfile, S::kOpen, kNoKey,
       "", 35},
      {"RESETkey to a blank position", DriverOp::kRESETkey, S::kOpen,
       KeyKind::kDynamicBuilt, " ", 35},
      {"REGETfile at a blank position", DriverOp::kREGETfile, S::kOpen, kNoKey,
       "", 35},
      {"REGETkey at a blank position", DriverOp::kREGETkey, S::kOpen,
       KeyKind::kStatic, "  ", 35},
      {"RESETfile to a position", DriverOp::kRESETfile, S::kOpen, kNoKey,
       " 7  ", 0},
      {"RESETfile, blank, closed table", DriverOp::kRESETfile, 0, kNoKey, "",
       37},
      {"RESETkey, blank, index never built", DriverOp::kRESETkey, S::kOpen,
       KeyKind::kDynamicUnbuilt, "", 46},
      {"SETfile takes no position", DriverOp::kSETfile, S::kOpen, kNoKey, "",
       0},
      // Codes without rule, and rows without conditions.
      {"code 0", Op(0), 0, kNoKey, "", 0},
      {"code 109", Op(109), 0, kNoKey, "", 0},
      {"negative code", Op(-3), S::kBuildRunning, kNoKey, "", 0},
      {"GETSTATE on a closed table", DriverOp::kGETSTATE, 0, kNoKey, "", 0},
      {"DESTROY on a closed table", DriverOp::kDESTROY, 0, kNoKey, "", 0},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh TestKey per row, so the flag word starts from the row's kind and no row sees
    // another's changes.
    TestKey key(c.key);
    EXPECT_EQ(CheckRule(c.op, c.state, key.get(), c.text_a), c.expected);
  }
}

// Runs operations the way the driver entry does: the rule check, then the
// engine's result when the check let the operation through, then the state
// update.
struct Table {
  explicit Table(KeyKind key_kind = KeyKind::kStatic) : key(key_kind) {}

  // Bits of TableState; ApplyRule changes it after every call.
  uint32_t state = 0;
  // Gains each successful operation's history bits.
  uint32_t history = 0;
  TestKey key;  // the key given to keyed operations

  int32_t Run(DriverOp op, int32_t engine_result = 0, bool with_key = false,
              std::string_view text_a = "1") {
    // Keyed operations only see the key when asked for; otherwise CheckRule and ApplyRule get
    // null.
    const RuleKey* k = with_key ? &key.key : nullptr;
    int32_t result = CheckRule(op, state, k, text_a);
    // The engine result only counts when the check let the operation through; a refusal, including
    // -1, is itself the failure ApplyRule sees.
    if (result == 0) result = engine_result;
    // ApplyRule gets failures too, so a rule's failclear bits and the dropping of watches happen
    // on refusals as well.
    ApplyRule(op, result, state, history, k);
    return result;
  }

  // OPEN: on success the entry sets Writable and Exclusive from the mode
  // before the rule sets Open.
  int32_t Open(uint32_t mode_bits) {
    // OPEN is checked with no key and an empty position text.
    int32_t result = CheckRule(DriverOp::kOPEN, state, nullptr, "");
    // A refused OPEN leaves the state word untouched; the second Open in
    // OpenModeBitsComeFromTheEntry relies on this.
    if (result == 0) state |= mode_bits;
    ApplyRule(DriverOp::kOPEN, result, state, history, nullptr);
    return result;
  }
};

// Walks a table through open, SET, STREAM, reads, a write, SKIP, the end of the table, FLUSH and
// CLOSE, checking the state word after the steps that change it.
TEST(ApplyRuleTest, RepairWalkLeavesExpectedWords) {
  Table t;
  ASSERT_EQ(t.Open(S::kWritable | S::kExclusive), 0);
  EXPECT_EQ(t.state, kOpenRWX);
  // OPEN's own history contribution is kClearError.
  EXPECT_EQ(t.history, StateHistory::kClearError);

  ASSERT_EQ(t.Run(DriverOp::kSETkeykey, 0, true), 0);
  EXPECT_EQ(t.state, kOpenRWX | S::kSequenced | S::kSetDone);
  ASSERT_EQ(t.Run(DriverOp::kSTREAM), 0);
  ASSERT_EQ(t.Run(DriverOp::kNEXT), 0);
  const uint32_t reading =
      kOpenRWX | S::kSequenced | S::kSetDone | S::kStreaming;
  EXPECT_EQ(t.state, reading | S::kRecordCurrent);
  ASSERT_EQ(t.Run(DriverOp::kPUT), 0);
  EXPECT_EQ(t.state, reading | S::kRecordCurrent);
  // STREAM while kStreaming is set is refused silently and changes nothing.
  EXPECT_EQ(t.Run(DriverOp::kSTREAM), -1);
  // SKIP moves on without reading: no record is current after it.
  ASSERT_EQ(t.Run(DriverOp::kSKIP), 0);
  EXPECT_EQ(t.state, reading);
  ASSERT_EQ(t.Run(DriverOp::kNEXT), 0);
  EXPECT_EQ(t.state, reading | S::kRecordCurrent);

  // The end of the table: the failing NEXT ends the sequence.
  EXPECT_EQ(t.Run(DriverOp::kNEXT, 33), 33);
  // The failing NEXT clears kSequenced, kSetDone and kRecordCurrent; the open mode bits and
  // kStreaming stay.
  EXPECT_EQ(t.state, kOpenRWX | S::kStreaming);
  // Without kSequenced the check now refuses NEXT itself with 33, so the engine is not consulted.
  EXPECT_EQ(t.Run(DriverOp::kNEXT), 33);

  ASSERT_EQ(t.Run(DriverOp::kFLUSH), 0);
  // FLUSH clears kStreaming.
  EXPECT_EQ(t.state, kOpenRWX);
  ASSERT_EQ(t.Run(DriverOp::kCLOSE), 0);
  EXPECT_EQ(t.state, 0u);
  // The union of the history bits of every successful step; the failing NEXTs added none.
  EXPECT_EQ(t.history, StateHistory::kClearError |
                           StateHistory::kForgetSequentialOp |
                           StateHistory::kRecordLastOp |
                           StateHistory::kRecordSequentialOp |
                           StateHistory::kDiscardResumePosition);
}

TEST(ApplyRuleTest, OpenModeBitsComeFromTheEntry) {
  Table shared;
  ASSERT_EQ(shared.Open(S::kWritable), 0);
  EXPECT_EQ(shared.state, kOpenRW);
  // The refused second OPEN does not add the mode bits again; the state word is unchanged.
  EXPECT_EQ(shared.Open(S::kWritable), 52);
  EXPECT_EQ(shared.state, kOpenRW);
}

TEST(ApplyRuleTest, LockAndLogout) {
  Table t;
  ASSERT_EQ(t.Open(0), 0);
  ASSERT_EQ(t.Run(DriverOp::kLOCKfile), 0);
  // LOCKfile sets kExclusive as well as kLocked.
  EXPECT_EQ(t.state, S::kOpen | S::kLocked | S::kExclusive);
  EXPECT_EQ(t.Run(DriverOp::kLOCKfile), -1);
  EXPECT_EQ(t.state, S::kOpen | S::kLocked | S::kExclusive);
  ASSERT_EQ(t.Run(DriverOp::kUNLOCK), 0);
  // UNLOCK clears kLocked only; kExclusive stays until CLOSE.
  EXPECT_EQ(t.state, S::kOpen | S::kExclusive);
  EXPECT_EQ(t.Run(DriverOp::kUNLOCK), -1);

  ASSERT_EQ(t.Run(DriverOp::kLOGOUT), 0);
  EXPECT_EQ(t.state & S::kLoggedOut, S::kLoggedOut);
  // Inside a LOGOUT both a second LOGOUT and CLOSE are refused with 56.
  EXPECT_EQ(t.Run(DriverOp::kLOGOUT), 56);
  EXPECT_EQ(t.Run(DriverOp::kCLOSE), 56);
  ASSERT_EQ(t.Run(DriverOp::kCOMMIT), 0);
  // COMMIT ends the LOGOUT by clearing kLoggedOut; a second COMMIT then has none to end and is
  // refused silently.
  EXPECT_EQ(t.state & S::kLoggedOut, 0u);
  EXPECT_EQ(t.Run(DriverOp::kCOMMIT), -1);
  ASSERT_EQ(t.Run(DriverOp::kLOGOUT), 0);
  ASSERT_EQ(t.Run(DriverOp::kROLLBACK), 0);
  // ROLLBACK ends a LOGOUT the same way, leaving only the open and lock-mode bits.
  EXPECT_EQ(t.state, S::kOpen | S::kExclusive);
}

TEST(ApplyRuleTest, FailingReadsForgetRecordAndSequence) {
  const uint32_t current = kInSequence | S::kRecordCurrent;

  // 43: the record is held elsewhere; the sequence stays so that the same
  // NEXT may be tried again.
  Table held;
  held.state = current;
  EXPECT_EQ(held.Run(DriverOp::kNEXT, 43), 43);
  // Result 43 clears kSetDone and kRecordCurrent but keeps kSequenced, which is all the next NEXT
  // requires.
  EXPECT_EQ(held.state, S::kOpen | S::kSequenced);
  EXPECT_EQ(held.Run(DriverOp::kNEXT), 0);

  // Any other failure ends the sequence until it is set again.
  Table ended;
  ended.state = current;
  EXPECT_EQ(ended.Run(DriverOp::kPREVIOUS, 35), 35);
  // Any other failure of PREVIOUS clears all three sequence and record bits.
  EXPECT_EQ(ended.state, S::kOpen);
  EXPECT_EQ(ended.Run(DriverOp::kSKIP), 33);
  EXPECT_EQ(ended.Run(DriverOp::kNEXT), 33);
  // Only a new SET puts kSequenced back and lets reads run again.
  ASSERT_EQ(ended.Run(DriverOp::kSETfile), 0);
  EXPECT_EQ(ended.Run(DriverOp::kNEXT), 0);

  // A failing GET forgets the record only.
  Table get;
  get.state = current;
  EXPECT_EQ(get.Run(DriverOp::kGETfileptr, 35), 35);
  // GETfileptr's failclear holds kRecordCurrent alone; the sequence bits survive.
  EXPECT_EQ(get.state, kInSequence);

  // A failing SET forgets the sequence.
  Table set;
  set.state = current;
  EXPECT_EQ(set.Run(DriverOp::kSETfile, 35), 35);
  // SETfile's failclear holds the sequence bits alone; the record stays current.
  EXPECT_EQ(set.state, S::kOpen | S::kRecordCurrent);

  // A failure neither adds history nor touches bits outside failclear.
  Table put;
  put.state = current | S::kWritable | S::kHoldRequested;
  put.history = StateHistory::kForgetSequentialOp;
  EXPECT_EQ(put.Run(DriverOp::kPUT, 89), 89);
  // PUT's failclear holds none of the record or sequence bits, so the whole word comes back
  // unchanged.
  EXPECT_EQ(put.state, current | S::kWritable | S::kHoldRequested);
  EXPECT_EQ(put.history, StateHistory::kForgetSequentialOp);
}

TEST(ApplyRuleTest, WatchAndHoldRequestsBecomeMarksOnTheNextRead) {
  constexpr uint32_t kMarks =
      S::kWatchRequested | S::kWatched | S::kHoldRequested | S::kHeld;
  Table t;
  t.state = kInSequence | S::kWritable;
  ASSERT_EQ(t.Run(DriverOp::kWATCH), 0);
  ASSERT_EQ(t.Run(DriverOp::kHOLDfile), 0);
  EXPECT_EQ(t.state & (S::kWatchRequested | S::kHoldRequested),
            S::kWatchRequested | S::kHoldRequested);
  ASSERT_EQ(t.Run(DriverOp::kNEXT), 0);
  // A successful read turns each request into its mark and clears both requests.
  EXPECT_EQ(t.state & kMarks, S::kWatched | S::kHeld);

  // A read without requests drops the marks of the previous record.
  ASSERT_EQ(t.Run(DriverOp::kNEXT), 0);
  EXPECT_EQ(t.state & kMarks, 0u);

  // Writing the record drops both marks; RELEASE drops the hold.
  ASSERT_EQ(t.Run(DriverOp::kWATCH), 0);
  ASSERT_EQ(t.Run(DriverOp::kHOLDfilesec), 0);
  // A failure drops the pending watch request but keeps the pending hold, which the following
  // REGETfile turns into kHeld.
  EXPECT_EQ(t.Run(DriverOp::kGETfileptr, 35), 35);
  ASSERT_EQ(t.Run(DriverOp::kREGETfile), 0);
  EXPECT_EQ(t.state & kMarks, S::kHeld);  // the failed GET lost the watch
  ASSERT_EQ(t.Run(DriverOp::kRELEASE), 0);
  // RELEASE clears kHeld; no watch mark was left to clear.
  EXPECT_EQ(t.state & kMarks, 0u);
  ASSERT_EQ(t.Run(DriverOp::kWATCH), 0);
  ASSERT_EQ(t.Run(DriverOp::kHOLDfile), 0);
  ASSERT_EQ(t.Run(DriverOp::kPREVIOUS), 0);
  ASSERT_EQ(t.Run(DriverOp::kPUT), 0);
  EXPECT_EQ(t.state & kMarks, 0u);
  // PUT cleared both marks set by PREVIOUS and kept the record current.
  EXPECT_EQ(t.state, kInSequence | S::kWritable | S::kRecordCurrent);

  // A silent refusal is a failure too: it drops a pending watch.
  ASSERT_EQ(t.Run(DriverOp::kWATCH), 0);
  EXPECT_EQ(t.Run(DriverOp::kUNLOCK), -1);
  EXPECT_EQ(t.state & S::kWatchRequested, 0u);

  ASSERT_EQ(t.Run(DriverOp::kDELETE), 0);
  // DELETE leaves no record current.
  EXPECT_EQ(t.state & S::kRecordCurrent, 0u);
}

TEST(ApplyRuleTest, CloseClearsTheWholeWord) {
  Table t;
  // Every low bit but kLoggedOut, since CLOSE inside a LOGOUT is refused with 56, and the key bit,
  // which a state word never holds; kBuildRunning stays set, and CLOSE is allowed during a build.
  t.state = 0xFFFFu & ~S::kKeyBit & ~S::kLoggedOut;
  EXPECT_EQ(t.Run(DriverOp::kCLOSE), 0);
  EXPECT_EQ(t.state, 0u);

  // A failing CLOSE keeps the table's state but for the watch bits.
  Table failed;
  failed.state = kOpenRWX | S::kWatched | S::kHeld;
  EXPECT_EQ(failed.Run(DriverOp::kCLOSE, 90), 90);
  EXPECT_EQ(failed.state, kOpenRWX | S::kHeld);
}

TEST(ApplyRuleTest, DynamicIndexBuiltFlag) {
  Table t(KeyKind::kDynamicUnbuilt);
  t.state = S::kOpen;
  t.key.flags = 0x5;  // other bits of the key's flag word
  // The check refuses SETkey while kIndexBuilt is missing from the key's flag word.
  EXPECT_EQ(t.Run(DriverOp::kSETkey, 0, true), 46);
  EXPECT_EQ(t.Run(DriverOp::kBUILDdyn, 76, true), 76);
  // A failed BUILDdyn leaves the flag word as it was.
  EXPECT_EQ(t.key.flags, 0x5u);

  ASSERT_EQ(t.Run(DriverOp::kBUILDdyn, 0, true), 0);
  // A successful BUILDdyn adds kIndexBuilt and keeps the word's other bits.
  EXPECT_EQ(t.key.flags, 0x5u | kIndexBuilt);
  EXPECT_EQ(t.state, S::kOpen);  // the key bit never enters the state word
  EXPECT_EQ(t.Run(DriverOp::kSETkey, 0, true), 0);

  // A rule whose clear holds the key bit clears the flag of a dynamic key.
  uint32_t state = S::kOpen;
  uint32_t history = 0;
  // Called directly, without CheckRule, so only ApplyRule's handling of the key is tested.
  ApplyRule(DriverOp::kENDVIEW, 0, state, history, &t.key.key);
  EXPECT_EQ(t.key.flags, 0x5u);

  // Ordinary keys are never marked.
  TestKey plain(KeyKind::kStatic);
  ApplyRule(DriverOp::kBUILDdynfilter, 0, state, history, &plain.key);
  // BUILDdynfilter sets the key bit, but a key that is not dynamic keeps its flag word.
  EXPECT_EQ(plain.flags, 0u);
  TestKey dyn(KeyKind::kDynamicUnbuilt);
  ApplyRule(DriverOp::kBUILDdynfilter, 0, state, history, &dyn.key);
  EXPECT_EQ(dyn.flags, kIndexBuilt);
}

// The view bit of INVIEW is the key bit, which the state word never keeps:
// a second INVIEW runs again rather than being refused.
TEST(ApplyRuleTest, SecondInviewRunsAgain) {
  Table t;
  t.state = S::kOpen;
  EXPECT_EQ(t.Run(DriverOp::kINVIEW), 0);
  // The view bit would go to a key's flag word; with no key given nothing records it, so nothing
  // can refuse the second INVIEW.
  EXPECT_EQ(t.state, S::kOpen);
  EXPECT_EQ(t.Run(DriverOp::kINVIEW), 0);
  EXPECT_EQ(t.Run(DriverOp::kENDVIEW), 0);
}

TEST(ApplyRuleTest, CodesWithoutRuleChangeNothing) {
  for (int32_t code : {0, 109, 500, -1}) {
    SCOPED_TRACE(code);
    TestKey key(KeyKind::kDynamicBuilt);
    uint32_t state = S::kOpen | S::kWatchRequested | S::kWatched;
    uint32_t history = 0;
    // A failure first, then a success: for a code with no rule neither drops the watch bits, adds
    // history or touches the key's flags.
    ApplyRule(Op(code), 80, state, history, &key.key);
    ApplyRule(Op(code), 0, state, history, &key.key);
    EXPECT_EQ(state, S::kOpen | S::kWatchRequested | S::kWatched);
    EXPECT_EQ(history, 0u);
    EXPECT_EQ(key.flags, kIndexBuilt);
  }
}

TEST(OperationRuleTableTest, StructuralProperties) {
  // Codes whose rule has every word zero.
  const std::set<int32_t> zero_rows = {23,  35,  39,  72,  74,  82,  86,
                                       87,  91,  98,  99,  100, 101, 102,
                                       103, 104, 105, 106, 107};
  // Exactly these codes require kSequenced.
  const std::set<int32_t> sequential = {2, 14, 24, 31, 49};
  // Operations that take a key; only they, and QUERY_KEY, may require the key bit.
  const std::set<int32_t> key_ops = {5,  6,  15, 17, 28, 33, 34, 42, 44, 45,
                                     46, 47, 57, 62, 64, 67, 85, 86, 89};
  const uint32_t history_bits =
      StateHistory::kClearError | StateHistory::kForgetSequentialOp |
      StateHistory::kRecordLastOp | StateHistory::kRecordSequentialOp |
      StateHistory::kDiscardResumePosition;
  std::set<int32_t> sets_key_bit, clears_key_bit;

  // Codes outside kFirstRuleOp..kLastRuleOp have no rule, while every code inside the range must
  // have one.
  EXPECT_EQ(FindOperationRule(Op(0)), nullptr);
  EXPECT_EQ(FindOperationRule(Op(109)), nullptr);
  EXPECT_EQ(FindOperationRule(Op(-1)), nullptr);
  for (int32_t code = kFirstRuleOp; code <= kLastRuleOp; ++code) {
    SCOPED_TRACE(code);
    const OperationRule* rule = FindOperationRule(Op(code));
    ASSERT_NE(rule, nullptr);
    const uint32_t words[] = {rule->history, rule->required, rule->forbidden,
                              rule->set,     rule->clear,    rule->failclear};
    bool all_zero = true;
    for (uint32_t w : words) all_zero = all_zero && w == 0;
    EXPECT_EQ(all_zero, zero_rows.count(code) == 1);

    for (uint32_t w : {rule->required, rule->forbidden, rule->set, rule->clear,
                       rule->failclear}) {
      // Every state-related word fits in the low 16 bits that the state word uses.
      EXPECT_EQ(w & ~0xFFFFu, 0u);
    }
    EXPECT_EQ(rule->history & ~history_bits, 0u);
    EXPECT_EQ(rule->set & rule->clear, 0u);
    EXPECT_EQ(rule->required & rule->forbidden, 0u);
    // A failure forgets at most the record and the sequence.
    EXPECT_EQ(
        rule->failclear & ~(S::kRecordCurrent | S::kSequenced | S::kSetDone),
        0u);
    EXPECT_EQ((rule->required & S::kSequenced) != 0,
              sequential.count(code) == 1);
    // A built index can only be required of an operation given a key (or
    // asking about the current one).
    if (rule->required & S::kKeyBit) {
      EXPECT_TRUE(key_ops.count(code) == 1 ||
                  code == OpCode(DriverOp::kQUERY_KEY));
    }
    // What opens or creates a table asks for nothing.
    if (rule->forbidden & S::kOpen) {
      EXPECT_EQ(rule->required, 0u);
    }
    if (rule->set & S::kKeyBit) sets_key_bit.insert(code);
    if (rule->clear & S::kKeyBit) clears_key_bit.insert(code);

    // History only ever gains bits, and only after success.
    uint32_t state = kInSequence;
    uint32_t history = StateHistory::kRecordSequentialOp;
    // With result 35 the history must not change; with 0 it gains exactly the rule's history bits.
    ApplyRule(Op(code), 35, state, history, nullptr);
    EXPECT_EQ(history, StateHistory::kRecordSequentialOp);
    ApplyRule(Op(code), 0, state, history, nullptr);
    EXPECT_EQ(history, StateHistory::kRecordSequentialOp | rule->history);
    // Even rules that set the key bit never leave it in the state word when no key is given.
    EXPECT_EQ(state & S::kKeyBit, 0u);
  }
  // Exactly these codes set the key bit, and only codes 7 and 93 clear it.
  EXPECT_EQ(sets_key_bit, (std::set<int32_t>{5, 34, 92}));
  EXPECT_EQ(clears_key_bit, (std::set<int32_t>{7, 93}));
}

}  // namespace
}  // namespace ptf
