#include "ptf/driver/rules.h"

#include <array>

#include "fileaccess/error_texts.h"

namespace ptf {

namespace {

using fileaccess::DriverOp;
using fileaccess::OpCode;

struct RuleRow {
  int32_t code;
  OperationRule rule;
};

// The operation rules, in hexadecimal. Codes not listed have an all-zero
// rule (among them 23, 35, 39, 72, 74, 82, 86, 87, 91 and 98 to 107).
constexpr RuleRow kRuleRows[] = {
    // code   history required forbidden set  clear  failclear
    {1, {0x11, 0x41, 0x0, 0x2, 0x1400, 0x0}},       // ADD
    {2, {0x0, 0x21, 0x0, 0x0, 0x0, 0x0}},           // BOF
    {3, {0x1, 0xC0, 0x4, 0x0, 0x0, 0x2022}},        // BUILDfile
    {4, {0x11, 0x41, 0x0, 0x0, 0x0, 0x0}},          // APPEND
    {5, {0x1, 0x1, 0x4, 0x100, 0x0, 0x0}},          // BUILDdyn
    {6, {0x1, 0xC0, 0x4, 0x0, 0x0, 0x0}},           // BUILDkey
    {7, {0x3, 0x1, 0x4, 0x0, 0x101, 0x0}},          // CLOSE
    {8, {0x1, 0x5, 0x0, 0x0, 0x4, 0x0}},            // COMMIT
    {9, {0x1, 0x0, 0x1, 0x0, 0x0, 0x0}},            // COPY
    {10, {0x1, 0x0, 0x1, 0x0, 0x0, 0x0}},           // CREATE
    {11, {0x1, 0x43, 0x0, 0x0, 0x2, 0x0}},          // DELETE
    {12, {0x1, 0x41, 0x0, 0x0, 0x0, 0x0}},          // DUPLICATE
    {13, {0x1, 0xC1, 0x4, 0x0, 0x0, 0x0}},          // EMPTY
    {14, {0x0, 0x21, 0x0, 0x0, 0x0, 0x0}},          // EOF
    {15, {0x11, 0x101, 0x0, 0x2, 0xA00, 0x2}},      // GETfilekey
    {16, {0x11, 0x1, 0x0, 0x2, 0xA00, 0x2}},        // GETfileptr
    {17, {0x11, 0x101, 0x0, 0x2, 0xA00, 0x2}},      // GETkeyptr
    {18, {0x1, 0x1, 0x0, 0x800, 0x0, 0x0}},         // HOLDfile
    {19, {0x1, 0x1, 0x0, 0x800, 0x0, 0x0}},         // HOLDfilesec
    {20, {0x1, 0x1, 0x10, 0x90, 0x0, 0x0}},         // LOCKfile
    {21, {0x1, 0x1, 0x10, 0x90, 0x0, 0x0}},         // LOCKfilesec
    {22, {0x1, 0x1, 0x4, 0x4, 0x0, 0x0}},           // LOGOUT
    {24, {0x15, 0x21, 0x0, 0x2, 0xA00, 0x2022}},    // NEXT
    {25, {0x1, 0x0, 0x1, 0x1, 0x0, 0x0}},           // OPEN
    {26, {0x1, 0xC0, 0x4, 0x0, 0x22, 0x2022}},      // PACK
    {27, {0x0, 0x3, 0x0, 0x0, 0x0, 0x0}},           // POINTERfile
    {28, {0x0, 0x103, 0x0, 0x0, 0x0, 0x0}},         // POINTERkey
    {29, {0x1, 0x1, 0x0, 0x0, 0x8, 0x0}},           // FLUSH
    {30, {0x11, 0x43, 0x0, 0x0, 0x1400, 0x0}},      // PUT
    {31, {0x15, 0x21, 0x0, 0x2, 0xA00, 0x2022}},    // PREVIOUS
    {32, {0x0, 0x1, 0x0, 0x0, 0x0, 0x0}},           // RECORDSfile
    {33, {0x0, 0x101, 0x0, 0x0, 0x0, 0x0}},         // RECORDSkey
    {34, {0x1, 0x1, 0x4, 0x100, 0x0, 0x0}},         // BUILDdynfilter
    {36, {0x1, 0x1, 0x0, 0x0, 0x1000, 0x0}},        // RELEASE
    {37, {0x1, 0x0, 0x1, 0x0, 0x0, 0x0}},           // REMOVE
    {38, {0x1, 0x0, 0x1, 0x0, 0x0, 0x0}},           // RENAME
    {40, {0x1, 0x5, 0x0, 0x0, 0x4, 0x0}},           // ROLLBACK
    {41, {0x25, 0x1, 0x0, 0x2020, 0x0, 0x2020}},    // SETfile
    {42, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // SETfilekey
    {43, {0x25, 0x1, 0x0, 0x2020, 0x0, 0x2020}},    // SETfileptr
    {44, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // SETkey
    {45, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // SETkeykey
    {46, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // SETkeyptr
    {47, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // SETkeykeyptr
    {48, {0x1, 0x0, 0x1, 0x1, 0x0, 0x0}},           // SHARE
    {49, {0x15, 0x21, 0x0, 0x0, 0x2, 0x2022}},      // SKIP
    {50, {0x1, 0x11, 0x4, 0x0, 0x10, 0x0}},         // UNLOCK
    {51, {0x11, 0x1, 0x0, 0x0, 0x1400, 0x0}},       // ADDfilelen
    {52, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BYTES
    {53, {0x11, 0x1, 0x0, 0x2, 0xA00, 0x2}},        // GETfileptrlen
    {54, {0x11, 0x41, 0x0, 0x0, 0x1400, 0x2}},      // PUTfileptr
    {55, {0x11, 0x41, 0x0, 0x0, 0x1400, 0x2}},      // PUTfileptrlen
    {56, {0x1, 0x1, 0x8, 0x8, 0x0, 0x0}},           // STREAM
    {57, {0x1, 0x101, 0x0, 0x0, 0x0, 0x0}},         // DUPLICATEkey
    {58, {0x1, 0x1, 0x0, 0x200, 0x0, 0x0}},         // WATCH
    {59, {0x1, 0x41, 0x0, 0x0, 0x1400, 0x0}},       // APPENDlen
    {60, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // SEND
    {61, {0x1, 0x3, 0x0, 0x0, 0x0, 0x0}},           // POSITIONfile
    {62, {0x1, 0x103, 0x0, 0x0, 0x0, 0x0}},         // POSITIONkey
    {63, {0x25, 0x1, 0x0, 0x2020, 0x0, 0x2020}},    // RESETfile
    {64, {0x25, 0x101, 0x0, 0x2020, 0x0, 0x2020}},  // RESETkey
    {65, {0x0, 0x1, 0x0, 0x0, 0x0, 0x0}},           // NOMEMO
    {66, {0x11, 0x1, 0x0, 0x2, 0xA00, 0x0}},        // REGETfile
    {67, {0x11, 0x101, 0x0, 0x2, 0xA00, 0x0}},      // REGETkey
    {68, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // NULL
    {69, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // SETNULL
    {70, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // SETNONULL
    {71, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // SET_PROPERTY
    {73, {0x0, 0x101, 0x0, 0x0, 0x0, 0x0}},         // QUERY_KEY
    {75, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BLOB_YIELD
    {76, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BLOB_TAKE
    {77, {0x0, 0x3, 0x0, 0x0, 0x0, 0x0}},           // BLOB_SIZE
    {78, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BLOB_SET_PROP
    {79, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BLOB_GET_PROP
    {80, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // BUFFER
    {81, {0x5, 0x1, 0x0, 0x20, 0x0, 0x20}},         // SETview
    {83, {0x5, 0x1, 0x0, 0x2020, 0x0, 0x2020}},     // RESETviewfile
    {84, {0x1, 0xC0, 0x4, 0x0, 0x0, 0x2022}},       // BUILDevent
    {85, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // SETPROPERTYkey
    {88, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // DO_PROPERTY
    {89, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // DOPROPERTYkey
    {90, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},           // DOPROPERTYblob
    {92, {0x1, 0x1, 0x100, 0x100, 0x0, 0x0}},       // INVIEW
    {93, {0x1, 0x1, 0x0, 0x0, 0x100, 0x0}},         // ENDVIEW
    {94, {0x1, 0x0, 0x1, 0x0, 0x0, 0x0}},           // Internal94
    {95, {0x0, 0x1, 0x0, 0x0, 0x0, 0x0}},           // COUNTRECORDS
    {96, {0x1, 0x3, 0x0, 0x0, 0x0, 0x0}},           // GETNULLS
    {97, {0x1, 0x1, 0x0, 0x0, 0x0, 0x0}},           // SETNULLS
    {108, {0x1, 0x0, 0x0, 0x0, 0x0, 0x0}},          // (internal)
};

// The rule table indexed by code; index 0 is unused.
using RuleTable = std::array<OperationRule, kLastRuleOp + 1>;

constexpr RuleTable BuildRuleTable() {
  RuleTable table{};
  for (const RuleRow& row : kRuleRows) table[row.code] = row.rule;
  return table;
}

constexpr bool RowsAscendingInRange() {
  int32_t previous = kFirstRuleOp - 1;
  for (const RuleRow& row : kRuleRows) {
    if (row.code <= previous || row.code > kLastRuleOp) return false;
    previous = row.code;
  }
  return true;
}
static_assert(RowsAscendingInRange(),
              "rule rows must be listed once each, in ascending code order");

constexpr RuleTable kOperationRuleTable = BuildRuleTable();

// Operations that still run while a deferred build is being carried out:
// CLOSE, NAME, GET_PROPERTY, BUILDevent and GETPROPERTYkey.
bool RunsDuringBuild(DriverOp op) {
  switch (op) {
    case DriverOp::kCLOSE:
    case DriverOp::kNAME:
    case DriverOp::kGET_PROPERTY:
    case DriverOp::kBUILDevent:
    case DriverOp::kGETPROPERTYkey:
      return true;
    default:
      return false;
  }
}

// RESET and REGET take a position text that must not be blank.
bool NeedsPositionText(DriverOp op) {
  switch (op) {
    case DriverOp::kRESETfile:
    case DriverOp::kRESETkey:
    case DriverOp::kREGETfile:
    case DriverOp::kREGETkey:
      return true;
    default:
      return false;
  }
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

uint32_t KeyFlags(const RuleKey& key) {
  return key.flags == nullptr ? 0 : *key.flags;
}

// The error for required bits that are missing, by the first that applies.
int32_t MissingResult(uint32_t missing, uint32_t state) {
  if (missing & TableState::kOpen) return fileaccess::kErrFileNotOpen;
  if (missing & TableState::kKeyBit) {
    return fileaccess::kErrKeyFileMustBeRebuilt;
  }
  // Rules that do not require Open (the builds and PACK) run on a closed
  // table; the engine opens what it needs itself.
  if (!(state & TableState::kOpen)) return fileaccess::kNoError;
  if (missing & (TableState::kRecordCurrent | TableState::kSequenced)) {
    return fileaccess::kErrRecordNotAvailable;
  }
  if (missing & TableState::kExclusive) {
    return fileaccess::kErrExclusiveAccessRequired;
  }
  if (missing & TableState::kWritable) return fileaccess::kErrAccessDenied;
  return kSilentRefusal;
}

}  // namespace

const OperationRule* FindOperationRule(DriverOp op) {
  const int32_t code = OpCode(op);
  if (code < kFirstRuleOp || code > kLastRuleOp) return nullptr;
  return &kOperationRuleTable[code];
}

int32_t CheckRule(DriverOp op, uint32_t state, const RuleKey* key,
                  std::string_view text_a) {
  if (key != nullptr && !key->owned_by_table) {
    return fileaccess::kErrInvalidKeyFile;
  }
  const OperationRule* rule = FindOperationRule(op);
  if (rule == nullptr) return fileaccess::kNoError;

  uint32_t missing = rule->required & ~state & ~TableState::kKeyBit;
  if (missing == 0 && key != nullptr && key->dynamic &&
      !(KeyFlags(*key) & kIndexBuilt)) {
    missing = rule->required & TableState::kKeyBit;
  }

  if (missing == 0 && (state & TableState::kBuildRunning) &&
      !RunsDuringBuild(op)) {
    return fileaccess::kErrBuildInProgress;
  }
  if (missing != 0) return MissingResult(missing, state);

  const uint32_t present = rule->forbidden & state;
  if (present != 0) {
    if (present & TableState::kOpen) return fileaccess::kErrFileAlreadyOpen;
    if (present & TableState::kLoggedOut) {
      return fileaccess::kErrLogoutAlreadyActive;
    }
    return kSilentRefusal;
  }

  if (NeedsPositionText(op) && IsBlank(text_a)) {
    return fileaccess::kErrRecordNotFound;
  }
  return fileaccess::kNoError;
}

void ApplyRule(DriverOp op, int32_t result, uint32_t& state, uint32_t& history,
               const RuleKey* key) {
  const OperationRule* rule = FindOperationRule(op);
  if (rule == nullptr) return;

  if (result != fileaccess::kNoError) {
    uint32_t failclear = rule->failclear;
    // A record held by another station does not end the sequence: the
    // same read may be tried again.
    if (result == fileaccess::kErrRecordAlreadyHeld) {
      failclear &= ~TableState::kSequenced;
    }
    state &= ~failclear;
    state &= ~(TableState::kWatchRequested | TableState::kWatched);
    return;
  }

  // A read that consumes a WATCH or HOLD request turns it into a watched or
  // held record; without a request the previous record's mark goes.
  if (rule->clear & TableState::kWatchRequested) {
    if (state & TableState::kWatchRequested) {
      state |= TableState::kWatched;
    } else {
      state &= ~TableState::kWatched;
    }
  }
  if ((rule->clear & TableState::kOpen) && (state & TableState::kOpen)) {
    state = 0;
  }
  if (rule->clear & TableState::kHoldRequested) {
    if (state & TableState::kHoldRequested) {
      state |= TableState::kHeld;
    } else {
      state &= ~TableState::kHeld;
    }
  }
  state |= rule->set & ~TableState::kKeyBit;
  state &= ~(rule->clear & ~TableState::kKeyBit);

  if (key != nullptr && key->dynamic && key->flags != nullptr) {
    if (rule->set & TableState::kKeyBit) *key->flags |= kIndexBuilt;
    if (rule->clear & TableState::kKeyBit) *key->flags &= ~kIndexBuilt;
  }
  history |= rule->history;
}

}  // namespace ptf
