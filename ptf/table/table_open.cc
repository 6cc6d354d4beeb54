#include "ptf/table/table_open.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fileaccess/error_texts.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/os_file.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_definition.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

enum class OpenKind { kOpen, kCreate, kReplace };

// Whether the declaration gives a record (buffer and length) or a memo; a
// table without either takes its layout from the stored definition.
bool DeclaresLayout(const PtfTable& table) {
  if (table.descriptor == nullptr) return false;
  const fileaccess::FileDescriptor& d = *table.descriptor;
  return (d.record_buffer != nullptr && d.record_length > 0) ||
         d.memo_count > 0;
}

// After a load the stored record may be longer than the declaration's
// buffer (often there is none): rows are then read into a buffer of the
// table's own.
void UseOwnRecordBufferIfNeeded(PtfTable* table) {
  const fileaccess::FileDescriptor* d = table->descriptor;
  if (d != nullptr && d->record_buffer != nullptr &&
      d->record_length >= table->record_length) {
    return;
  }
  table->own_record.assign(table->record_length, 0);
  table->record_buffer = table->own_record.data();
}

// The row images, the record sets and status cursors of the keys, the chunk
// cursors of the memos.
void SetUpKeysAndMemos(PtfTable* table) {
  PtfFile* file = table->file;
  table->saved_copy.assign(table->record_length, 0);
  table->stored_image.assign(table->record_length, 0);
  for (size_t k = 0; k < table->keys.size(); ++k) {
    PtfKey& key = table->keys[k];
    key.owner = table;
    if (key.is_dynamic()) {
      key.private_records = table->engine->NewPrivateRecordSet();
      key.records = key.private_records.get();
    } else {
      key.private_records.reset();
      key.records = file;
    }
    key.status_cursor = std::make_unique<PtfCursor>(file);
    key.key_number = static_cast<uint8_t>(k);
  }
  for (PtfMemo& memo : table->memos) {
    memo.owner = table;
    memo.chunk_cursor = std::make_unique<PtfCursor>(file);
    memo.blob.clear();
    memo.blob_touched = false;
    memo.watch_copy.clear();
  }
}

// Puts each status cursor on its index status record; with `insert`, fresh
// records (both counts 0) are inserted first.
void PlaceStatusCursors(PtfTable* table, bool insert) {
  const StoredNumber& n = table->table_number;
  if (insert) {
    CursorSet(*table->row_status_cursor,
              MakeStatusRecord(n, RecordKind::kRowsIndex), true);
  } else {
    CursorSet(*table->row_status_cursor,
              MakeStatusProbe(n, RecordKind::kRowsIndex), false);
  }
  for (PtfKey& key : table->keys) {
    if (insert) {
      CursorSet(*key.status_cursor, MakeStatusRecord(n, key.key_number), true);
    } else {
      CursorSet(*key.status_cursor, MakeStatusProbe(n, key.key_number), false);
    }
  }
}

// The character-set record at create: a snapshot of the engine's current
// tables and the table's OEM attribute.
void InsertCharsetRecord(PtfTable* table) {
  table->charset =
      std::make_unique<CharsetTables>(table->engine->current_charset);
  std::vector<uint8_t> data(kCharsetDataSize);
  data[kCharsetFlagOffset] = table->is_oem() ? kCharsetOemFlag : 0;
  std::copy(table->charset->bytes.begin(), table->charset->bytes.end(),
            data.begin() + kCharsetTablesOffset);
  const RecordPtr probe = MakeCharsetProbe(table->table_number);
  InsertRecord(*table->file, MakeRecord(probe->key(), data));
}

// The character-set record at open: its tables and OEM flag become the
// table's; with `replace` it is deleted. Without one the table stays on the
// engine's current tables.
void ReadCharsetRecord(PtfTable* table, bool replace) {
  const RecordPtr probe = MakeCharsetProbe(table->table_number);
  RecordNode* found = FindExact(*table->file, *probe);
  if (found == nullptr) return;
  const auto data = found->data();
  if (data.size() < kCharsetDataSize) RaiseFail(fail::kTableRecordShort);
  auto charset = std::make_unique<CharsetTables>();
  std::copy_n(data.begin() + kCharsetTablesOffset, CharsetTables::kSize,
              charset->bytes.begin());
  table->charset = std::move(charset);
  if (data[kCharsetFlagOffset] == kCharsetOemFlag) {
    table->attributes |= TableAttr::kOem;
  } else {
    table->attributes &= static_cast<uint8_t>(~TableAttr::kOem);
  }
  if (replace) DeleteRecord(*table->file, found);
}

int Sequence(PtfTable* table, uint32_t mode, OpenKind kind) {
  const bool create = kind == OpenKind::kCreate;
  const bool replace = kind != OpenKind::kOpen;
  if (table->is_open()) return fileaccess::kErrFileAlreadyOpen;
  if (!create && (mode & open_mode::kAccessMask) == open_mode::kAccessWrite) {
    return fileaccess::kErrAccessDenied;
  }
  std::string physical;
  std::string table_name;
  if (const int r =
          SplitName(*table->engine, table->name, &physical, &table_name);
      r != 0) {
    return r;
  }
  table->physical_name = physical;
  table->table_name = table_name;

  // The physical file, through the shared list.
  PtfEngine& engine = *table->engine;
  table->state_flags |= EngineFlag::kOpen;
  OpenFileList& list = engine.FilesFor(*table);
  OpenFileEntry* entry = nullptr;
  const int opened =
      list.Acquire(&engine, physical, create ? kCreateTableMode : mode,
                   table->owner, &entry);
  table->file_list = &list;
  table->file_entry = entry;
  table->file = entry->file.get();
  if (opened != 0) return opened;
  PtfFile& file = *table->file;
  if (replace) engine.protocol().BeginWrite(file);

  table->row_status_cursor = std::make_unique<PtfCursor>(&file);
  table->row_insert_cursor = std::make_unique<PtfCursor>(&file);

  if (create) {
    SetUpKeysAndMemos(table);
    table->table_number = CreateTableEntry(file, table_name);
    WriteDefinition(*table);
    PlaceStatusCursors(table, /*insert=*/true);
  } else {
    const std::optional<StoredNumber> found = FindTable(file, table_name);
    if (!found) return fileaccess::kErrFileNotFound;
    table->table_number = *found;
    if (DeclaresLayout(*table)) {
      if (const int r = CompareDefinition(*table); r != 0) return r;
    } else {
      LoadDefinition(*table);
      UseOwnRecordBufferIfNeeded(table);
    }
    SetUpKeysAndMemos(table);
    PlaceStatusCursors(table, /*insert=*/false);
    // Only a table found and accepted loses its name record, so that a
    // refused REMOVE or RENAME leaves the table as it was.
    if (replace) {
      const RecordPtr probe = MakeNameProbe(table_name);
      if (RecordNode* name_record = FindExact(file, *probe)) {
        DeleteRecord(file, name_record);
      }
    }
  }

  table->full_name = FullTableName(physical, table_name);
  table->name = table->full_name;

  if (create) {
    InsertCharsetRecord(table);
  } else {
    ReadCharsetRecord(table, replace);
  }
  return 0;
}

}  // namespace

int OpenTable(PtfTable* table, uint32_t mode) {
  return Sequence(table, mode, OpenKind::kOpen);
}

int CreateTable(PtfTable* table) {
  return Sequence(table, kCreateTableMode, OpenKind::kCreate);
}

int OpenTableReplacing(PtfTable* table, uint32_t mode) {
  return Sequence(table, mode, OpenKind::kReplace);
}

int CloseTable(PtfTable* table) {
  if (!table->is_open()) return 0;
  table->position_probe.reset();
  table->position_key = nullptr;
  table->position_mode = PositionMode::kRecordOrder;
  table->current_record = {};
  table->saved_copy = {};
  table->stored_image = {};
  table->position_buffer = {};

  int result = 0;
  std::exception_ptr failure;
  PtfFile* file = table->file;
  CommitProtocol& protocol = table->engine->protocol();
  // A file whose open failed has nothing to write and no handle to check.
  if (file != nullptr && file->open_ok()) {
    try {
      if (table->damage_code != 0) {
        protocol.UnlockAll(*file, table->lock_id());
      } else {
        result = protocol.Commit(*file);
        protocol.TruncateAtClose(*file);
      }
    } catch (const PtfFail&) {
      failure = std::current_exception();
    }
  }

  table->row_status_cursor.reset();
  table->row_insert_cursor.reset();
  for (PtfKey& key : table->keys) {
    key.status_cursor.reset();
    key.records = nullptr;
    if (key.is_dynamic()) {
      key.private_records.reset();
      key.components.clear();
    }
  }
  for (PtfMemo& memo : table->memos) {
    memo.chunk_cursor.reset();
    memo.blob.clear();
    memo.blob_touched = false;
    memo.watch_copy.clear();
  }
  table->charset.reset();

  if (table->file_entry != nullptr && table->file_list != nullptr) {
    try {
      const int released = table->file_list->Release(table->file_entry);
      if (result == 0) result = released;
    } catch (const PtfFail&) {
      if (!failure) failure = std::current_exception();
    }
  }
  table->file = nullptr;
  table->file_entry = nullptr;
  table->file_list = nullptr;
  table->table_number = {};
  table->state_flags &= EngineFlag::kFullBuild;
  if (failure) std::rethrow_exception(failure);
  return result;
}

void MarkDamaged(PtfTable& table, int32_t code) noexcept {
  table.damage_code = code;
  try {
    CloseTable(&table);
  } catch (...) {
    // Closed all the same; the first failure is the one reported.
  }
}

int RemoveTable(PtfTable* table, uint32_t mode) {
  bool others = false;
  try {
    const int opened = OpenTableReplacing(table, mode);
    if (opened != 0) {
      CloseTable(table);
      return opened;
    }
    DeleteTableRecords(*table->file, table->table_number);
    others = NextTableName(*table->file, "").has_value();
  } catch (const PtfFail& failure) {
    // The table is closed in every case; a damaged one without writing.
    MarkDamaged(*table, failure.code());
    throw;
  }
  const std::string physical = table->physical_name;
  const int closed = CloseTable(table);
  if (closed != 0) return closed;
  if (!others) {
    // Another handle (another process) may still hold the file; the table
    // is gone all the same, and an empty file remains.
    table->engine->fs()->Delete(physical);
  }
  return 0;
}

int EndTableAccess(PtfTable& table) {
  if (table.file == nullptr || !table.file->open_ok()) return 0;
  CommitProtocol& protocol = table.engine->protocol();
  const int committed = protocol.Commit(*table.file);
  const int ended = protocol.EndWrite(*table.file);
  return committed != 0 ? committed : ended;
}

}  // namespace ptf
