// Test and benchmark helpers for keys: rows added, changed and deleted the
// way the record operations do it (rows, row count and key upkeep, without
// positions, locks or memos), and a reader of a key's entries.
#ifndef PTF_KEYS_TESTING_KEY_ROWS_H_
#define PTF_KEYS_TESTING_KEY_ROWS_H_

#include <cstdint>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "ptf/keys/keys.h"
#include "ptf/store/layout.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/tree/record_tree.h"

namespace ptf::testing {

// Attaches `table` to `descriptor` and creates the table in its file; the
// table stays open with everything committed. Returns 0 or the error.
inline int CreateOpenTable(PtfTable& table,
                           fileaccess::FileDescriptor* descriptor) {
  if (const int r = AttachTable(&table, descriptor); r != 0) return r;
  if (const int r = CreateTable(&table); r != 0) {
    CloseTable(&table);
    return r;
  }
  return EndTableAccess(table);
}

// ADD (APPEND with `append`) of `row` to an open table: a new record
// number, the keys, the row and the row count. The file is left in write
// mode with the changes pending. *number gets the record number. Returns 0
// or 40.
inline int AddRow(PtfTable& table, std::span<const uint8_t> row, bool append,
                  StoredNumber* number = nullptr) {
  PtfFile& file = *table.file;
  table.engine->protocol().BeginWrite(file);
  const StoredNumber n = IssueNumber(file);
  if (number != nullptr) *number = n;
  if (const int r = UpdateKeys(table, row, {}, n, append); r != 0) return r;
  std::vector<uint8_t> stored(row.begin(), row.end());
  ConvertRowText(table, stored, RowText::kToOem);
  const RecordPtr probe = MakeDataProbe(table.table_number, n);
  InsertRecord(file, MakeRecord(probe->key(), stored));
  IndexStatus rows = ReadIndexStatus(*table.row_status_cursor);
  ++rows.entry_count;
  WriteIndexStatus(*table.row_status_cursor, rows);
  return 0;
}

// The row image of record `number` (converted from OEM), or empty.
inline std::vector<uint8_t> ReadRow(PtfTable& table,
                                    const StoredNumber& number) {
  RecordNode* found = RowByNumber(*table.file, table.table_number, number);
  if (found == nullptr) return {};
  std::vector<uint8_t> row(found->data().begin(), found->data().end());
  ConvertRowText(table, row, RowText::kFromOem);
  return row;
}

// PUT of `row` as record `number`. Returns 0 or 40 (the row unchanged).
inline int PutRow(PtfTable& table, const StoredNumber& number,
                  std::span<const uint8_t> row) {
  PtfFile& file = *table.file;
  table.engine->protocol().BeginWrite(file);
  const std::vector<uint8_t> old = ReadRow(table, number);
  if (const int r = UpdateKeys(table, row, old, number, false); r != 0) {
    return r;
  }
  const RecordPtr probe = MakeDataProbe(table.table_number, number);
  DeleteKey(file, probe->key());
  std::vector<uint8_t> stored(row.begin(), row.end());
  ConvertRowText(table, stored, RowText::kToOem);
  InsertRecord(file, MakeRecord(probe->key(), stored));
  return 0;
}

// DELETE of record `number`.
inline void DeleteRow(PtfTable& table, const StoredNumber& number) {
  PtfFile& file = *table.file;
  table.engine->protocol().BeginWrite(file);
  const std::vector<uint8_t> old = ReadRow(table, number);
  const RecordPtr probe = MakeDataProbe(table.table_number, number);
  DeleteKey(file, probe->key());
  UpdateKeys(table, {}, old, number, false);
  IndexStatus rows = ReadIndexStatus(*table.row_status_cursor);
  --rows.entry_count;
  WriteIndexStatus(*table.row_status_cursor, rows);
}

// One index entry: its key value and record number.
struct Entry {
  std::vector<uint8_t> value;
  uint32_t record = 0;
  bool operator==(const Entry&) const = default;
  auto operator<=>(const Entry&) const = default;
};

// Test output of an entry: its value in hex, then its record number.
inline void PrintTo(const Entry& e, std::ostream* os) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (uint8_t b : e.value) *os << kHex[b >> 4] << kHex[b & 0xF];
  *os << "#" << e.record;
}

// Every entry of `key`, in key order.
inline std::vector<Entry> Entries(PtfTable& table, const PtfKey& key) {
  std::vector<Entry> out;
  PtfFile& set = *key.records;
  const RecordPtr probe = MakeKindProbe(table.table_number, key.key_number);
  for (RecordNode* node = FindNext(set, *probe); IsEntryOf(table, key, node);
       node = FindNext(set, *node)) {
    const auto value = EntryValueOf(key, *node);
    out.push_back(Entry{std::vector<uint8_t>(value.begin(), value.end()),
                        NumberValue(EntryNumberOf(*node))});
  }
  return out;
}

}  // namespace ptf::testing

#endif  // PTF_KEYS_TESTING_KEY_ROWS_H_
