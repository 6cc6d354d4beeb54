// The record layer of tables: the key layout of every record kind, the
// probes built from them, walking a table's rows, and the table directory
// (declared names split into a physical file and a table, table name
// records, numbering, deletion of a table's records, counts).
//
// Key layouts (the table prefix is the table number, 4 bytes big-endian):
//   table name       0xFE, name characters            data: table number
//   row              prefix, 0xF3, record number (4)  data: row image
//   memo chunk       prefix, 0xFC, record number (4), memo (1), sequence (2,
//                    big-endian)
//   definition chunk prefix, 0xFA, chunk number (2, little-endian)
//   character set    prefix, 0xFB, 0x01     data: OEM flag, CharsetTables
//   index status     prefix, 0xF6, index (1; 0xF3 for the rows)
//                    data: entry count (4, LE), rebuild mark (4, LE)
//   index entry      prefix, key number (0..239), key value [, record no.]
//
// Records returned by the searches here are nodes of the page cache, valid
// only until the next page fetch of the file (ptf/tree/record_tree.h); copy
// what must be kept. Every damaged record met is a PtfFail
// (ptf/store/fail_codes.h).
#ifndef PTF_TABLE_TABLE_DIRECTORY_H_
#define PTF_TABLE_TABLE_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ptf/store/ptf_file.h"
#include "ptf/table/ptf_table.h"
#include "ptf/tree/record_node.h"

namespace ptf {

// --- Key layouts
// ----------------------------------------------------------------
inline constexpr size_t kTablePrefixSize = 4;
inline constexpr size_t kKindOffset = 4;     // after the table prefix
inline constexpr size_t kKindProbeSize = 5;  // prefix, kind
inline constexpr size_t kRowKeySize = 9;     // prefix, 0xF3, record no.
inline constexpr size_t kRecordNumberOffset = 5;
inline constexpr size_t kStatusKeySize = 6;  // prefix, 0xF6, index
inline constexpr size_t kStatusIndexOffset = 5;
inline constexpr size_t kStatusDataSize = 8;  // entry count, rebuild mark
inline constexpr size_t kStatusCountOffset = 0;
inline constexpr size_t kStatusRebuildOffset = 4;
// Memo chunk: prefix, 0xFC, record number, memo number (1), chunk sequence
// (2, big-endian).
inline constexpr size_t kMemoChunkKeySize = 12;
inline constexpr size_t kMemoNumberOffset = 9;
inline constexpr size_t kMemoSequenceOffset = 10;
inline constexpr size_t kChunkKeySize = 7;  // prefix, 0xFA, chunk (LE)
inline constexpr size_t kChunkNumberOffset = 5;
inline constexpr size_t kDefinitionChunkSize = 512;
inline constexpr size_t kMaxDefinitionChunks = 65536;
inline constexpr size_t kCharsetKeySize = 6;  // prefix, 0xFB, 0x01
inline constexpr uint8_t kCharsetKeyTail = 0x01;
inline constexpr size_t kCharsetFlagOffset = 0;  // in the data
inline constexpr size_t kCharsetTablesOffset = 1;
inline constexpr size_t kCharsetDataSize = 1 + CharsetTables::kSize;
inline constexpr uint8_t kCharsetOemFlag = 1;
inline constexpr size_t kNameDataSize = 4;  // the table number

// --- Names
// ----------------------------------------------------------------------- The
// two characters that separate the physical name from the table name.
inline constexpr std::string_view kTableSeparator = "\\!";
// The table name used when a declared name holds no separator.
inline constexpr std::string_view kUnnamedTable = "UNNAMED";
// The extension added to a physical name whose last component has none.
inline constexpr std::string_view kDefaultExtension = ".PTF";
// A completed physical name this long or longer is refused: the platform's
// limit of a full path name, so that any file the platform can open can be
// named (the 256-character name fields of a declaration hold relative
// names that complete to longer ones).
inline constexpr size_t kMaxPhysicalName = platform::kMaxPathName;
// A table name longer than this is refused.
inline constexpr size_t kMaxTableName = 255;

// --- Numbers
// ------------------------------------------------------------------------
uint32_t NumberValue(const StoredNumber& n);
StoredNumber StoredNumberOf(uint32_t value);
// Whether `n` can be a table number: not 0 and below 0xFE000000, so that its
// records never collide with the name records or the transaction marker.
bool IsValidTableNumber(const StoredNumber& n);

// --- Probes
// ----------------------------------------------------------------------------
// Key 0xFE + name, 4 zero data bytes.
RecordPtr MakeNameProbe(std::string_view table_name);
// Key prefix, 0xF3, record number; no data.
RecordPtr MakeDataProbe(const StoredNumber& table, const StoredNumber& record);
// Key prefix, kind; no data. The first record of that kind is its successor;
// the last is the predecessor of the probe with kind + 1.
RecordPtr MakeKindProbe(const StoredNumber& table, uint8_t kind);
// Key prefix, 0xFC, record number, memo number, chunk sequence; no data.
RecordPtr MakeMemoChunkProbe(const StoredNumber& table,
                             const StoredNumber& record, uint8_t memo,
                             uint16_t sequence);
// Key prefix, 0xF6, index number; no data.
RecordPtr MakeStatusProbe(const StoredNumber& table, uint8_t index);
// Key prefix, 0xFA, chunk number (little-endian); no data.
RecordPtr MakeChunkProbe(const StoredNumber& table, uint16_t chunk);
// Key prefix, 0xFB, 0x01; no data.
RecordPtr MakeCharsetProbe(const StoredNumber& table);

// Whether `record` is a record of `table` with kind byte `kind`.
bool IsTableRecord(const RecordNode* record, const StoredNumber& table,
                   uint8_t kind);

// The record number of a row record; fails with fail::kTableRecordShort
// when its key is not 9 bytes long.
StoredNumber RowNumberOf(const RecordNode& row);

// --- Rows
// ----------------------------------------------------------------------------
// The first / last row of the table, or null.
RecordNode* FirstRow(PtfFile& file, const StoredNumber& table);
RecordNode* LastRow(PtfFile& file, const StoredNumber& table);
// The row after / before record number `record`, or null.
RecordNode* NextRow(PtfFile& file, const StoredNumber& table,
                    const StoredNumber& record);
RecordNode* PreviousRow(PtfFile& file, const StoredNumber& table,
                        const StoredNumber& record);
// The row with record number `record`, or null.
RecordNode* RowByNumber(PtfFile& file, const StoredNumber& table,
                        const StoredNumber& record);

// --- Name splitting
// ------------------------------------------------------------------------
// Splits a declared name at the first "\!" that does not belong to the path:
// at each occurrence, when the name up to the end of the path component
// holding it (the next '/' or the end) is an existing directory, the
// occurrence is part of that directory's name and the search goes on after
// it. The table name (after the split) is upper-cased ASCII; "UNNAMED" when
// there is no split. The physical name is completed: a relative name goes
// behind the engine's data path or the current directory, "." and ".." and
// repeated '/' are resolved, and ".PTF" is added when the last component has
// no '.'. Returns 0, or 45 "Invalid Filename" for an empty physical name, an
// embedded NUL, a name ending in '/', a completed name of kMaxPhysicalName
// characters or more, or an empty or overlong (kMaxTableName) table name.
int SplitName(PtfEngine& engine, std::string_view declared,
              std::string* physical, std::string* table_name);

// `name` as a full path: behind the data path or the current directory when
// relative, with "." and ".." and repeated '/' resolved; nothing added.
std::string FullPath(PtfEngine& engine, std::string_view name);

// The table's full name: the physical name, then "\!" and the table name
// unless that is "UNNAMED".
std::string FullTableName(std::string_view physical,
                          std::string_view table_name);

// --- Directory
// ----------------------------------------------------------------------------
// The number of the table named `table_name`, or nothing. A damaged name
// record fails with fail::kNameRecordBad.
std::optional<StoredNumber> FindTable(PtfFile& file,
                                      std::string_view table_name);

// Every table name of the file, in key order.
std::vector<std::string> ListTableNames(PtfFile& file);

// The first table name after `after` in key order (the empty name: the
// first of all), or nothing.
std::optional<std::string> NextTableName(PtfFile& file, std::string_view after);

// Deletes every record whose key begins with `prefix` (1 to 5 bytes, not all
// 0xFF), walking a cursor backwards from the last one. Write mode.
void DeletePrefixRecords(PtfFile& file, std::span<const uint8_t> prefix);

// Deletes every record of the table. Write mode.
void DeleteTableRecords(PtfFile& file, const StoredNumber& table);

// Deletes the name record of `table_name` (and, when there was one, every
// record of the old table), issues a new number and inserts the name record
// with it. Returns the new number. Write mode.
StoredNumber CreateTableEntry(PtfFile& file, std::string_view table_name);

// The entry count of index status record `index` (0 when missing).
uint32_t StatusCount(PtfFile& file, const StoredNumber& table, uint8_t index);
// The number of rows of the table.
uint32_t RowCount(PtfFile& file, const StoredNumber& table);
// The number of index entries of key `key_number`.
uint32_t KeyEntryCount(PtfFile& file, const StoredNumber& table,
                       uint8_t key_number);

// A fresh index status record (both counts 0) of `index`.
RecordPtr MakeStatusRecord(const StoredNumber& table, uint8_t index);

}  // namespace ptf

#endif  // PTF_TABLE_TABLE_DIRECTORY_H_
