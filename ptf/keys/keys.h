// Key values and index trees of PTF tables.
//
// A key of a table is stored as index entry records in the key's record set
// (the table's PtfFile, or the private in-memory set of a dynamic index),
// one entry per row (none for a row that is blank for an OPT key). Key
// values are encoded so that a plain unsigned byte comparison orders them
// as the key declares: by component, signs, descending components, case
// folding, expansions and the collation weights all folded into the bytes.
//
// Index entry of key k of table t:
//   key  = table prefix (4), k (1), key value (key size bytes)
//          [, record number (4, big-endian) for a key with DUP]
//   data = record number (4, big-endian) for a key without DUP; else empty
// In both cases the record number is the last four bytes of the record.
//
// Index status record of key k (prefix, 0xF6, k; data: entry count and
// rebuild mark, 32-bit little-endian each): the entry count is the number
// of entries; the rebuild mark is 0 when the key holds an entry for every
// row that needs one, else the lowest record number from which rows may be
// missing. For a dynamic index the status record lives in its private
// record set, and PtfKey::status_cursor is a cursor of that set.
//
// Everything here runs inside an operation of the driver frame: a damaged
// record is a PtfFail (ptf/store/fail_codes.h) that lands in the frame.
// Functions that change records need the key's record set in write mode
// (BeginWrite of the table's file; a private record set always is).
#ifndef PTF_KEYS_KEYS_H_
#define PTF_KEYS_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ptf/table/ptf_table.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_node.h"

namespace ptf {

// --- Entry layout
// ------------------------------------------------------------------
// Table prefix and key number: the bytes before the key value.
inline constexpr size_t kEntryValueOffset = 5;
inline constexpr size_t kEntryKeyNumberOffset = 4;
// The record number that ends every entry (and every probe).
inline constexpr size_t kEntryNumberSize = 4;

// The key's size: the sum of its components' field sizes (PtfKey::Size).
// The length of an entry's key: 5 + key size (+4 with DUP).
size_t EntryKeyLength(const PtfKey& key);

// --- Encoding
// ----------------------------------------------------------------------
// Writes the key value of `row` (a row image of at least the table's
// record length, as held in the record buffer: text in ANSI) to `out`,
// which must hold key.Size() bytes. Each component is encoded from its
// field's bytes by the field type, text goes through NOCASE folding,
// expansion and collation with the table's character-set tables (OEM
// tables convert to OEM first and use the OEM weights), and descending
// components are inverted. A component whose field lies outside the row
// fails with fail::kKeyFieldOutsideRow.
void EncodeKey(const PtfTable& table, const PtfKey& key,
               std::span<const uint8_t> row, uint8_t* out);

// EncodeKey into a new vector of key.Size() bytes.
std::vector<uint8_t> EncodeKey(const PtfTable& table, const PtfKey& key,
                               std::span<const uint8_t> row);

// True when the key has the OPT attribute and every component of `row` is
// blank: STRING and GROUP all spaces, CSTRING and PSTRING a first byte of
// 0, any other type all bytes 0. Judged on the row as stored in the record
// buffer, before any encoding.
bool IsBlankForOpt(const PtfTable& table, const PtfKey& key,
                   std::span<const uint8_t> row);

// --- Probes and entries
// ------------------------------------------------------------
// A record shaped like an index entry of `key`: key length 5 + key size
// (+4 with DUP), total length 5 + key size + 4; the key value is encoded
// from `row`, or all zero when `row` is empty. The record number part (the
// last four bytes) is zero: the caller sets it (SetEntryNumber).
RecordPtr MakeKeyProbe(const PtfTable& table, const PtfKey& key,
                       std::span<const uint8_t> row);

// An entry of `key` from an encoded key value (key.Size() bytes) and a
// record number, as MakeKeyProbe shapes it (REGET by key position).
RecordPtr MakeEntryFromValue(const PtfTable& table, const PtfKey& key,
                             std::span<const uint8_t> value,
                             const StoredNumber& record);

// The record number part of an entry or probe: its last four bytes.
// Fails with fail::kIndexEntryShort for a record of fewer than 4 bytes.
StoredNumber EntryNumberOf(const RecordNode& entry);
void SetEntryNumber(RecordNode* entry, const StoredNumber& record);

// The key value of an entry of `key` (key.Size() bytes after the prefix).
// Fails with fail::kIndexEntryShort when the entry's key is shorter than
// EntryKeyLength(key).
std::span<const uint8_t> EntryValueOf(const PtfKey& key,
                                      const RecordNode& entry);

// Whether `record` is an index entry of `key` (the table's prefix and the
// key number as kind byte).
bool IsEntryOf(const PtfTable& table, const PtfKey& key,
               const RecordNode* record);

// --- Index status
// ------------------------------------------------------------------
struct IndexStatus {
  uint32_t entry_count = 0;
  uint32_t rebuild_mark = 0;  // a record number value; 0: complete
};

// The status record under `cursor` (located again when detached); both
// counts 0 when the record is missing.
IndexStatus ReadIndexStatus(PtfCursor& cursor);

// Stores `status` in the record under `cursor`, in place. Returns false,
// changing nothing, when the record is missing. Write mode.
bool WriteIndexStatus(PtfCursor& cursor, const IndexStatus& status);

// The status of `key` (ReadIndexStatus of its status cursor).
IndexStatus ReadKeyStatus(const PtfKey& key);

// Stores the status of `key`; a missing status record is made anew first,
// so that the counts written are kept. Write mode.
void WriteKeyStatus(PtfKey& key, const IndexStatus& status);

// Adds `delta` to the key's entry count (never below 0). Nothing for 0.
void AddKeyEntryCount(PtfKey& key, int64_t delta);

// Lowers the key's rebuild mark to `record` (value of a record number):
// the mark becomes `record` when it was 0 or larger.
void LowerRebuildMark(PtfKey& key, uint32_t record);

// --- Keeping keys up to date (ADD, APPEND, PUT, DELETE)
// --------------------------------------------
// For keys 0 to key_count - 1 of the table, in order: makes the entry of
// `new_row` (when given and not blank for OPT) and removes the entry of
// `old_row` (when given and not blank for OPT), both for record number
// `record`. ADD passes new_row only, DELETE old_row only, PUT both. A
// dynamic index is skipped. A key whose value did not change is left
// alone. An INDEX, and every key when `append` is set, is not maintained:
// its rebuild mark is lowered to the record number instead (nothing when
// the mark is already at or below it). A key without DUP that already
// holds the new value refuses it: the keys changed before it are restored
// and the result is 40 "Creates Duplicate Key" (nothing of this row is
// left changed). Entry counts follow every insert and delete. Returns 0 or
// 40. Write mode.
int UpdateKeys(PtfTable& table, std::span<const uint8_t> new_row,
               std::span<const uint8_t> old_row, const StoredNumber& record,
               bool append, size_t key_count);

// UpdateKeys over all keys of the table.
inline int UpdateKeys(PtfTable& table, std::span<const uint8_t> new_row,
                      std::span<const uint8_t> old_row,
                      const StoredNumber& record, bool append) {
  return UpdateKeys(table, new_row, old_row, record, append, table.keys.size());
}

// DUPLICATE: true when the value of `key` in the record buffer is held by
// another row. A key with DUP, or a buffer blank for OPT, never has a
// duplicate. With `current_row` set, an entry of the current row
// (table.current_record) does not count.
bool HasDuplicate(PtfTable& table, const PtfKey& key, bool current_row);

// --- Row text conversion
// ------------------------------------------------------------------
// OEM tables store their text in the OEM code page. Converts the text
// fields of `row` in place (only for a table with the OEM attribute; a
// table without it is left alone): every STRING, CSTRING and PSTRING field
// that is not over another, STRING over its whole size, CSTRING up to its
// terminator (at most its size), PSTRING over its length byte's count
// (at most its size - 1) after that byte. Fields outside the row are
// skipped.
enum class RowText { kToOem, kFromOem };
void ConvertRowText(const PtfTable& table, std::span<uint8_t> row,
                    RowText direction);

// --- Build hooks
// ------------------------------------------------------------------
// Judges the rows of a build with a filter. The runtime's expression
// evaluator compiles a filter expression into one of these; the engine
// needs only the answer per row.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  // True to keep the row now in the table's record buffer.
  virtual bool Accept(const PtfTable& table) = 0;
  // Whether Accept may read records of the table's files (code of the
  // runtime may do anything), so that a build must find its place among
  // the rows again after each row judged. A filter that reads only the
  // record buffer says false and spares the build that search.
  virtual bool ReadsRecords() const { return true; }
};

// The runtime service that compiles filter expressions.
class FilterEvaluator {
 public:
  virtual ~FilterEvaluator() = default;
  // A filter for `expression` over `table`'s record buffer; null with
  // *error set when the expression cannot be compiled.
  virtual std::unique_ptr<RowFilter> Compile(const PtfTable& table,
                                             std::string_view expression,
                                             int* error) = 0;
};

// The evaluator used when the runtime provides none: every expression
// compiles into a filter that keeps every row.
class NullFilterEvaluator final : public FilterEvaluator {
 public:
  std::unique_ptr<RowFilter> Compile(const PtfTable& table,
                                     std::string_view expression,
                                     int* error) override;
};

// The progress reports of a build run with progress events (the deferred
// build of the driver frame). The frame implements it: it stores the
// percentage as the table's progress value and lets the runtime dispatch
// its window messages (releasing the DriverLock around the notification).
class BuildProgress {
 public:
  virtual ~BuildProgress() = default;
  // The table's progress interval: the percentage step between reports,
  // 1 to 100.
  virtual uint32_t Interval() const = 0;
  // Reports `percent` (0 to 100). True when the user cancelled: the build
  // ends with 93 "BUILD Cancelled".
  virtual bool Report(uint32_t percent) = 0;
  // Called once when the whole build operation ends (the end notification).
  // True turns a successful build into 93.
  virtual bool End() = 0;
};

// What a BUILD operation is given besides the table.
struct BuildOptions {
  RowFilter* filter = nullptr;        // none: every row
  BuildProgress* progress = nullptr;  // none: no progress events
};

// The percentage reported while key `position` (1-based) of `key_count`
// keys is built: (position - 1) * 100 / key_count, plus, when key_count
// is at most 100, 100 * rows_done / (rows_expected * key_count) (nothing
// when rows_expected is 0). At most 100.
uint32_t BuildPercent(uint32_t position, uint32_t key_count, uint64_t rows_done,
                      uint64_t rows_expected);

// --- BUILD
// ------------------------------------------------------------------------
// Builds one key of an open table in write mode: from its start number
// (1 for a dynamic index or with FULLBUILD, else the rebuild mark; 0 means
// complete) it deletes the entries of rows from there on (INDEX, FULLBUILD,
// dynamic), scans those rows, sorts their entries through the
// ExternalSorter and inserts them, keeping for a key without DUP the entry
// of the lowest record number of each value. Then it stores the entry
// count and (unless dynamic) the rebuild mark, and commits the key's
// record set. `position` (1-based) of `key_count` keys places the progress
// reports. Returns 0; 40 when duplicates were left out (the rebuild mark
// then names the first of them); 93 when the progress hook cancelled; 90
// "File System Error" when the sort's temporary file could not be written
// or read back, 8 "Insufficient Memory" when its runs are too many to
// merge; or the error of a commit. After any failure the key's entry count
// and rebuild mark are truthful: the entries this build added are taken
// out again, the mark names the start number and that is committed, so
// that a later BUILD completes the key. A dynamic index that fails is left
// empty. The sort's temporary file is always removed. A key without
// components builds nothing and returns 0.
int BuildKey(PtfTable& table, PtfKey& key, const BuildOptions& options,
             uint32_t position, uint32_t key_count);

// BUILD of one key as an operation: the table must be open for read and
// write (else 5 "Access Denied"; judged by the open mode of the table's
// file, which tables sharing the file widen); a table that is not open is
// opened with mode 0x22 for the build and closed after it. BeginWrite, BuildKey
// (as key 1 of 1), the progress hook's End; FULLBUILD is off afterwards.
int BuildKeyOperation(PtfTable& table, PtfKey& key,
                      const BuildOptions& options);

// BUILD of the whole table, and PACK (`pack`): access as for
// BuildKeyOperation; BeginWrite; with FULLBUILD the table's character-set
// record is replaced by a snapshot of the engine's current tables (which
// the table then uses); every key that is not an INDEX is built in
// declaration order (position i of n such keys), stopping at the first
// failure; PACK then truncates the file at its data end. FULLBUILD is off
// afterwards. Returns 0 or the first failure.
int BuildAllKeys(PtfTable& table, bool pack, const BuildOptions& options);

// Dynamic index components from `text`: a comma-separated list of items,
// each optional blanks, an optional sign ('+' ascending, the default, '-'
// descending) and a field's stored name (case-insensitive), ending at the
// comma or the end of the text. Returns 8 "Insufficient Memory" when there
// is no text at all; 76 "Invalid Index String" when an item names no
// field, names an array field, the components would exceed the largest
// key size, or `key` is not a dynamic index; 0 otherwise. An empty text
// leaves the old list. The new list replaces the old one only when the
// whole text is valid.
int SetDynamicComponents(PtfTable& table, PtfKey& key,
                         std::optional<std::string_view> text);

// BUILD of a dynamic index (BUILDdyn, BUILDdynfilter): SetDynamicComponents
// with `text`, then as BuildKeyOperation, with the private record set of
// the key made anew and given a new status record. Returns the first
// failure.
int BuildDynamicIndex(PtfTable& table, PtfKey& key,
                      std::optional<std::string_view> text,
                      const BuildOptions& options);

}  // namespace ptf

#endif  // PTF_KEYS_KEYS_H_
