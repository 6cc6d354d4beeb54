/*
 * Builds and reads the keys of a table's records in the file's record tree, and keeps the table
 * directory on top of them. Every per-table key starts with the four-byte big-endian table number
 * and then a kind byte, so one table's records sit together in key order. The row walks and the
 * prefix deletion rely on that order. The probe builders make data-less keys for FindNext,
 * FindPrevious and FindExact to search from, and the walks then check that what they found still
 * belongs to the table. Declared names are split into a completed physical path and an upper-cased
 * table name, and name records map each table name to a number issued by IssueNumber.
 */
#include "ptf/table/table_directory.h"

#include <algorithm>
#include <filesystem>

#include "fileaccess/error_texts.h"
#include "platform/directory.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

// The high byte a table number must stay below.
constexpr uint8_t kTableNumberHighLimit = RecordKind::kTableName;

// Returns a zero-filled key of `size` bytes whose first four bytes are the table number; `size`
// must be at least 4. Bytes the caller leaves unset stay 0, the lowest value, so a short probe
// sorts before every longer key that shares its bytes.
std::vector<uint8_t> PrefixKey(const StoredNumber& table, size_t size) {
  std::vector<uint8_t> key(size, 0);
  std::copy(table.begin(), table.end(), key.begin());
  return key;
}

// True when `key` starts with all of `prefix`; an empty prefix matches every key.
bool HasPrefix(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  return key.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), key.begin());
}

// The row accepted by the walks: a record of the table's rows.
RecordNode* AcceptRow(RecordNode* found, const StoredNumber& table) {
  // A search from a probe can run off the table's rows into another kind or another table, for
  // instance past the last row onto the status record (kind 0xF6). Such a result becomes null, so
  // the walk ends there.
  return IsTableRecord(found, table, RecordKind::kData) ? found : nullptr;
}

}  // namespace

// --- Numbers
// ----------------------------------------------------------------------

uint32_t NumberValue(const StoredNumber& n) { return LoadBe32(n.data()); }

// The value is stored big-endian, so key byte order matches numeric order: 300 is 00 00 01 2C and
// sorts after 20, which is 00 00 00 14.
StoredNumber StoredNumberOf(uint32_t value) {
  StoredNumber n;
  StoreBe32(n.data(), value);
  return n;
}

bool IsValidTableNumber(const StoredNumber& n) {
  // The high byte must stay below the name-record marker. 0xFE000001 is refused because its keys
  // would begin with the same byte as the name keys, and 0 is refused too.
  return NumberValue(n) != 0 && n[0] < kTableNumberHighLimit;
}

// --- Probes
// -----------------------------------------------------------------------

RecordPtr MakeNameProbe(std::string_view table_name) {
  // The name goes into the key byte for byte, with no case folding, so "lines" and "LINES" are
  // different keys.
  std::vector<uint8_t> key;
  key.reserve(1 + table_name.size());
  key.push_back(RecordKind::kTableName);
  key.insert(key.end(), table_name.begin(), table_name.end());
  const std::vector<uint8_t> data(kNameDataSize, 0);
  return MakeRecord(key, data);
}

RecordPtr MakeDataProbe(const StoredNumber& table, const StoredNumber& record) {
  std::vector<uint8_t> key = PrefixKey(table, kRowKeySize);
  key[kKindOffset] = RecordKind::kData;
  // With the record number in big-endian bytes, a table's row keys sort by record number.
  std::copy(record.begin(), record.end(), key.begin() + kRecordNumberOffset);
  return MakeRecord(key);
}

RecordPtr MakeKindProbe(const StoredNumber& table, uint8_t kind) {
  std::vector<uint8_t> key = PrefixKey(table, kKindProbeSize);
  key[kKindOffset] = kind;
  return MakeRecord(key);
}

RecordPtr MakeMemoChunkProbe(const StoredNumber& table,
                             const StoredNumber& record, uint8_t memo,
                             uint16_t sequence) {
  std::vector<uint8_t> key = PrefixKey(table, kMemoChunkKeySize);
  key[kKindOffset] = RecordKind::kMemoChunk;
  std::copy(record.begin(), record.end(), key.begin() + kRecordNumberOffset);
  key[kMemoNumberOffset] = memo;
  // The sequence is big-endian, so a memo's chunks sort in sequence order: 258 becomes 01 02 and
  // follows 255, which is 00 FF.
  key[kMemoSequenceOffset] = static_cast<uint8_t>(sequence >> 8);
  key[kMemoSequenceOffset + 1] = static_cast<uint8_t>(sequence);
  return MakeRecord(key);
}

RecordPtr MakeStatusProbe(const StoredNumber& table, uint8_t index) {
  std::vector<uint8_t> key = PrefixKey(table, kStatusKeySize);
  key[kKindOffset] = RecordKind::kIndexStatus;
  key[kStatusIndexOffset] = index;
  return MakeRecord(key);
}

RecordPtr MakeChunkProbe(const StoredNumber& table, uint16_t chunk) {
  std::vector<uint8_t> key = PrefixKey(table, kChunkKeySize);
  key[kKindOffset] = RecordKind::kDefinitionChunk;
  // The chunk number is little-endian, so key order follows it only below 256. Chunk 1 is 01 00
  // and chunk 256 is 00 01, which sorts first.
  StoreLe16(key.data() + kChunkNumberOffset, chunk);
  return MakeRecord(key);
}

RecordPtr MakeCharsetProbe(const StoredNumber& table) {
  std::vector<uint8_t> key = PrefixKey(table, kCharsetKeySize);
  key[kKindOffset] = RecordKind::kCharset;
  // The fixed tail byte gives the table's character-set record a single exact key.
  key[kKindOffset + 1] = kCharsetKeyTail;
  return MakeRecord(key);
}

RecordPtr MakeStatusRecord(const StoredNumber& table, uint8_t index) {
  RecordPtr probe = MakeStatusProbe(table, index);
  const std::vector<uint8_t> data(kStatusDataSize, 0);
  // Reuses the status probe's key and adds 8 zero data bytes, so both the entry count and the
  // rebuild mark start at 0.
  return MakeRecord(probe->key(), data);
}

bool IsTableRecord(const RecordNode* record, const StoredNumber& table,
                   uint8_t kind) {
  // Keys shorter than the prefix plus the kind byte are rejected before any byte is read. Only the
  // four table bytes and the kind byte are compared. Index entries hold their key number (0..239)
  // in the kind position, so they never match a kind of 0xF3 or above.
  if (record == nullptr || record->key_length < kKindProbeSize) return false;
  const auto key = record->key();
  return std::equal(table.begin(), table.end(), key.begin()) &&
         key[kKindOffset] == kind;
}

StoredNumber RowNumberOf(const RecordNode& row) {
  // Any key length other than 9 fails, longer keys included.
  if (row.key_length != kRowKeySize) RaiseFail(fail::kTableRecordShort);
  StoredNumber n;
  std::copy_n(row.key().begin() + kRecordNumberOffset, n.size(), n.begin());
  return n;
}

// --- Rows
// -------------------------------------------------------------------------

RecordNode* FirstRow(PtfFile& file, const StoredNumber& table) {
  // The 5-byte probe (prefix, 0xF3) is shorter than any row key of the table, so its successor is
  // the first row when the table has one.
  const RecordPtr probe = MakeKindProbe(table, RecordKind::kData);
  return AcceptRow(FindNext(file, *probe), table);
}

RecordNode* LastRow(PtfFile& file, const StoredNumber& table) {
  // Kind 0xF4 is one above the row kind, so its predecessor is the table's last row if one exists.
  // Otherwise it is an earlier record, which AcceptRow rejects.
  const RecordPtr probe = MakeKindProbe(table, RecordKind::kData + 1);
  return AcceptRow(FindPrevious(file, *probe), table);
}

RecordNode* NextRow(PtfFile& file, const StoredNumber& table,
                    const StoredNumber& record) {
  const RecordPtr probe = MakeDataProbe(table, record);
  // The search starts from the number's own key and takes the following key, so it works whether
  // or not that row still exists. From 8 among rows 5, 7 and 20 it returns 20.
  return AcceptRow(FindNext(file, *probe), table);
}

RecordNode* PreviousRow(PtfFile& file, const StoredNumber& table,
                        const StoredNumber& record) {
  const RecordPtr probe = MakeDataProbe(table, record);
  return AcceptRow(FindPrevious(file, *probe), table);
}

RecordNode* RowByNumber(PtfFile& file, const StoredNumber& table,
                        const StoredNumber& record) {
  const RecordPtr probe = MakeDataProbe(table, record);
  // There is no AcceptRow filter here, because an exact match already carries both the table and
  // the row kind.
  return FindExact(file, *probe);
}

// --- Name splitting
// ---------------------------------------------------------------

namespace {

// `name` as a full path: behind the data path or the current directory when
// relative, with "." and ".." and repeated '/' resolved, written with '/'
// between its parts on every system.
std::string AbsolutePath(PtfEngine& engine, std::string_view name) {
  std::string full;
  if (platform::IsAbsolutePath(name)) {
    full = std::string(name);
  } else {
    // A relative data path is itself placed behind the current directory. Data path "d" with
    // current directory "/work/cur" gives "/work/cur/d/name", and an empty data path gives
    // "/work/cur/name".
    std::string base = engine.data_path;
    if (!platform::IsAbsolutePath(base)) {
      const std::string cwd = engine.names().CurrentDirectory();
      base = base.empty() ? cwd : cwd + "/" + base;
    }
    full = base + "/" + std::string(name);
  }
  // The normalization is lexical only and never touches the file system, so links are not
  // followed. It can leave a trailing '/': "/data/x/.." becomes "/data/".
  return std::filesystem::path(full).lexically_normal().generic_string();
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only a to z are changed; every other byte, including those above 0x7F, is kept.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

int SplitName(PtfEngine& engine, std::string_view declared,
              std::string* physical, std::string* table_name) {
  constexpr int kInvalid = fileaccess::kErrInvalidFilename;
  // A NUL inside the name is refused before any path work.
  if (declared.find('\0') != std::string_view::npos) return kInvalid;

  std::string_view path = declared;
  // Stays "UNNAMED" when no separator splits the name.
  std::string table(kUnnamedTable);
  size_t from = 0;
  while (true) {
    // Each pass finds the next separator at or after `from`. An occurrence judged to be part of a
    // directory name moves `from` past it.
    const size_t at = declared.find(kTableSeparator, from);
    if (at == std::string_view::npos) break;
    const size_t after = at + kTableSeparator.size();
    size_t component_end = declared.find('/', after);
    if (component_end == std::string_view::npos)
      component_end = declared.size();
    // Takes the name up to the end of the component holding the separator. For "/tmp/x/A\!B/F\!T"
    // and the first separator this is "/tmp/x/A\!B", an existing directory, so the search goes on
    // and the second separator splits off "T".
    const std::string_view candidate = declared.substr(0, component_end);
    // A separator at the very start is never probed, so "\!T" splits into an empty path, which is
    // refused below.
    if (at > 0 && engine.names().IsDirectory(AbsolutePath(engine, candidate))) {
      from = after;
      continue;
    }
    path = declared.substr(0, at);
    // Everything after the separator becomes the table name, later separators and '/' included:
    // "/data/a\!b\!c" gives the table "B\!C".
    table = UpperAscii(declared.substr(after));
    if (table.empty() || table.size() > kMaxTableName) return kInvalid;
    break;
  }

  // This check runs before completion, so a trailing '/' is refused even where normalization would
  // drop it.
  if (path.empty() || path.back() == '/') return kInvalid;
  std::string full = AbsolutePath(engine, path);
  // Checked again after normalization, which can leave a trailing '/' behind ".." components.
  if (full.empty() || full.back() == '/') return kInvalid;
  const size_t last_slash = full.rfind('/');
  const std::string_view last = std::string_view(full).substr(
      last_slash == std::string::npos ? 0 : last_slash + 1);
  if (last == "." || last == "..") return kInvalid;
  // Only the last component is checked: "/data/x.d/f" gets ".PTF", while "b.dat" keeps its name.
  if (last.find('.') == std::string_view::npos) full += kDefaultExtension;
  // The limit is checked after ".PTF" is added, so the added extension counts toward it.
  if (full.size() >= kMaxPhysicalName) return kInvalid;
  *physical = std::move(full);
  *table_name = std::move(table);
  // The outputs are written only on success; every refusal leaves them as they were.
  return 0;
}

std::string FullPath(PtfEngine& engine, std::string_view name) {
  // Completes the name the same way SplitName does, but splits nothing and adds no extension.
  return AbsolutePath(engine, name);
}

std::string FullTableName(std::string_view physical,
                          std::string_view table_name) {
  std::string full(physical);
  // Leaving out the default name lets a name without a separator round-trip. A table explicitly
  // named "UNNAMED" gets the same full name.
  if (table_name != kUnnamedTable) {
    full += kTableSeparator;
    full += table_name;
  }
  return full;
}

// --- Directory
// ---------------------------------------------------------------------

std::optional<StoredNumber> FindTable(PtfFile& file,
                                      std::string_view table_name) {
  const RecordPtr probe = MakeNameProbe(table_name);
  // This is an exact lookup: neither a shorter name nor a longer name with the same start matches.
  const RecordNode* found = FindExact(file, *probe);
  if (found == nullptr) return std::nullopt;
  const auto data = found->data();
  if (data.size() < kNameDataSize) RaiseFail(fail::kNameRecordBad);
  StoredNumber n;
  std::copy_n(data.begin(), n.size(), n.begin());
  // A number of 0, or one with a high byte of 0xFE or above, fails instead of being returned.
  if (!IsValidTableNumber(n)) RaiseFail(fail::kNameRecordBad);
  return n;
}

std::optional<std::string> NextTableName(PtfFile& file,
                                         std::string_view after) {
  const RecordPtr probe = MakeNameProbe(after);
  // An empty `after` gives the one-byte probe 0xFE, whose successor is the first name record.
  const RecordNode* next = FindNext(file, *probe);
  // Stops when the successor is missing or no longer a name record, which happens past the last
  // name.
  if (next == nullptr || next->key_length <= 1 ||
      next->key()[0] != RecordKind::kTableName) {
    return std::nullopt;
  }
  const auto key = next->key().subspan(1);
  return std::string(key.begin(), key.end());
}

std::vector<std::string> ListTableNames(PtfFile& file) {
  std::vector<std::string> names;
  std::string last;
  // Each step searches again from the previous name: one lookup per table, plus one more that ends
  // the walk.
  while (std::optional<std::string> next = NextTableName(file, last)) {
    last = *next;
    names.push_back(std::move(*next));
  }
  return names;
}

void DeletePrefixRecords(PtfFile& file, std::span<const uint8_t> prefix) {
  // The probe just above every key with the prefix: the prefix plus one,
  // carried from its last byte.
  std::vector<uint8_t> above(prefix.begin(), prefix.end());
  while (!above.empty() && above.back() == 0xFF) above.pop_back();
  if (above.empty()) return;  // no key is above an all-0xFF prefix
  // For example, prefix 00 00 01 FF drops the FF and becomes 00 00 02, which is above every key
  // starting with 00 00 01 FF.
  ++above.back();
  const RecordPtr probe = MakeRecord(above);
  // The probe's predecessor is the last record with the prefix when any exist. Otherwise it lies
  // in an earlier range, and nothing is deleted.
  const RecordNode* last = FindPrevious(file, *probe);
  if (last == nullptr || !HasPrefix(last->key(), prefix)) return;

  PtfCursor cursor(&file);
  // The key is copied because `last` is a page-cache node that a later page fetch can invalidate.
  CursorSet(cursor, CopyKey(*last), /*insert_first=*/false);
  while (true) {
    const RecordNode* current = CursorLocate(cursor);
    // The loop ends at the first located record without the prefix, or at none, so records below
    // the range are kept.
    if (current == nullptr || !HasPrefix(current->key(), prefix)) break;
    CursorDelete(cursor);
  }
}

void DeleteTableRecords(PtfFile& file, const StoredNumber& table) {
  // The 4-byte table number is the prefix of every per-table kind: rows, memo and definition
  // chunks, character set, status and index entries. It is not the prefix of the table's name
  // record, which starts with 0xFE.
  DeletePrefixRecords(file, table);
}

StoredNumber CreateTableEntry(PtfFile& file, std::string_view table_name) {
  const RecordPtr probe = MakeNameProbe(table_name);
  if (RecordNode* old = FindExact(file, *probe)) {
    const auto data = old->data();
    std::optional<StoredNumber> old_number;
    if (data.size() >= kNameDataSize) {
      StoredNumber n;
      // The number is copied out of `old` before DeleteRecord runs, while the node is still valid.
      std::copy_n(data.begin(), n.size(), n.begin());
      if (IsValidTableNumber(n)) old_number = n;
    }
    // A damaged old name record is replaced; only a number a table can have
    // names records to delete.
    DeleteRecord(file, old);
    // The old table's records are deleted only when the damaged-or-not record held a valid number.
    if (old_number) DeleteTableRecords(file, *old_number);
  }
  // A fresh number is issued in every case, so the old number is not reused here.
  const StoredNumber number = IssueNumber(file);
  // The name record keeps the probe's key and stores the four number bytes as its data.
  InsertRecord(file, MakeRecord(probe->key(), number));
  return number;
}

uint32_t StatusCount(PtfFile& file, const StoredNumber& table, uint8_t index) {
  const RecordPtr probe = MakeStatusProbe(table, index);
  const RecordNode* found = FindExact(file, *probe);
  // A missing status record reads as a count of 0.
  if (found == nullptr) return 0;
  // A status record that exists but has fewer than 8 data bytes fails instead.
  if (found->data().size() < kStatusDataSize) {
    RaiseFail(fail::kTableRecordShort);
  }
  return LoadLe32(found->data().data() + kStatusCountOffset);
}

uint32_t RowCount(PtfFile& file, const StoredNumber& table) {
  // The row count lives in the status record whose index byte equals the row kind.
  return StatusCount(file, table, RecordKind::kRowsIndex);
}

uint32_t KeyEntryCount(PtfFile& file, const StoredNumber& table,
                       uint8_t key_number) {
  // Key numbers 0..239 are used directly as status indexes, all below the rows' index.
  return StatusCount(file, table, key_number);
}

}  // namespace ptf
