// What ptf-dump prints: the list of a file's tables, a table's stored
// definition and its rows, as plain text for people, as CSV or as JSON for
// other programs.
//
// Text: a list of tables, or the definition (fields with type, size and
// offset; keys with attributes and components; memos) followed by each row
// as "name value" lines, memo lines after the first indented.
// CSV: one header line of field and memo names, then one line per row;
// numbers unquoted, texts and bytes always in double quotes (a quote inside
// doubled), a missing value empty. Lines end in "\n".
// JSON: one object; a table's object holds "file", "table",
// "record_length", "fields", "keys", "memos" and "rows", each row an object
// from field and memo names to values (numbers as JSON numbers, texts as
// strings, bytes as "0x..." strings, arrays as arrays, missing values null).
#ifndef TOOLS_DUMP_WRITER_H_
#define TOOLS_DUMP_WRITER_H_

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ptf/table/ptf_table.h"
#include "tools/field_values.h"

namespace ptf::tools {

enum class DumpFormat { kText, kCsv, kJson };

// One line of the list of tables.
struct TableSummary {
  std::string name;
  uint32_t rows = 0;
  uint32_t record_length = 0;
  size_t fields = 0;
  size_t keys = 0;
  size_t memos = 0;
  std::string error;  // why the table could not be read; empty when it was
};

// Writes the list of the tables of `file`.
void WriteTableList(std::ostream& out, DumpFormat format, std::string_view file,
                    const std::vector<TableSummary>& tables);

// The name a field, key or memo is shown under: its external name, else its
// label.
std::string ShownName(const std::string& external_name,
                      const std::string& label);

// Writes one table: Begin, then Row for each row, then End.
class TableWriter {
 public:
  // `table` is the open table whose rows are written; `row_count` is shown
  // in the text heading.
  TableWriter(std::ostream& out, DumpFormat format, std::string_view file,
              const PtfTable& table, uint32_t row_count);

  // The definition (text, JSON) or the header line (CSV).
  void Begin();
  // A row: `row` is its image; the memo values are those of the table's
  // memos, as read with the row.
  void Row(uint32_t record_number, std::span<const uint8_t> row);
  // Closes what Begin opened; also after fewer rows than announced, so
  // that what was written stays a complete document.
  void End();
  // The rows written so far.
  size_t rows_written() const { return rows_written_; }

 private:
  void WriteTextDefinition();
  void WriteJsonDefinition();
  std::vector<Cell> Cells(std::span<const uint8_t> row) const;

  std::ostream& out_;
  const DumpFormat format_;
  const std::string file_;
  const PtfTable& table_;
  const uint32_t row_count_;
  std::vector<std::string> names_;  // shown fields, then memos
  std::vector<size_t> shown_fields_;
  size_t rows_written_ = 0;
};

// `text` as a CSV cell in double quotes, quotes doubled.
std::string CsvQuoted(std::string_view text);
// `text` as a JSON string literal (UTF-8 kept, control characters escaped).
std::string JsonQuoted(std::string_view text);
// A cell as CSV, as JSON and as text.
std::string CsvCell(const Cell& cell);
std::string JsonCell(const Cell& cell);
std::string TextCell(const Cell& cell);

}  // namespace ptf::tools

#endif  // TOOLS_DUMP_WRITER_H_
