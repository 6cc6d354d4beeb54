/*
 * Formats what ptf-dump writes: the list of tables through WriteTableList, and one table through
 * TableWriter, whose Begin, Row and End must be called in that order and each switch on the same
 * DumpFormat. The free helpers quote texts for CSV and JSON and turn a decoded Cell into each
 * format's form, recursing into list cells. At construction TableWriter fixes which fields get a
 * column and the column names (those fields, then every memo). Cells builds each row's values in
 * that same order, so names_ and the cells of a row line up by index.
 */
#include "tools/dump_writer.h"

#include <algorithm>
#include <cstdio>

namespace ptf::tools {

namespace {

// Pads with spaces to at least width; a longer text is returned whole, not cut, so it pushes the
// columns after it.
std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// Right-aligns by leading spaces, e.g. "42" at width 9 gets seven spaces before it.
std::string PadLeft(std::string_view text, size_t width) {
  std::string out;
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
  return out;
}

// A field without a name is shown by its label.
std::string FieldName(const PtfField& field) {
  return field.name.empty() ? field.label : field.name;
}

// A component whose field index lies outside the table's fields is shown as ? with its one-based
// number, e.g. index 11 gives ?12; a descending component gets a leading minus.
std::string ComponentText(const PtfTable& table, const PtfKeyComponent& c) {
  const std::string name = c.field < table.fields.size()
                               ? FieldName(table.fields[c.field])
                               : "?" + std::to_string(c.field + 1);
  return c.descending ? "-" + name : name;
}

// The words of an attribute text as a JSON array.
std::string JsonWords(std::string_view words) {
  std::string out = "[";
  size_t start = 0;
  bool first = true;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string_view::npos) end = words.size();
    // Empty pieces from doubled, leading or trailing spaces are skipped, e.g. "DUP  NOCASE" gives
    // ["DUP","NOCASE"] and an empty text gives [].
    if (end > start) {
      if (!first) out += ",";
      out += JsonQuoted(words.substr(start, end - start));
      first = false;
    }
    // Steps past the space; when end is the text size this ends the loop.
    start = end + 1;
  }
  return out + "]";
}

}  // namespace

std::string ShownName(const std::string& external_name,
                      const std::string& label) {
  return external_name.empty() ? label : external_name;
}

std::string CsvQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote is written twice; every other character, line breaks included, is kept as it is
    // inside the quotes.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Bytes 0x80 and above, as in UTF-8 sequences, reach the default branch and are copied
    // unchanged, since the unsigned value is never below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Numbers go out bare, texts and bytes quoted, a list as its bracketed text form inside quotes,
// and a null as an empty cell.
std::string CsvCell(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kNumber:
      return cell.text;
    case Cell::Kind::kText:
    case Cell::Kind::kBytes:
      return CsvQuoted(cell.text);
    case Cell::Kind::kList:
      return CsvQuoted(TextCell(cell));
    case Cell::Kind::kNull:
      break;
  }
  return "";
}

// A list becomes a JSON array with each element converted recursively, so a null element gives
// null, e.g. [1,null].
std::string JsonCell(const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::kNumber:
      return cell.text;
    case Cell::Kind::kText:
    case Cell::Kind::kBytes:
      return JsonQuoted(cell.text);
    case Cell::Kind::kList: {
      std::string out = "[";
      for (size_t i = 0; i < cell.elements.size(); ++i) {
        if (i > 0) out += ",";
        out += JsonCell(cell.elements[i]);
      }
      return out + "]";
    }
    case Cell::Kind::kNull:
      break;
  }
  return "null";
}

// Non-list cells, null included, give their text unchanged; lists are bracketed with comma-space
// separators, recursively, so a list of 1 and a null shows as "[1, ]".
std::string TextCell(const Cell& cell) {
  if (cell.kind != Cell::Kind::kList) return cell.text;
  std::string out = "[";
  for (size_t i = 0; i < cell.elements.size(); ++i) {
    if (i > 0) out += ", ";
    out += TextCell(cell.elements[i]);
  }
  return out + "]";
}

void WriteTableList(std::ostream& out, DumpFormat format, std::string_view file,
                    const std::vector<TableSummary>& tables) {
  switch (format) {
    case DumpFormat::kCsv:
      out << "table,rows,record_length,fields,keys,memos,error\n";
      for (const TableSummary& t : tables) {
        out << CsvQuoted(t.name) << ',';
        // An unreadable table leaves the five count columns empty and puts its error in the last;
        // a readable one leaves the error column empty.
        if (t.error.empty()) {
          out << t.rows << ',' << t.record_length << ',' << t.fields << ','
              << t.keys << ',' << t.memos << ",\n";
        } else {
          out << ",,,,," << CsvQuoted(t.error) << '\n';
        }
      }
      return;
    case DumpFormat::kJson:
      // Each table object begins on its own line and carries either the counts or an error member,
      // never both.
      out << "{\"file\":" << JsonQuoted(file) << ",\"tables\":[";
      for (size_t i = 0; i < tables.size(); ++i) {
        const TableSummary& t = tables[i];
        out << (i > 0 ? ",\n" : "\n") << "{\"table\":" << JsonQuoted(t.name);
        if (t.error.empty()) {
          out << ",\"rows\":" << t.rows
              << ",\"record_length\":" << t.record_length
              << ",\"fields\":" << t.fields << ",\"keys\":" << t.keys
              << ",\"memos\":" << t.memos;
        } else {
          out << ",\"error\":" << JsonQuoted(t.error);
        }
        out << "}";
      }
      out << "\n]}\n";
      return;
    // Text leaves the switch for the aligned listing below.
    case DumpFormat::kText:
      break;
  }
  out << "File " << file << ": " << tables.size()
      << (tables.size() == 1 ? " table" : " tables") << "\n";
  // The name column is at least as wide as the heading Table, five characters, and grows to the
  // longest table name.
  size_t width = 5;
  for (const TableSummary& t : tables) width = std::max(width, t.name.size());
  out << "  " << PadRight("Table", width) << "  " << PadLeft("Rows", 9) << "  "
      << PadLeft("Record", 6) << "  " << PadLeft("Fields", 6) << "  "
      << PadLeft("Keys", 4) << "  " << PadLeft("Memos", 5) << "\n";
  for (const TableSummary& t : tables) {
    out << "  " << PadRight(t.name, width) << "  ";
    if (!t.error.empty()) {
      out << "cannot be read: " << t.error << "\n";
      continue;
    }
    out << PadLeft(std::to_string(t.rows), 9) << "  "
        << PadLeft(std::to_string(t.record_length), 6) << "  "
        << PadLeft(std::to_string(t.fields), 6) << "  "
        << PadLeft(std::to_string(t.keys), 4) << "  "
        << PadLeft(std::to_string(t.memos), 5) << "\n";
  }
}

TableWriter::TableWriter(std::ostream& out, DumpFormat format,
                         std::string_view file, const PtfTable& table,
                         uint32_t row_count)
    : out_(out),
      format_(format),
      file_(file),
      table_(table),
      row_count_(row_count) {
  // Only fields passing IsShownField get a column; their indexes are kept so Cells reads those
  // same fields in the order of names_. Every memo gets a column after them.
  for (size_t i = 0; i < table_.fields.size(); ++i) {
    if (!IsShownField(table_.fields[i])) continue;
    shown_fields_.push_back(i);
    names_.push_back(FieldName(table_.fields[i]));
  }
  for (const PtfMemo& memo : table_.memos) {
    names_.push_back(ShownName(memo.external_name, memo.label));
  }
}

// Field cells are decoded from the row image; memo cells come from MemoCell, so they hold whatever
// the memos contain at the time Row is called.
std::vector<Cell> TableWriter::Cells(std::span<const uint8_t> row) const {
  std::vector<Cell> cells;
  cells.reserve(names_.size());
  for (size_t i : shown_fields_) {
    cells.push_back(FieldCell(table_.fields[i], row));
  }
  for (const PtfMemo& memo : table_.memos) cells.push_back(MemoCell(memo));
  return cells;
}

// Must be called once before any Row: the JSON form leaves the rows array open for Row to fill and
// End to close.
void TableWriter::Begin() {
  switch (format_) {
    case DumpFormat::kCsv:
      for (size_t i = 0; i < names_.size(); ++i) {
        out_ << (i > 0 ? "," : "") << CsvQuoted(AnsiToUtf8(names_[i]));
      }
      out_ << "\n";
      return;
    case DumpFormat::kJson:
      WriteJsonDefinition();
      return;
    case DumpFormat::kText:
      WriteTextDefinition();
      return;
  }
}

void TableWriter::WriteTextDefinition() {
  const PtfTable& t = table_;
  out_ << "File " << file_ << ", table " << AnsiToUtf8(t.table_name) << "\n"
       << "Record length " << t.record_length << ", " << t.fields.size()
       << " fields, " << t.keys.size() << " keys, " << t.memos.size()
       << " memos, " << row_count_ << " rows\n";

  // One name column width serves fields, keys and memos, at least the four of the heading Name,
  // and is measured on the names before AnsiToUtf8.
  size_t width = 4;
  for (const PtfField& f : t.fields)
    width = std::max(width, FieldName(f).size());
  for (const PtfKey& k : t.keys) {
    width = std::max(width, ShownName(k.external_name, k.label).size());
  }
  for (const PtfMemo& m : t.memos) {
    width = std::max(width, ShownName(m.external_name, m.label).size());
  }

  out_ << "\nFields\n  " << PadLeft("No", 4) << "  " << PadRight("Name", width)
       << "  " << PadRight("Type", 16) << "  " << PadLeft("Size", 6) << "  "
       << PadLeft("Offset", 6) << "\n";
  // Every field is listed here, shown in the rows or not, numbered from one; a nonzero over_index
  // is added to the type text.
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const PtfField& f = t.fields[i];
    std::string type = FieldTypeText(f);
    if (f.over_index != 0) type += " OVER " + std::to_string(f.over_index);
    out_ << "  " << PadLeft(std::to_string(i + 1), 4) << "  "
         << PadRight(AnsiToUtf8(FieldName(f)), width) << "  "
         << PadRight(type, 16) << "  " << PadLeft(std::to_string(f.size), 6)
         << "  " << PadLeft(std::to_string(f.offset), 6) << "\n";
  }

  out_ << "\nKeys\n";
  // With no keys the column header is left out and only the heading remains; the memo section
  // below does the same.
  if (!t.keys.empty()) {
    out_ << "  " << PadLeft("No", 4) << "  " << PadRight("Name", width) << "  "
         << PadRight("Attributes", 14) << "  Components\n";
  }
  for (size_t i = 0; i < t.keys.size(); ++i) {
    const PtfKey& k = t.keys[i];
    std::string components;
    for (const PtfKeyComponent& c : k.components) {
      if (!components.empty()) components += ", ";
      components += AnsiToUtf8(ComponentText(t, c));
    }
    out_ << "  " << PadLeft(std::to_string(i + 1), 4) << "  "
         << PadRight(AnsiToUtf8(ShownName(k.external_name, k.label)), width)
         << "  " << PadRight(KeyAttributeText(k.attributes), 14) << "  "
         << components << "\n";
  }

  out_ << "\nMemos\n";
  if (!t.memos.empty()) {
    out_ << "  " << PadLeft("No", 4) << "  " << PadRight("Name", width) << "  "
         << PadLeft("Size", 6) << "  Attributes\n";
  }
  for (size_t i = 0; i < t.memos.size(); ++i) {
    const PtfMemo& m = t.memos[i];
    out_ << "  " << PadLeft(std::to_string(i + 1), 4) << "  "
         << PadRight(AnsiToUtf8(ShownName(m.external_name, m.label)), width)
         << "  " << PadLeft(std::to_string(m.size), 6) << "  "
         << MemoAttributeText(m) << "\n";
  }
  // Row output follows this heading; End writes (none) when no row came.
  out_ << "\nRows\n";
}

// Leaves the rows array open at the end; End closes it together with the object.
void TableWriter::WriteJsonDefinition() {
  const PtfTable& t = table_;
  out_ << "{\"file\":" << JsonQuoted(file_)
       << ",\"table\":" << JsonQuoted(AnsiToUtf8(t.table_name))
       << ",\"record_length\":" << t.record_length << ",\n\"fields\":[";
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const PtfField& f = t.fields[i];
    out_ << (i > 0 ? ",\n" : "\n")
         << "{\"name\":" << JsonQuoted(AnsiToUtf8(FieldName(f)))
         << ",\"type\":" << JsonQuoted(FieldTypeText(f))
         << ",\"size\":" << f.size << ",\"offset\":" << f.offset;
    if (f.over_index != 0) out_ << ",\"over\":" << f.over_index;
    out_ << "}";
  }
  out_ << "],\n\"keys\":[";
  for (size_t i = 0; i < t.keys.size(); ++i) {
    const PtfKey& k = t.keys[i];
    out_ << (i > 0 ? ",\n" : "\n") << "{\"name\":"
         << JsonQuoted(AnsiToUtf8(ShownName(k.external_name, k.label)))
         << ",\"attributes\":" << JsonWords(KeyAttributeText(k.attributes))
         << ",\"components\":[";
    for (size_t c = 0; c < k.components.size(); ++c) {
      const PtfKeyComponent& component = k.components[c];
      // The name comes from an ascending copy so it carries no minus; the direction goes in its
      // own descending member instead.
      PtfKeyComponent ascending = component;
      ascending.descending = false;
      out_ << (c > 0 ? "," : "") << "{\"field\":"
           << JsonQuoted(AnsiToUtf8(ComponentText(t, ascending)))
           << ",\"descending\":" << (component.descending ? "true" : "false")
           << "}";
    }
    out_ << "]}";
  }
  out_ << "],\n\"memos\":[";
  for (size_t i = 0; i < t.memos.size(); ++i) {
    const PtfMemo& m = t.memos[i];
    out_ << (i > 0 ? ",\n" : "\n") << "{\"name\":"
         << JsonQuoted(AnsiToUtf8(ShownName(m.external_name, m.label)))
         << ",\"size\":" << m.size
         << ",\"attributes\":" << JsonWords(MemoAttributeText(m)) << "}";
  }
  out_ << "],\n\"rows\":[";
}

// Cells are in names_ order, so cells[i] pairs with names_[i].
void TableWriter::Row(uint32_t record_number, std::span<const uint8_t> row) {
  const std::vector<Cell> cells = Cells(row);
  switch (format_) {
    case DumpFormat::kCsv:
      for (size_t i = 0; i < cells.size(); ++i) {
        out_ << (i > 0 ? "," : "") << CsvCell(cells[i]);
      }
      out_ << "\n";
      break;
    case DumpFormat::kJson:
      // The comma depends on rows_written_, so the first row object has none before it.
      out_ << (rows_written_ > 0 ? ",\n{" : "\n{");
      for (size_t i = 0; i < cells.size(); ++i) {
        out_ << (i > 0 ? "," : "") << JsonQuoted(AnsiToUtf8(names_[i])) << ":"
             << JsonCell(cells[i]);
      }
      out_ << "}";
      break;
    case DumpFormat::kText: {
      // The name width is taken over all column names, so every row block lines up the same way.
      size_t width = 0;
      for (const std::string& name : names_)
        width = std::max(width, name.size());
      out_ << "\nRow " << rows_written_ + 1 << " (record number "
           << record_number << ")\n";
      for (size_t i = 0; i < cells.size(); ++i) {
        const std::string value = TextCell(cells[i]);
        out_ << "  " << PadRight(AnsiToUtf8(names_[i]), width);
        // For an empty value the separator spaces are left out, so the line ends right after the
        // padded name.
        if (!value.empty()) out_ << "  ";
        // Memo lines after the first line up under the value.
        size_t start = 0;
        // Continuation lines are indented by width + 4, the two leading spaces, the name column
        // and the two separator spaces; e.g. width 6 gives 10 spaces.
        for (;;) {
          const size_t end = value.find('\n', start);
          out_ << value.substr(start, end - start) << "\n";
          if (end == std::string::npos) break;
          out_ << std::string(width + 4, ' ');
          start = end + 1;
        }
      }
      break;
    }
  }
  // Counted in every format; the text form numbers its rows from it and End checks it.
  ++rows_written_;
}

// CSV needs nothing closed; JSON closes the rows array and the object.
void TableWriter::End() {
  switch (format_) {
    case DumpFormat::kJson:
      out_ << "\n]}\n";
      break;
    case DumpFormat::kText:
      if (rows_written_ == 0) out_ << "(none)\n";
      break;
    case DumpFormat::kCsv:
      break;
  }
}

}  // namespace ptf::tools
