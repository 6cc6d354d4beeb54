// Operation rules and table state.
//
// Every operation that reaches the engine's driver entry is checked against
// the state word of its table before it runs (CheckRule) and changes that
// word once it has run (ApplyRule). Both are driven by one table of rules,
// one OperationRule per DriverOp code 1 to 108, instead of checks scattered
// through the engine.
//
// The state word (TableState bits) and the history word (StateHistory bits)
// live in the table's PtfTable; this module only reads and changes the
// words it is handed. The key of a keyed operation is described by RuleKey,
// so that callers need not expose their key structures here.
#ifndef PTF_DRIVER_RULES_H_
#define PTF_DRIVER_RULES_H_

#include <cstdint>
#include <string_view>

#include "fileaccess/driver_interface.h"

namespace ptf {

// Bits of a table's state word.
struct TableState {
  static constexpr uint32_t kOpen = 0x0001;
  // The record buffer holds a record read from the table.
  static constexpr uint32_t kRecordCurrent = 0x0002;
  // A LOGOUT transaction includes the table.
  static constexpr uint32_t kLoggedOut = 0x0004;
  // STREAM is in effect (cleared by FLUSH).
  static constexpr uint32_t kStreaming = 0x0008;
  // LOCK is in effect.
  static constexpr uint32_t kLocked = 0x0010;
  // A sequence is set; NEXT, PREVIOUS, SKIP, BOF and EOF may run.
  static constexpr uint32_t kSequenced = 0x0020;
  // Opened with write access.
  static constexpr uint32_t kWritable = 0x0040;
  // Opened denying others write or all access (or locked).
  static constexpr uint32_t kExclusive = 0x0080;
  // Never kept in the state word. In a rule it stands for the IndexBuilt
  // flag of the key given to the operation (see RuleKey).
  static constexpr uint32_t kKeyBit = 0x0100;
  // WATCH was called; the next successful read watches its record.
  static constexpr uint32_t kWatchRequested = 0x0200;
  // The current record is watched.
  static constexpr uint32_t kWatched = 0x0400;
  // HOLD was called; the next successful read holds its record.
  static constexpr uint32_t kHoldRequested = 0x0800;
  // The current record is held.
  static constexpr uint32_t kHeld = 0x1000;
  // The sequence was set by SET or RESET.
  static constexpr uint32_t kSetDone = 0x2000;
  // A deferred build is being carried out.
  static constexpr uint32_t kBuildRunning = 0x4000;
  // The next BUILD or PACK runs deferred, with progress events.
  static constexpr uint32_t kProgressEvents = 0x8000;
};

// Bits of a table's history word. Bits are only ever added to it.
struct StateHistory {
  // Clear the error state after each successful operation.
  static constexpr uint32_t kClearError = 0x01;
  // Forget the last sequential operation.
  static constexpr uint32_t kForgetSequentialOp = 0x02;
  // Record the last operation, its result and the last position.
  static constexpr uint32_t kRecordLastOp = 0x04;
  // Record the last sequential operation.
  static constexpr uint32_t kRecordSequentialOp = 0x10;
  // Discard the resume position after each operation.
  static constexpr uint32_t kDiscardResumePosition = 0x20;
};

// The IndexBuilt flag in a key's flag word: a dynamic index has been built.
// Only ApplyRule sets and clears it.
inline constexpr uint32_t kIndexBuilt = 0x100;

// The result of an operation that is refused silently: nothing is done and
// nothing is reported.
inline constexpr int32_t kSilentRefusal = -1;

// The range of DriverOp codes that have a rule.
inline constexpr int32_t kFirstRuleOp = 1;
inline constexpr int32_t kLastRuleOp = 108;

// The rule of one operation. Every word but `history` is a set of
// TableState bits.
struct OperationRule {
  uint32_t history;    // StateHistory bits added after success
  uint32_t required;   // bits that must all be set
  uint32_t forbidden;  // bits that must all be clear
  uint32_t set;        // bits set after success
  uint32_t clear;      // bits cleared after success
  uint32_t failclear;  // bits cleared after failure
};

// The rule of `op`, or nullptr for a code outside kFirstRuleOp..kLastRuleOp.
// Codes in the range without rule of their own have an all-zero rule.
const OperationRule* FindOperationRule(fileaccess::DriverOp op);

// What the rules need to know of the key given to an operation.
struct RuleKey {
  // The key belongs to the table the operation is addressed to.
  bool owned_by_table = true;
  // The key is a dynamic index (an INDEX declared without components).
  bool dynamic = false;
  // The key's flag word, holding kIndexBuilt. Read by CheckRule; ApplyRule
  // sets or clears kIndexBuilt in it and leaves its other bits alone. A null
  // pointer reads as a flag word of 0 and is never written.
  uint32_t* flags = nullptr;
};

// Checks operation `op` against the table's state word `state` before it is
// dispatched. `key` is the operation's key, or nullptr when it has none;
// `text_a` is the operation's first text argument (empty when there is
// none). Returns 0 when the operation may run, kSilentRefusal when it is to
// be dropped without a report, or else the error code to post:
// 38 for a key of another table, 92 while a deferred build runs, 37, 46, 33,
// 63 or 5 for a missing required bit, 52 or 56 for a forbidden bit, and 35
// for a RESET or REGET with an empty or all-blank position.
int32_t CheckRule(fileaccess::DriverOp op, uint32_t state, const RuleKey* key,
                  std::string_view text_a);

// Updates the state after operation `op` ended with `result` (0 is success;
// any other value, kSilentRefusal included, is failure). Changes `state`,
// the IndexBuilt flag of a dynamic `key` (nullptr when the operation has
// none) and, on success, adds the rule's bits to `history`. A code without
// rule changes nothing.
void ApplyRule(fileaccess::DriverOp op, int32_t result, uint32_t& state,
               uint32_t& history, const RuleKey* key);

}  // namespace ptf

#endif  // PTF_DRIVER_RULES_H_
