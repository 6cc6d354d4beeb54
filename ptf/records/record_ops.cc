#include "ptf/records/record_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fileaccess/error_texts.h"
#include "platform/clock.h"
#include "ptf/keys/keys.h"
#include "ptf/records/memos.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_definition.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

using fileaccess::kErrAccessDenied;
using fileaccess::kErrCreatesDuplicateKey;
using fileaccess::kErrFileAlreadyLocked;
using fileaccess::kErrFileNotOpen;
using fileaccess::kErrRecordAlreadyHeld;
using fileaccess::kErrRecordChangedByAnotherStation;
using fileaccess::kErrRecordNotAvailable;
using fileaccess::kErrRecordNotFound;

// The pause between two attempts at a row held elsewhere.
constexpr uint32_t kHoldRetryMilliseconds = 10;
// The record number part of a key probe for PREVIOUS in mode 7: above
// every record number.
constexpr StoredNumber kAllOnes = {0xFF, 0xFF, 0xFF, 0xFF};

CommitProtocol& Protocol(PtfTable& table) { return table.engine->protocol(); }

bool HasFlag(const PtfTable& table, uint16_t flag) {
  return (table.state_flags & flag) != 0;
}
void SetFlag(PtfTable& table, uint16_t flag) { table.state_flags |= flag; }
void ClearFlag(PtfTable& table, uint16_t flag) {
  table.state_flags &= static_cast<uint16_t>(~flag);
}

constexpr uint16_t kReadRequests = EngineFlag::kHoldRequested |
                                   EngineFlag::kWatchRequested |
                                   EngineFlag::kNomemoRequested;

void ClearRequests(PtfTable& table) { ClearFlag(table, kReadRequests); }

bool IsZero(const StoredNumber& n) {
  return n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0;
}

std::span<uint8_t> RecordBuffer(PtfTable& table) {
  return std::span<uint8_t>(table.record_buffer, table.record_length);
}

// The row image of a stored row: record length bytes of its data (zeros
// where the stored row is shorter), in the program's code page.
void LoadRowImage(const PtfTable& table, const RecordNode& row,
                  std::span<uint8_t> image) {
  const auto data = row.data();
  const size_t n = std::min(data.size(), image.size());
  std::memcpy(image.data(), data.data(), n);
  std::memset(image.data() + n, 0, image.size() - n);
  ConvertRowText(table, image, RowText::kFromOem);
}

// The data of a row record for `image`, in the stored code page.
RecordPtr MakeRow(const PtfTable& table, const StoredNumber& record,
                  std::span<const uint8_t> image) {
  const RecordPtr probe = MakeDataProbe(table.table_number, record);
  RecordPtr row = MakeRecord(probe->key(), image);
  ConvertRowText(table, row->mutable_data(), RowText::kToOem);
  return row;
}

// The commit and the end of write mode of the table's file. 0 or the
// commit's result.
int WriteBackNow(PtfTable& table) {
  table.deferred_writes = 0;
  return EndTableAccess(table);
}

// Whether a streaming table may leave its changes pending a while longer.
bool MayDefer(const PtfTable& table, bool streaming, bool build_running) {
  if (build_running) return true;
  return streaming &&
         table.file->cache().dirty_count() < kStreamMaxChangedPages &&
         table.deferred_writes < kStreamMaxDeferred;
}

// --- The current row
// ----------------------------------------------------------

// Gives back the lock of the current row, when this table holds one.
void ReleaseCurrentRow(PtfTable& table) {
  if (!HasFlag(table, EngineFlag::kRowLocked)) return;
  // One release gives back the one lock the row was taken with; a table
  // lock counted on the same file stays.
  Protocol(table).UnlockId(*table.file, NumberValue(table.current_record));
  ClearFlag(table, EngineFlag::kRowLocked);
}

// Takes the lock of row `record` for an operation that changes it, and
// gives it back when the operation ends, unless it is kept.
class RowLock {
 public:
  RowLock(PtfTable& table, const StoredNumber& record)
      : table_(table), id_(NumberValue(record)) {}
  ~RowLock() {
    if (held_) Protocol(table_).UnlockId(*table_.file, id_);
  }
  RowLock(const RowLock&) = delete;
  RowLock& operator=(const RowLock&) = delete;

  bool Take() {
    held_ = Protocol(table_).LockId(*table_.file, table_.lock_trace, id_) == 0;
    return held_;
  }
  // The lock outlives this object (it becomes the row's lock).
  void Keep() { held_ = false; }
  // Takes over a lock held already (a HOLD's): given back at the end.
  void Adopt() { held_ = true; }

 private:
  PtfTable& table_;
  const uint32_t id_;
  bool held_ = false;
};

// Reads the row `row` (or none) into the record buffer. Returns 0, 35
// without a row, 43 when hold was requested and the row is held elsewhere
// (the file is then written back and released, so that the holder can
// commit while this table waits), or 8 when a BLOB's memory cannot be had.
int ReadRow(PtfTable& table, const RecordNode* row) {
  ReleaseCurrentRow(table);
  ClearFlag(table, EngineFlag::kWatchActive | EngineFlag::kMemosNotRead);
  table.current_record = {};
  if (row == nullptr) return kErrRecordNotFound;
  const StoredNumber record = RowNumberOf(*row);
  if (HasFlag(table, EngineFlag::kHoldRequested)) {
    if (Protocol(table).LockId(*table.file, table.lock_trace,
                               NumberValue(record)) != 0) {
      WriteBackNow(table);
      return kErrRecordAlreadyHeld;
    }
    SetFlag(table, EngineFlag::kRowLocked);
  }
  LoadRowImage(table, *row, RecordBuffer(table));
  table.saved_copy.assign(table.record_buffer,
                          table.record_buffer + table.record_length);
  table.current_record = record;
  const bool watch = HasFlag(table, EngineFlag::kWatchRequested);
  if (watch) {
    SetFlag(table, EngineFlag::kWatchActive);
    MakeWatchCopies(table);
  }
  int result = 0;
  if (HasFlag(table, EngineFlag::kNomemoRequested)) {
    SetFlag(table, EngineFlag::kMemosNotRead);
  } else {
    result = ReadMemos(table, record, watch);
  }
  ClearRequests(table);
  return result;
}

// Reads the row with record number `record` (35 when there is none).
int ReadRowByNumber(PtfTable& table, const StoredNumber& record) {
  return ReadRow(table, RowByNumber(*table.file, table.table_number, record));
}

// Repeats `attempt` while it answers 43, until the hold limit has passed.
template <typename Attempt>
int WaitForHeldRow(PtfTable& table, Attempt&& attempt) {
  platform::Clock& clock = table.engine->clock();
  const int64_t start = clock.Hundredths();
  table.hold_start = static_cast<uint32_t>(start);
  while (true) {
    const int result = attempt();
    if (result != kErrRecordAlreadyHeld) {
      if (result != 0) ClearRequests(table);
      return result;
    }
    if (table.hold_limit != -1 &&
        clock.Hundredths() - start > int64_t{table.hold_limit} * 100) {
      ClearRequests(table);
      return result;
    }
    clock.Sleep(kHoldRetryMilliseconds);
  }
}

// --- Positions
// ----------------------------------------------------------------

bool IsRowOf(const PtfTable& table, const RecordNode* node) {
  return IsTableRecord(node, table.table_number, RecordKind::kData);
}

RecordNode* AcceptRow(const PtfTable& table, RecordNode* node) {
  return IsRowOf(table, node) ? node : nullptr;
}

RecordNode* AcceptEntry(const PtfTable& table, const PtfKey& key,
                        RecordNode* node) {
  return IsEntryOf(table, key, node) ? node : nullptr;
}

StoredNumber ProbeNumber(const RecordNode& probe) {
  return EntryNumberOf(probe);
}

StoredNumber DataProbeNumber(const RecordNode& probe) {
  StoredNumber n{};
  const auto key = probe.key();
  if (key.size() >= kRowKeySize) {
    std::copy_n(key.begin() + kRecordNumberOffset, 4, n.begin());
  }
  return n;
}

// The key probe of `key` built from `row` (empty: a zero value) carrying
// record number `record`.
RecordPtr KeyProbe(const PtfTable& table, const PtfKey& key,
                   std::span<const uint8_t> row, const StoredNumber& record) {
  RecordPtr probe = MakeKeyProbe(table, key, row);
  SetEntryNumber(probe.get(), record);
  return probe;
}

// The first (last) entry of the key, or null.
RecordNode* KeyEnd(const PtfTable& table, const PtfKey& key, bool forward) {
  PtfFile& records = *key.records;
  if (forward) {
    const RecordPtr probe = MakeKindProbe(table.table_number, key.key_number);
    return AcceptEntry(table, key, FindNext(records, *probe));
  }
  const RecordPtr probe = MakeKindProbe(
      table.table_number, static_cast<uint8_t>(key.key_number + 1));
  return AcceptEntry(table, key, FindPrevious(records, *probe));
}

// The entry after (before) `probe` in the key, or null.
RecordNode* KeyNeighbour(const PtfTable& table, const PtfKey& key,
                         const RecordNode& probe, bool forward) {
  PtfFile& records = *key.records;
  return AcceptEntry(
      table, key,
      forward ? FindNext(records, probe) : FindPrevious(records, probe));
}

// The entry equal to `probe`'s key, or null.
RecordNode* KeyExact(const PtfTable& table, const PtfKey& key,
                     const RecordNode& probe) {
  return AcceptEntry(table, key, FindExact(*key.records, probe));
}

// Modes 4 and 7: the probe's record number becomes 0 (NEXT) or all ones
// (PREVIOUS); a key without DUP takes the entry of the probe's value, else
// the entry after (before) the probe.
RecordNode* FindFromValue(PtfTable& table, bool forward) {
  const PtfKey& key = *table.position_key;
  RecordNode& probe = *table.position_probe;
  SetEntryNumber(&probe, forward ? StoredNumber{} : kAllOnes);
  if (!key.has_dup()) {
    if (RecordNode* exact = KeyExact(table, key, probe)) return exact;
  }
  return KeyNeighbour(table, key, probe, forward);
}

bool IsKeyMode(PositionMode mode) {
  switch (mode) {
    case PositionMode::kKeyOrder:
    case PositionMode::kFileFromKey:
    case PositionMode::kKeyStart:
    case PositionMode::kKeyPosition:
    case PositionMode::kKeyValue:
    case PositionMode::kKeyPointer:
      return true;
    default:
      return false;
  }
}

// The record the next step in the given direction finds: a row (record
// order) or an index entry of the position key (key order); null when
// there is none. The position does not change. The node is valid until the
// next page fetch.
RecordNode* FindStep(PtfTable& table, bool forward) {
  // Without a SET or RESET since the open there is nothing to find.
  if (!table.position_probe ||
      (IsKeyMode(table.position_mode) && table.position_key == nullptr)) {
    return nullptr;
  }
  PtfFile& file = *table.file;
  const StoredNumber& t = table.table_number;
  RecordNode& probe = *table.position_probe;
  switch (table.position_mode) {
    case PositionMode::kRecordOrder:
      return AcceptRow(
          table, forward ? FindNext(file, probe) : FindPrevious(file, probe));
    case PositionMode::kKeyOrder:
      return KeyNeighbour(table, *table.position_key, probe, forward);
    case PositionMode::kFileStart:
      return forward ? FirstRow(file, t) : LastRow(file, t);
    case PositionMode::kFilePointer: {
      const StoredNumber record = DataProbeNumber(probe);
      if (RecordNode* row = RowByNumber(file, t, record)) return row;
      if (RecordNode* row = forward ? NextRow(file, t, record)
                                    : PreviousRow(file, t, record)) {
        return row;
      }
      return LastRow(file, t);
    }
    case PositionMode::kFileFromKey:
    case PositionMode::kKeyValue:
      return FindFromValue(table, forward);
    case PositionMode::kKeyStart:
      return KeyEnd(table, *table.position_key, forward);
    case PositionMode::kKeyPosition: {
      const PtfKey& key = *table.position_key;
      RecordNode* exact = KeyExact(table, key, probe);
      if (exact != nullptr && EntryNumberOf(*exact) == ProbeNumber(probe)) {
        return exact;
      }
      return KeyNeighbour(table, key, probe, forward);
    }
    case PositionMode::kKeyPointer: {
      const PtfKey& key = *table.position_key;
      const StoredNumber record = ProbeNumber(probe);
      RecordNode* row = RowByNumber(file, t, record);
      if (row == nullptr) return KeyEnd(table, key, /*forward=*/false);
      std::vector<uint8_t> image(table.record_length);
      LoadRowImage(table, *row, image);
      const RecordPtr entry = KeyProbe(table, key, image, record);
      if (RecordNode* exact = KeyExact(table, key, *entry)) return exact;
      return KeyNeighbour(table, key, *entry, forward);
    }
  }
  return nullptr;
}

// Moves the position onto the record a step found (copied before).
void MovePosition(PtfTable& table, const RecordNode& found) {
  switch (table.position_mode) {
    case PositionMode::kRecordOrder:
    case PositionMode::kFileStart:
    case PositionMode::kFilePointer:
      table.position_probe =
          MakeDataProbe(table.table_number, RowNumberOf(found));
      table.position_mode = PositionMode::kRecordOrder;
      return;
    case PositionMode::kFileFromKey:
      table.position_probe =
          MakeDataProbe(table.table_number, EntryNumberOf(found));
      table.position_key = nullptr;
      table.position_mode = PositionMode::kRecordOrder;
      return;
    default:
      // The entry itself: its key bytes, and its record number last.
      table.position_probe = CopyRecord(found);
      table.position_mode = PositionMode::kKeyOrder;
      return;
  }
}

// One step of NEXT or PREVIOUS (with `read`) or of SKIP. Returns 0, 33 when
// nothing is found (the position unchanged), 43 (position unchanged) or a
// read's error.
int StepOnce(PtfTable& table, bool forward, bool read) {
  while (true) {
    RecordNode* found = FindStep(table, forward);
    if (found == nullptr) return kErrRecordNotAvailable;
    const bool entry = IsKeyMode(table.position_mode);
    const RecordPtr copy = entry ? CopyRecord(*found) : CopyKey(*found);
    if (read) {
      const int result = entry ? ReadRowByNumber(table, EntryNumberOf(*copy))
                               : ReadRow(table, found);
      if (result == kErrRecordAlreadyHeld) return result;
      if (result == kErrRecordNotFound && entry) {
        // An entry without its row: passed over.
        MovePosition(table, *copy);
        continue;
      }
      if (result != 0) return result;
    }
    MovePosition(table, *copy);
    return 0;
  }
}

int Step(PtfTable& table, bool forward) {
  return WaitForHeldRow(table, [&] {
    const int result = StepOnce(table, forward, /*read=*/true);
    if (result == kErrRecordNotAvailable) ClearRequests(table);
    return result;
  });
}

void SetPosition(PtfTable& table, PositionMode mode, PtfKey* key,
                 RecordPtr probe) {
  table.position_mode = mode;
  table.position_key = key;
  table.position_probe = std::move(probe);
}

// A position string read as far as it goes, zero bytes after its end.
std::vector<uint8_t> PositionBytes(std::span<const uint8_t> position,
                                   size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  std::copy_n(position.begin(), std::min(length, position.size()),
              bytes.begin());
  return bytes;
}

StoredNumber NumberFromBytes(std::span<const uint8_t> bytes) {
  StoredNumber n{};
  std::copy_n(bytes.begin(), std::min<size_t>(4, bytes.size()), n.begin());
  return n;
}

StoredNumber PointerNumber(int32_t pointer) {
  return StoredNumberOf(static_cast<uint32_t>(pointer));
}

// --- Writing
// ------------------------------------------------------------------

// The rows' entry count changed by `delta`. False when the rows' status
// record is missing.
bool AddRowCount(PtfTable& table, int64_t delta) {
  PtfCursor& cursor = *table.row_status_cursor;
  IndexStatus status = ReadIndexStatus(cursor);
  const int64_t count = std::max<int64_t>(0, status.entry_count + delta);
  status.entry_count = static_cast<uint32_t>(count);
  return WriteIndexStatus(cursor, status);
}

int AddRow(PtfTable& table, bool append) {
  PtfFile& file = *table.file;
  Protocol(table).BeginWrite(file);
  const StoredNumber record = IssueNumber(file);
  const std::span<const uint8_t> buffer = RecordBuffer(table);
  if (UpdateKeys(table, buffer, {}, record, append) != 0) {
    return kErrCreatesDuplicateKey;
  }
  ReleaseCurrentRow(table);
  ClearFlag(table, EngineFlag::kWatchActive | EngineFlag::kMemosNotRead);
  table.saved_copy.assign(buffer.begin(), buffer.end());
  InsertThroughCursor(*table.row_insert_cursor, MakeRow(table, record, buffer));
  table.current_record = record;
  if (!AddRowCount(table, 1)) return kErrAccessDenied;
  WriteNewMemos(table, record);
  return 0;
}

// Clears watch-active when a PUT ends, whatever its result.
class EndOfPut {
 public:
  explicit EndOfPut(PtfTable& table) : table_(table) {}
  ~EndOfPut() { ClearFlag(table_, EngineFlag::kWatchActive); }
  EndOfPut(const EndOfPut&) = delete;
  EndOfPut& operator=(const EndOfPut&) = delete;

 private:
  PtfTable& table_;
};

int PutRow(PtfTable& table, bool streaming) {
  PtfFile& file = *table.file;
  Protocol(table).BeginWrite(file);
  if (IsZero(table.current_record)) return kErrRecordNotAvailable;
  const StoredNumber record = table.current_record;
  // The row's lock for the PUT: the HOLD's when there is one, else one of
  // its own. Either is given back once when the PUT ends (declared before
  // EndOfPut, so after it in the unwinding).
  RowLock lock(table, record);
  if (HasFlag(table, EngineFlag::kRowLocked)) {
    lock.Adopt();
    ClearFlag(table, EngineFlag::kRowLocked);
  } else if (!lock.Take()) {
    return kErrAccessDenied;
  }
  const EndOfPut end(table);

  const RecordNode* row = RowByNumber(file, table.table_number, record);
  if (row == nullptr) return kErrRecordNotAvailable;
  table.stored_image.resize(table.record_length);
  LoadRowImage(table, *row, table.stored_image);
  const bool memos_read = !HasFlag(table, EngineFlag::kMemosNotRead);
  if (HasFlag(table, EngineFlag::kWatchActive)) {
    if (table.stored_image != table.saved_copy ||
        (memos_read && MemosChanged(table, record))) {
      return kErrRecordChangedByAnotherStation;
    }
  }
  const std::span<const uint8_t> buffer = RecordBuffer(table);
  if (!std::ranges::equal(buffer, table.stored_image)) {
    if (UpdateKeys(table, buffer, table.stored_image, record,
                   /*append=*/false) != 0) {
      return kErrCreatesDuplicateKey;
    }
    const RecordPtr key = MakeDataProbe(table.table_number, record);
    DeleteKey(file, key->key());
    InsertRecord(file, MakeRow(table, record, buffer));
  }
  table.saved_copy.assign(buffer.begin(), buffer.end());
  if (memos_read) WriteMemos(table, record);
  // Written back before the row's lock goes, so that a station waiting for
  // the row reads it as written.
  if (!MayDefer(table, streaming, /*build_running=*/false)) {
    return WriteBackNow(table);
  }
  return 0;
}

int DeleteRow(PtfTable& table) {
  PtfFile& file = *table.file;
  Protocol(table).BeginWrite(file);
  if (IsZero(table.current_record)) return kErrRecordNotAvailable;
  const StoredNumber record = table.current_record;
  RowLock lock(table, record);
  if (HasFlag(table, EngineFlag::kRowLocked)) {
    lock.Adopt();
    ClearFlag(table, EngineFlag::kRowLocked);
  } else if (!lock.Take()) {
    return kErrRecordNotAvailable;
  }
  const RecordNode* row = RowByNumber(file, table.table_number, record);
  if (row == nullptr) return kErrRecordNotAvailable;
  table.saved_copy.resize(table.record_length);
  LoadRowImage(table, *row, table.saved_copy);
  const RecordPtr key = MakeDataProbe(table.table_number, record);
  DeleteKey(file, key->key());
  UpdateKeys(table, {}, table.saved_copy, record, /*append=*/false);
  AddRowCount(table, -1);
  DeleteMemos(table, record);
  ClearFlag(table, EngineFlag::kWatchActive | EngineFlag::kMemosNotRead);
  table.current_record = {};
  return 0;  // the lock goes with `lock`
}

// Fresh index status records (counts 0) of the rows and of every key, with
// their cursors on them.
void MakeFreshStatusRecords(PtfTable& table) {
  const StoredNumber& t = table.table_number;
  CursorSet(*table.row_status_cursor,
            MakeStatusRecord(t, RecordKind::kRowsIndex), /*insert_first=*/true);
  for (PtfKey& key : table.keys) {
    if (key.is_dynamic()) {
      // A dynamic index keeps its entries and status in a private set,
      // made anew.
      key.status_cursor.reset();
      key.private_records = table.engine->NewPrivateRecordSet();
      key.records = key.private_records.get();
      key.status_cursor = std::make_unique<PtfCursor>(key.records);
    }
    CursorSet(*key.status_cursor, MakeStatusRecord(t, key.key_number),
              /*insert_first=*/true);
  }
}

bool ClearsBlobMarks(fileaccess::DriverOp op) {
  using fileaccess::DriverOp;
  switch (op) {
    case DriverOp::kADD:
    case DriverOp::kAPPEND:
    case DriverOp::kDELETE:
    case DriverOp::kGETfilekey:
    case DriverOp::kGETfileptr:
    case DriverOp::kGETkeyptr:
    case DriverOp::kNEXT:
    case DriverOp::kPUT:
    case DriverOp::kPREVIOUS:
    case DriverOp::kPUTfileptr:
    case DriverOp::kREGETfile:
    case DriverOp::kREGETkey:
      return true;
    default:
      return false;
  }
}
}  // namespace

// --- Positioning
// ----------------------------------------------------------------

int SetFile(PtfTable& table) {
  SetPosition(table, PositionMode::kFileStart, nullptr,
              MakeDataProbe(table.table_number, {}));
  return 0;
}

int SetFilePointer(PtfTable& table, int32_t pointer) {
  if (pointer <= 0) return SetFile(table);
  SetPosition(table, PositionMode::kFilePointer, nullptr,
              MakeDataProbe(table.table_number, PointerNumber(pointer)));
  return 0;
}

int SetFileKey(PtfTable& table, PtfKey& key) {
  SetPosition(table, PositionMode::kFileFromKey, &key,
              KeyProbe(table, key, RecordBuffer(table), {}));
  return 0;
}

int SetKey(PtfTable& table, PtfKey& key) {
  SetPosition(table, PositionMode::kKeyStart, &key,
              KeyProbe(table, key, {}, {}));
  return 0;
}

int SetKeyKey(PtfTable& table, PtfKey& key) {
  SetPosition(table, PositionMode::kKeyValue, &key,
              KeyProbe(table, key, RecordBuffer(table), {}));
  return 0;
}

int SetKeyPointer(PtfTable& table, PtfKey& key, int32_t pointer) {
  if (pointer <= 0) return SetKey(table, key);
  // The probe carries the pointer until the step finds its row.
  SetPosition(table, PositionMode::kKeyPointer, &key,
              KeyProbe(table, key, {}, PointerNumber(pointer)));
  return 0;
}

int SetKeyKeyPointer(PtfTable& table, PtfKey& key, int32_t pointer) {
  SetPosition(table, PositionMode::kKeyPosition, &key,
              KeyProbe(table, key, RecordBuffer(table),
                       PointerNumber(std::max(pointer, 0))));
  return 0;
}

int ResetFile(PtfTable& table, std::span<const uint8_t> position) {
  const std::vector<uint8_t> bytes = PositionBytes(position, 4);
  SetPosition(table, PositionMode::kFilePointer, nullptr,
              MakeDataProbe(table.table_number, NumberFromBytes(bytes)));
  return 0;
}

int ResetKey(PtfTable& table, PtfKey& key, std::span<const uint8_t> position) {
  const std::vector<uint8_t> bytes = PositionBytes(position, 4 + key.Size());
  SetPosition(
      table, PositionMode::kKeyPosition, &key,
      MakeEntryFromValue(table, key, std::span<const uint8_t>(bytes).subspan(4),
                         NumberFromBytes(bytes)));
  return 0;
}

// --- Stepping
// ---------------------------------------------------------------------

int Next(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  return Step(table, /*forward=*/true);
}

int Previous(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  return Step(table, /*forward=*/false);
}

int Skip(PtfTable& table, int32_t count) {
  if (!table.file_open()) return kErrFileNotOpen;
  const bool forward = count > 0;
  const int64_t steps = count < 0 ? -int64_t{count} : count;
  for (int64_t i = 0; i < steps; ++i) {
    if (StepOnce(table, forward, /*read=*/false) != 0) break;
  }
  return 0;
}

int Bof(PtfTable& table, bool* at_bof) {
  if (!table.file_open()) {
    *at_bof = true;
    return kErrFileNotOpen;
  }
  *at_bof = FindStep(table, /*forward=*/false) == nullptr;
  return 0;
}

int Eof(PtfTable& table, bool* at_eof) {
  if (!table.file_open()) {
    *at_eof = true;
    return kErrFileNotOpen;
  }
  *at_eof = FindStep(table, /*forward=*/true) == nullptr;
  return 0;
}

// --- Reading
// ----------------------------------------------------------------------

int GetFileKey(PtfTable& table, PtfKey& key) {
  if (!table.file_open()) return kErrFileNotOpen;
  return WaitForHeldRow(table, [&] {
    const RecordPtr probe = KeyProbe(table, key, RecordBuffer(table), {});
    RecordNode* entry = nullptr;
    if (key.has_dup()) {
      // The first row, in record-number order, with that value.
      entry = KeyNeighbour(table, key, *probe, /*forward=*/true);
      if (entry != nullptr &&
          (entry->key_length != probe->key_length ||
           !std::equal(probe->key().begin(),
                       probe->key().end() - kEntryNumberSize,
                       entry->key().begin()))) {
        entry = nullptr;
      }
    } else {
      entry = KeyExact(table, key, *probe);
    }
    if (entry == nullptr) return ReadRow(table, nullptr);
    return ReadRowByNumber(table, EntryNumberOf(*entry));
  });
}

int GetFilePointer(PtfTable& table, int32_t pointer) {
  if (!table.file_open()) return kErrFileNotOpen;
  return WaitForHeldRow(
      table, [&] { return ReadRowByNumber(table, PointerNumber(pointer)); });
}

int RegetFile(PtfTable& table, std::span<const uint8_t> position) {
  if (!table.file_open()) return kErrFileNotOpen;
  const StoredNumber record = NumberFromBytes(PositionBytes(position, 4));
  return WaitForHeldRow(table, [&] { return ReadRowByNumber(table, record); });
}

int RegetKey(PtfTable& table, PtfKey& key, std::span<const uint8_t> position) {
  if (!table.file_open()) return kErrFileNotOpen;
  const std::vector<uint8_t> bytes = PositionBytes(position, 4 + key.Size());
  const StoredNumber record = NumberFromBytes(bytes);
  return WaitForHeldRow(table, [&] {
    const RecordPtr entry = MakeEntryFromValue(
        table, key, std::span<const uint8_t>(bytes).subspan(4), record);
    RecordNode* found = KeyExact(table, key, *entry);
    if (found == nullptr || EntryNumberOf(*found) != record) {
      return ReadRow(table, nullptr);
    }
    return ReadRowByNumber(table, record);
  });
}

// --- The current position
// -------------------------------------------------------

int PositionFile(PtfTable& table, std::string* position) {
  table.position_buffer.assign(table.current_record.begin(),
                               table.current_record.end());
  position->assign(table.position_buffer.begin(), table.position_buffer.end());
  return 0;
}

int PositionKey(PtfTable& table, PtfKey& key, std::string* position) {
  table.position_buffer.assign(table.current_record.begin(),
                               table.current_record.end());
  std::vector<uint8_t> row = table.saved_copy;
  row.resize(table.record_length, 0);
  const std::vector<uint8_t> value = EncodeKey(table, key, row);
  table.position_buffer.insert(table.position_buffer.end(), value.begin(),
                               value.end());
  position->assign(table.position_buffer.begin(), table.position_buffer.end());
  return 0;
}

int Pointer(PtfTable& table, uint32_t* pointer) {
  *pointer = NumberValue(table.current_record);
  return 0;
}

// --- Counts
// -------------------------------------------------------------------------

int RecordsFile(PtfTable& table, uint32_t* count) {
  *count = 0;
  if (!table.file_open()) return kErrFileNotOpen;
  *count = ReadIndexStatus(*table.row_status_cursor).entry_count;
  return 0;
}

int RecordsKey(PtfTable& table, PtfKey& key, uint32_t* count) {
  *count = 0;
  if (!table.file_open()) return kErrFileNotOpen;
  *count = ReadKeyStatus(key).entry_count;
  return 0;
}

int Bytes(PtfTable& table, int64_t* size) {
  *size = 0;
  if (table.file == nullptr || !table.file->open_ok()) return kErrFileNotOpen;
  *size = table.file->os_file.Size();
  return 0;
}

// --- Writing
// ------------------------------------------------------------------------

int Add(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  return AddRow(table, /*append=*/false);
}

int Append(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  return AddRow(table, /*append=*/true);
}

int Put(PtfTable& table, bool streaming) {
  if (!table.file_open()) return kErrFileNotOpen;
  return PutRow(table, streaming);
}

int PutFilePointer(PtfTable& table, int32_t pointer, bool streaming) {
  if (!table.file_open()) return kErrFileNotOpen;
  ReleaseCurrentRow(table);
  table.current_record = PointerNumber(pointer);
  return PutRow(table, streaming);
}

int Delete(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  return DeleteRow(table);
}

int Empty(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  PtfFile& file = *table.file;
  Protocol(table).BeginWrite(file);
  ReleaseCurrentRow(table);
  ClearFlag(table, EngineFlag::kWatchActive | EngineFlag::kMemosNotRead);
  table.current_record = {};
  // The character-set record goes with the rest and is put back as it was:
  // the open table keeps its tables.
  RecordPtr charset;
  const RecordPtr charset_probe = MakeCharsetProbe(table.table_number);
  if (RecordNode* found = FindExact(file, *charset_probe)) {
    charset = CopyRecord(*found);
  }
  DeleteTableRecords(file, table.table_number);
  WriteDefinition(table);
  MakeFreshStatusRecords(table);
  if (charset) InsertRecord(file, std::move(charset));
  return 0;
}

int Duplicate(PtfTable& table, PtfKey* key, bool current_row, bool* duplicate) {
  *duplicate = false;
  if (!table.file_open()) return kErrFileNotOpen;
  if (key != nullptr) {
    *duplicate = HasDuplicate(table, *key, current_row);
    return 0;
  }
  for (const PtfKey& k : table.keys) {
    if (HasDuplicate(table, k, current_row)) {
      *duplicate = true;
      break;
    }
  }
  return 0;
}

// --- Row holding and table locks
// -------------------------------------------------

int Hold(PtfTable& table, int32_t seconds) {
  SetFlag(table, EngineFlag::kHoldRequested);
  table.hold_limit = seconds < 0 ? -1 : seconds;
  return 0;
}

int ReleaseRow(PtfTable& table) {
  if (!table.file_open()) return 0;
  ReleaseCurrentRow(table);
  return 0;
}

int Watch(PtfTable& table) {
  SetFlag(table, EngineFlag::kWatchRequested);
  return 0;
}

int Nomemo(PtfTable& table) {
  SetFlag(table, EngineFlag::kNomemoRequested);
  return 0;
}

int Lock(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  if (Protocol(table).LockId(*table.file, table.lock_trace, table.lock_id()) !=
      0) {
    return kErrFileAlreadyLocked;
  }
  return 0;
}

int Unlock(PtfTable& table) {
  if (!table.file_open()) return kErrFileNotOpen;
  Protocol(table).UnlockId(*table.file, table.lock_id());
  return 0;
}

// --- Write-back
// -------------------------------------------------------------------

int Stream(PtfTable&) { return 0; }

int Flush(PtfTable& table) {
  if (!table.file_open()) return 0;
  return WriteBackNow(table);
}

int InView(PtfTable& table, bool streaming) {
  if (!streaming) table.view_mark = true;
  return 0;
}

int EndView(PtfTable& table) {
  if (!table.view_mark) return 0;
  table.view_mark = false;
  return Flush(table);
}

int AfterOperation(PtfTable& table, fileaccess::DriverOp op, bool streaming,
                   bool build_running) {
  if (!table.file_open()) return 0;
  int result = 0;
  if (MayDefer(table, streaming, build_running)) {
    ++table.deferred_writes;
  } else {
    result = WriteBackNow(table);
  }
  if (ClearsBlobMarks(op)) {
    for (PtfMemo& memo : table.memos) memo.blob_touched = false;
  }
  return result;
}

}  // namespace ptf
