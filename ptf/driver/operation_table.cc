#include "ptf/driver/operation_table.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_texts.h"
#include "platform/console.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_options.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/keys/keys.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_open.h"

namespace ptf {

using fileaccess::DriverOp;

namespace {

constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;
// The open record's mode for an OPEN with mode 0.
constexpr uint32_t kOpenRecordModeZero = 0x40;
// The internal operation that is accepted and does nothing.
constexpr int32_t kAcceptedOp = 108;

template <size_t N>
bool OneOf(DriverOp op, const int32_t (&codes)[N]) {
  const int32_t code = fileaccess::OpCode(op);
  return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

std::span<const uint8_t> PositionBytes(const std::optional<std::string>& text) {
  if (!text) return {};
  return {reinterpret_cast<const uint8_t*>(text->data()), text->size()};
}

bool Has(const DriverTable& t, uint32_t bits) { return (t.state & bits) != 0; }
bool Streaming(const DriverTable& t) { return Has(t, TableState::kStreaming); }

// A PtfFail raised by OPEN or CREATE after the physical file was opened:
// the table is marked damaged at once, so that closing it gives up its
// locks and changes instead of writing them, and the failure goes on to
// the frame's landing point.
template <class Fn>
int RunOpening(DriverTable& t, Fn&& open) {
  int result;
  try {
    result = open();
  } catch (const PtfFail& failure) {
    t.damage_code = failure.code();
    try {
      CloseTable(&t);
    } catch (...) {
      // Closing a damaged table gives up what it can; the first failure is
      // the one that is reported.
    }
    throw;
  }
  return result;
}

// OPEN and SHARE.
int OpenOp(OperationCall& c) {
  DriverTable& t = *c.table;
  const int32_t mode = c.words.Int(0);
  // The declaration's name variable may have changed since the last OPEN.
  TakeDeclaredTexts(&t);
  if (t.name.empty()) return fileaccess::kErrInvalidFilename;
  if ((mode & fileaccess::kOpenAccessMask) == fileaccess::kOpenWriteOnly) {
    return fileaccess::kErrAccessDenied;
  }
  ApplyDriverString(t);
  const int rc = RunOpening(t, [&] {
    const int opened = OpenTable(&t, static_cast<uint32_t>(mode));
    if (opened != 0) CloseTable(&t);
    return opened;
  });
  if (rc != 0) return rc;
  t.open_mode = static_cast<uint32_t>(mode);
  const bool exclusive = (mode & (fileaccess::kOpenShareDenyAll |
                                  fileaccess::kOpenShareDenyWrite)) != 0;
  const bool writable = (mode & fileaccess::kOpenAccessMask) != 0;
  t.state = exclusive ? t.state | TableState::kExclusive
                      : t.state & ~TableState::kExclusive;
  t.state = writable ? t.state | TableState::kWritable
                     : t.state & ~TableState::kWritable;
  fileaccess::EnsureOpenRecord(c.descriptor)->mode =
      mode == 0 ? kOpenRecordModeZero : static_cast<uint32_t>(mode);
  return 0;
}

// CREATE makes the table and closes it again: the operation rules leave a
// created table closed, to be opened by OPEN.
int CreateOp(OperationCall& c) {
  DriverTable& t = *c.table;
  if ((t.attributes & TableAttr::kCreate) == 0) {
    return fileaccess::kErrNoCreateAttribute;
  }
  TakeDeclaredTexts(&t);
  return RunOpening(t, [&] {
    const int created = CreateTable(&t);
    const int closed = CloseTable(&t);
    return created != 0 ? created : closed;
  });
}

int CloseOp(OperationCall& c) {
  if (c.table == nullptr) return 0;
  const int rc = CloseTable(c.table);
  ReleaseBlobHandles(*c.table);
  if (rc == 0 && c.descriptor->open_record != nullptr) {
    c.descriptor->open_record->mode = 0;
  }
  return rc;
}

int DestroyOp(OperationCall& c) {
  if (c.table == nullptr) {
    fileaccess::FreeOpenRecord(c.descriptor);
    return 0;
  }
  const int rc = CloseTable(c.table);
  ReleaseBlobHandles(*c.table);
  if (rc == 0 && c.descriptor->open_record != nullptr) {
    c.descriptor->open_record->mode = 0;
  }
  return rc;
}

int RemoveOp(OperationCall& c) {
  TakeDeclaredTexts(c.table);
  return RemoveTable(c.table);
}

// BUILDdyn and BUILDdynfilter run at once: an empty or missing index
// description gives 76.
int BuildDynamic(OperationCall& c, const std::optional<std::string>& index,
                 const std::optional<std::string>& filter) {
  DriverTable& t = *c.table;
  if (!index || index->empty()) return fileaccess::kErrInvalidIndexString;
  BuildOptions options;
  std::unique_ptr<RowFilter> row_filter;
  if (filter && !filter->empty()) {
    int error = 0;
    row_filter =
        DriverContext::Get().filter_evaluator().Compile(t, *filter, &error);
    if (row_filter == nullptr) {
      return error != 0 ? error : fileaccess::kErrInvalidIndexString;
    }
    options.filter = row_filter.get();
  }
  return BuildDynamicIndex(t, *c.key, std::string_view(*index), options);
}

int Flag(OperationCall& c, bool flag) {
  c.value = flag ? 1 : 0;
  return 0;
}

int CountRecords(OperationCall& c) {
  uint32_t count = 0;
  // A failing count counts as 0 and is not reported.
  if (RecordsFile(*c.table, &count) != 0) {
    c.value = 0;
    return 0;
  }
  const int32_t limit = c.words.Int(0);
  c.value = limit < 0 || count > static_cast<uint32_t>(limit) ? 1 : 0;
  return 0;
}

int QueryKey(OperationCall& c) {
  const DriverTable& t = *c.table;
  c.value = 0;
  for (size_t i = 0; i < t.keys.size(); ++i) {
    if (&t.keys[i] == t.current_key) c.value = static_cast<int32_t>(i + 1);
  }
  return 0;
}

uint32_t BlobNumber(const OperationCall& c) {
  return static_cast<uint16_t>(c.words.Int(0));
}

}  // namespace

bool IsKeyOperation(DriverOp op) {
  static constexpr int32_t kCodes[] = {5,  6,  15, 17, 28, 33, 34, 42, 44, 45,
                                       46, 47, 57, 62, 64, 67, 85, 86, 89};
  return OneOf(op, kCodes);
}

bool TakesTextA(DriverOp op) {
  static constexpr int32_t kCodes[] = {5,  9,  34, 38, 60, 63, 64, 66, 67, 71,
                                       72, 78, 79, 85, 86, 88, 89, 90, 97};
  return OneOf(op, kCodes);
}

namespace {

constexpr char kSendRegister[] = "REGISTER";
constexpr char kSendImportFile[] = "IMPORTFILE";
constexpr char kImportFileText[] = "File Driver does not support File Import";
constexpr char kImportFileCaption[] = "File Import";

// Whether `a` equals `b` in the runtime's collating order.
bool CollatesEqual(const DriverTable& t, std::string_view a,
                   std::string_view b) {
  if (a.size() != b.size()) return false;
  const CharsetTables& charset = t.engine->current_charset;
  for (size_t i = 0; i < a.size(); ++i) {
    if (charset.Weight(static_cast<uint8_t>(a[i])) !=
        charset.Weight(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

// SEND: the two built-in commands, else the driver command interpreter.
int SendOp(OperationCall& c) {
  DriverTable& t = *c.table;
  const std::string command = c.text_a.value_or(std::string());
  if (CollatesEqual(t, command, kSendRegister)) {
    c.value = reinterpret_cast<fileaccess::DriverValue>(t.registration);
    c.text_result = std::to_string(c.value);
    // A table attached only to ask is thrown away before the next
    // operation.
    if (!t.is_open()) t.discard_pending = true;
    return 0;
  }
  if (CollatesEqual(t, command, kSendImportFile)) {
    if (!t.is_open()) {
      platform::DefaultConsole()->MessageBox(
          {kImportFileText, kImportFileCaption, platform::MessageIcon::kWarning,
           platform::kButtonOk, platform::kButtonOk});
    }
    return fileaccess::kErrFileNotOpen;
  }
  if (std::optional<std::string> answer = RunDriverCommand(t, command)) {
    c.text_result = std::move(*answer);
  }
  return 0;
}

}  // namespace

bool TakesTextB(DriverOp op) {
  static constexpr int32_t kCodes[] = {34, 71, 78, 85};
  return OneOf(op, kCodes);
}

bool HasTextResult(DriverOp op) {
  static constexpr int32_t kCodes[] = {23, 60, 61, 62, 72, 79, 86, 96};
  return OneOf(op, kCodes);
}

int RunOperation(OperationCall& c) {
  DriverTable* const table = c.table;
  if (table == nullptr) {
    // Only CLOSE and DESTROY reach here without a table.
    if (c.op == DriverOp::kCLOSE) return CloseOp(c);
    if (c.op == DriverOp::kDESTROY) return DestroyOp(c);
    return fileaccess::kErrFileNotOpen;
  }
  DriverTable& t = *table;
  PtfKey* const key = c.key;
  const auto pointer = [&c] { return c.words.Int(0); };

  switch (c.op) {
    // --- Opening and closing -------------------------------------------------
    case DriverOp::kOPEN:
    case DriverOp::kSHARE:
      return OpenOp(c);
    case DriverOp::kCREATE:
      return CreateOp(c);
    case DriverOp::kCLOSE:
      return CloseOp(c);
    case DriverOp::kDESTROY:
      return DestroyOp(c);
    case DriverOp::kREMOVE:
      return RemoveOp(c);

    // --- Positioning ---------------------------------------------------------
    case DriverOp::kSETfile:
      t.current_key = nullptr;
      return SetFile(t);
    case DriverOp::kSETfilekey:
      t.current_key = nullptr;
      t.set_key = c.key_descriptor;
      return SetFileKey(t, *key);
    case DriverOp::kSETfileptr:
      t.current_key = nullptr;
      t.set_pointer = pointer();
      return SetFilePointer(t, pointer());
    case DriverOp::kSETkey:
      t.current_key = key;
      return SetKey(t, *key);
    case DriverOp::kSETkeykey:
      t.current_key = key;
      return SetKeyKey(t, *key);
    case DriverOp::kSETkeyptr:
      t.current_key = key;
      t.set_pointer = pointer();
      return SetKeyPointer(t, *key, pointer());
    case DriverOp::kSETkeykeyptr:
      t.current_key = key;
      t.set_pointer = pointer();
      return SetKeyKeyPointer(t, *key, pointer());
    case DriverOp::kRESETfile:
      t.current_key = nullptr;
      t.reset_position = c.text_a.value_or(std::string());
      return ResetFile(t, PositionBytes(c.text_a));
    case DriverOp::kRESETkey:
      t.current_key = key;
      t.reset_position = c.text_a.value_or(std::string());
      return ResetKey(t, *key, PositionBytes(c.text_a));

    // --- Stepping and reading ------------------------------------------------
    case DriverOp::kNEXT:
      return Next(t);
    case DriverOp::kPREVIOUS:
      return Previous(t);
    case DriverOp::kSKIP:
      return Skip(t, c.words.Int(0));
    case DriverOp::kBOF: {
      bool at = false;
      const int rc = Bof(t, &at);
      Flag(c, at);
      return rc;
    }
    case DriverOp::kEOF: {
      bool at = false;
      const int rc = Eof(t, &at);
      Flag(c, at);
      return rc;
    }
    case DriverOp::kGETfilekey:
      return GetFileKey(t, *key);
    case DriverOp::kGETfileptr:
    case DriverOp::kGETkeyptr:
      return GetFilePointer(t, pointer());
    case DriverOp::kREGETfile:
      return RegetFile(t, PositionBytes(c.text_a));
    case DriverOp::kREGETkey:
      return RegetKey(t, *key, PositionBytes(c.text_a));

    // --- The current position ------------------------------------------------
    case DriverOp::kPOSITIONfile:
      return PositionFile(t, &c.text_result);
    case DriverOp::kPOSITIONkey:
      return PositionKey(t, *key, &c.text_result);
    case DriverOp::kPOINTERfile:
    case DriverOp::kPOINTERkey: {
      uint32_t number = 0;
      const int rc = Pointer(t, &number);
      c.value = static_cast<fileaccess::DriverValue>(number);
      return rc;
    }
    case DriverOp::kQUERY_KEY:
      return QueryKey(c);

    // --- Counts --------------------------------------------------------------
    case DriverOp::kRECORDSfile: {
      uint32_t count = 0;
      const int rc = RecordsFile(t, &count);
      c.value = static_cast<fileaccess::DriverValue>(count);
      return rc;
    }
    case DriverOp::kRECORDSkey: {
      uint32_t count = 0;
      const int rc = RecordsKey(t, *key, &count);
      c.value = static_cast<fileaccess::DriverValue>(count);
      return rc;
    }
    case DriverOp::kCOUNTRECORDS:
      return CountRecords(c);
    case DriverOp::kBYTES: {
      if (Has(t, TableState::kRecordCurrent)) {
        c.value = static_cast<fileaccess::DriverValue>(t.record_length);
        return 0;
      }
      int64_t size = 0;
      const int rc = Bytes(t, &size);
      c.value = static_cast<fileaccess::DriverValue>(size);
      return rc;
    }

    // --- Writing -------------------------------------------------------------
    case DriverOp::kADD:
      return Add(t);
    case DriverOp::kAPPEND:
      return Append(t);
    case DriverOp::kPUT:
      return Put(t, Streaming(t));
    case DriverOp::kPUTfileptr:
      return PutFilePointer(t, pointer(), Streaming(t));
    case DriverOp::kDELETE:
      return Delete(t);
    case DriverOp::kEMPTY:
      return Empty(t);
    case DriverOp::kDUPLICATE: {
      bool duplicate = false;
      const int rc =
          Duplicate(t, nullptr, Has(t, TableState::kRecordCurrent), &duplicate);
      Flag(c, duplicate);
      return rc;
    }
    case DriverOp::kDUPLICATEkey: {
      bool duplicate = false;
      const int rc =
          Duplicate(t, key, Has(t, TableState::kRecordCurrent), &duplicate);
      Flag(c, duplicate);
      return rc;
    }

    // --- Holding, watching, locking ------------------------------------------
    case DriverOp::kHOLDfile:
      t.hold_seconds = -1;
      return Hold(t, -1);
    case DriverOp::kHOLDfilesec:
      t.hold_seconds = c.words.Int(0);
      return Hold(t, t.hold_seconds);
    case DriverOp::kRELEASE:
      return ReleaseRow(t);
    case DriverOp::kWATCH:
      return Watch(t);
    case DriverOp::kNOMEMO:
      return Nomemo(t);
    case DriverOp::kLOCKfile: {
      int rc;
      do {
        rc = Lock(t);
      } while (rc == fileaccess::kErrFileAlreadyLocked);
      return rc;
    }
    case DriverOp::kUNLOCK:
      return Unlock(t);

    // --- Write-back ----------------------------------------------------------
    case DriverOp::kSTREAM:
      return Stream(t);
    case DriverOp::kFLUSH:
      return Flush(t);
    case DriverOp::kINVIEW:
      return InView(t, Streaming(t));
    case DriverOp::kENDVIEW:
      return EndView(t);

    // --- Keys ----------------------------------------------------------------
    // With ProgressEvents set a BUILD or PACK is deferred, with progress
    // events; deferred builds are not available yet.
    case DriverOp::kBUILDfile:
      if (Has(t, TableState::kProgressEvents)) return kRefused;
      return BuildAllKeys(t, /*pack=*/false, BuildOptions());
    case DriverOp::kPACK:
      if (Has(t, TableState::kProgressEvents)) return kRefused;
      return BuildAllKeys(t, /*pack=*/true, BuildOptions());
    case DriverOp::kBUILDkey:
      if (Has(t, TableState::kProgressEvents)) return kRefused;
      return BuildKeyOperation(t, *key, BuildOptions());
    case DriverOp::kBUILDdyn:
      if (Has(t, TableState::kProgressEvents)) return kRefused;
      return BuildDynamic(c, c.text_a, std::nullopt);
    case DriverOp::kBUILDdynfilter:
      if (Has(t, TableState::kProgressEvents)) return kRefused;
      return BuildDynamic(c, c.text_a, c.text_b);

    // --- BLOBs ---------------------------------------------------------------
    case DriverOp::kBLOB_SIZE: {
      uint32_t size = 0;
      const int rc = BlobSize(t, BlobNumber(c), &size);
      c.value = static_cast<fileaccess::DriverValue>(size);
      return rc;
    }
    case DriverOp::kBLOB_YIELD: {
      std::string bytes;
      const int rc =
          BlobYield(t, BlobNumber(c), c.words.Int(1), c.words.Int(2), &bytes);
      fileaccess::PushText(std::move(bytes));
      return rc;
    }
    case DriverOp::kBLOB_TAKE: {
      const std::string bytes = fileaccess::PopText().value_or(std::string());
      return BlobTake(t, BlobNumber(c), c.words.Int(1), c.words.Int(2), bytes);
    }

    // --- Driver commands
    // ------------------------------------------------------
    case DriverOp::kSEND:
      return SendOp(c);

    // --- Multi-file transactions
    // ----------------------------------------------
    case DriverOp::kLOGOUT:
      DriverContext::Get().transaction().Join(*t.file);
      return 0;
    case DriverOp::kCOMMIT:
      return DriverContext::Get().transaction().Commit();
    case DriverOp::kROLLBACK:
      DriverContext::Get().transaction().Abort();
      return 0;

    // --- Done by the frame itself
    // ----------------------------------------------
    case DriverOp::kSTARTRAN:        // the frame takes the TransactionGate
    case DriverOp::kENDTRAN:         // the frame gives the TransactionGate back
    case DriverOp::kSETPROPERTYkey:  // accepted; nothing changes
      return 0;
    case DriverOp::kInternal91:
      c.value = reinterpret_cast<fileaccess::DriverValue>(&PtfDriverEntry);
      return 0;

    // --- Not available yet: their engine side is still to come ---------------
    case DriverOp::kCOPY:            // table copy
    case DriverOp::kRENAME:          // table rename
    case DriverOp::kGETSTATE:        // state snapshots
    case DriverOp::kRESTORESTATE:    // state snapshots
    case DriverOp::kFREESTATE:       // state snapshots
    case DriverOp::kSET_PROPERTY:    // properties
    case DriverOp::kGET_PROPERTY:    // properties
    case DriverOp::kGETPROPERTYkey:  // key properties
    case DriverOp::kBLOB_SET_PROP:   // BLOB properties
    case DriverOp::kBLOB_GET_PROP:   // BLOB properties
    case DriverOp::kNAME:            // the table's name
    case DriverOp::kCLEAR:           // clearing the record and memos
    case DriverOp::kLOCKfilesec:     // LOCK with a time limit
    case DriverOp::kBUILDevent:      // deferred builds
      return kRefused;

    default:
      break;
  }

  const int32_t code = fileaccess::OpCode(c.op);
  if (code == kBareAttachOp) {
    // The bare table made for this operation is freed again by the frame.
    c.free_table = t.bare;
    return kRefused;
  }
  if (code == kAcceptedOp) return 0;
  // 0, 51, 53, 55, 59, 68 to 70, 80, 81, 83, 87 to 90, 94, 96, 97, 100, 101,
  // 103, 105, 106 and every code above 108.
  return kRefused;
}

}  // namespace ptf

namespace ptf {

DriverTable::~DriverTable() { ReleaseBlobHandles(*this); }

}  // namespace ptf
