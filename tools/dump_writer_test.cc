// ptf-dump's reading and formats: values of every field type it decodes,
// the CSV and JSON quoting, and a table made through the driver read back
// with its stored definition.
#include "tools/dump_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "tools/field_values.h"
#include "tools/stored_table.h"

namespace ptf::tools {
namespace {

using fileaccess::FieldType;
using Kind = Cell::Kind;

}  // namespace

// Lets gtest print a Cell in failure messages as its kind number, a colon and its text form.
void PrintTo(const Cell& cell, std::ostream* os) {
  *os << static_cast<int>(cell.kind) << ":" << TextCell(cell);
}

namespace {

// Builds a bare field for decoding; byte_size is the size of one element, e.g. size 4 with 2
// elements gives 2.
PtfField Field(FieldType type, uint32_t offset, uint32_t size,
               uint32_t elements = 1, uint8_t places = 0) {
  PtfField f;
  f.type = type;
  f.offset = offset;
  f.size = size;
  f.element_count = elements;
  f.places = places;
  f.byte_size = static_cast<uint8_t>(size / elements);
  return f;
}

TEST(FieldValuesTest, DecodesEachTypeFromTheRow) {
  struct Case {
    const char* what;
    PtfField field;
    std::vector<uint8_t> row;
    Cell expected;
  };
  // Each case pairs a field and a row image with the cell expected. The SHORT and USHORT cases
  // read the same bytes FE FF as -2 and 65534. A DECIMAL with a nibble that is no digit, and a
  // type with no known form, come back as hex bytes. A field reaching past the row (offset 2, size
  // 4, three bytes) gives an empty Cell. An array gives a list with one number per element.
  const Case cases[] = {
      {"BYTE is unsigned",
       Field(FieldType::kByte, 1, 1),
       {0, 0xFF},
       {Kind::kNumber, "255", {}}},
      {"SHORT is signed",
       Field(FieldType::kShort, 0, 2),
       {0xFE, 0xFF},
       {Kind::kNumber, "-2", {}}},
      {"USHORT",
       Field(FieldType::kUshort, 0, 2),
       {0xFE, 0xFF},
       {Kind::kNumber, "65534", {}}},
      {"LONG",
       Field(FieldType::kLong, 0, 4),
       {0x15, 0xCD, 0x5B, 0x07},
       {Kind::kNumber, "123456789", {}}},
      {"ULONG",
       Field(FieldType::kUlong, 0, 4),
       {0xFF, 0xFF, 0xFF, 0xFF},
       {Kind::kNumber, "4294967295", {}}},
      {"REAL in fixed notation",
       Field(FieldType::kReal, 0, 8),
       {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F},  // 0.1
       {Kind::kNumber, "0.1", {}}},
      {"STRING clipped",
       Field(FieldType::kString, 0, 6),
       {'a', 'b', ' ', 'c', ' ', ' '},
       {Kind::kText, "ab c", {}}},
      {"STRING in Windows-1252 becomes UTF-8",
       Field(FieldType::kString, 0, 2),
       {0xE9, 0x80},
       {Kind::kText, "\xC3\xA9\xE2\x82\xAC", {}}},
      {"CSTRING up to its terminator",
       Field(FieldType::kCstring, 0, 5),
       {'x', 'y', 0, 'z', 'z'},
       {Kind::kText, "xy", {}}},
      {"PSTRING counts no further than its size",
       Field(FieldType::kPstring, 0, 4),
       {9, 'p', 'q', 'r'},
       {Kind::kText, "pqr", {}}},
      {"DECIMAL with places",
       Field(FieldType::kDecimal, 0, 3, 1, 2),
       {0x00, 0x12, 0x50},
       {Kind::kNumber, "12.50", {}}},
      {"negative DECIMAL",
       Field(FieldType::kDecimal, 0, 2, 1, 1),
       {0xF0, 0x07},
       {Kind::kNumber, "-0.7", {}}},
      {"DECIMAL with a nibble that is no digit",
       Field(FieldType::kDecimal, 0, 2, 1, 0),
       {0x0A, 0x00},
       {Kind::kBytes, "0x0a00", {}}},
      {"a type without a known form as bytes",
       Field(FieldType::kBfloat4, 0, 2),
       {0xAB, 0x01},
       {Kind::kBytes, "0xab01", {}}},
      {"a field beyond the row", Field(FieldType::kLong, 2, 4), {1, 2, 3}, {}},
      {"an array",
       Field(FieldType::kShort, 0, 4, 2),
       {1, 0, 0xFF, 0xFF},
       {Kind::kList,
        "",
        {{Kind::kNumber, "1", {}}, {Kind::kNumber, "-1", {}}}}},
  };
  // A failing case is reported with its description.
  for (const Case& c : cases) {
    EXPECT_EQ(FieldCell(c.field, c.row), c.expected) << c.what;
  }
}

TEST(FieldValuesTest, RealsAreDecimalNumbersWithoutExponent) {
  EXPECT_EQ(RealText(0.0), "0");
  EXPECT_EQ(RealText(-2.5), "-2.5");
  // Large values are written out digit by digit, with no exponent.
  EXPECT_EQ(RealText(1e20), "100000000000000000000");
  EXPECT_EQ(RealText(0.000015), "0.000015");
  EXPECT_EQ(RealText(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(RealText(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(RealText(std::numeric_limits<double>::quiet_NaN()), "");
  // A REAL that is no number has no value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An 8-byte row whose bytes are a quiet NaN as this machine stores a double.
  std::vector<uint8_t> row(8);
  std::memcpy(row.data(), &nan, 8);
  EXPECT_EQ(FieldCell(Field(FieldType::kReal, 0, 8), row).kind, Kind::kNull);
}

// The CSV line break stays inside the quotes; a list holding a null shows an empty slot in CSV but
// null in JSON, and a text that looks numeric is still quoted.
TEST(DumpWriterTest, QuotesCsvAndJson) {
  EXPECT_EQ(CsvQuoted("say \"hi\", then\nleave"),
            "\"say \"\"hi\"\", then\nleave\"");
  EXPECT_EQ(JsonQuoted("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  const Cell list{Kind::kList, "", {{Kind::kNumber, "1", {}}, {}}};
  EXPECT_EQ(JsonCell(list), "[1,null]");
  EXPECT_EQ(CsvCell(list), "\"[1, ]\"");
  EXPECT_EQ(CsvCell({Kind::kNumber, "-3.5", {}}), "-3.5");
  EXPECT_EQ(CsvCell({Kind::kText, "12", {}}), "\"12\"");
  EXPECT_EQ(CsvCell({}), "");
}

// --- A table made through the driver, read back as stored ---------------

constexpr size_t kNameSize = 256;
// The declaration's name refers to this buffer; the test stores the file and table name in it
// before the table is created.
std::array<char, kNameSize> g_name;

// Fields: ID LONG, CODE STRING(6), AMOUNT DECIMAL(5,2), RATE REAL,
// TAGS SHORT DIM(2), PLACE GROUP(CITY CSTRING(8), ZIP PSTRING(5)).
fileaccess::TableDeclaration Declaration() {
  // Offsets follow declaration order: ID 0, CODE 4, AMOUNT 10, RATE 13, TAGS 21 (two SHORTs), then
  // inside the group CITY 25 and ZIP 33, the offsets AddRow writes to.
  fileaccess::RecordLayoutBuilder b;
  b.Add({FieldType::kLong, 4, 0, "T:ID", "", "", 0, {}});
  b.Add({FieldType::kString, 6, 0, "T:CODE", "", "", 0, {}});
  b.Add({FieldType::kDecimal, 3, 2, "T:AMOUNT", "", "", 0, {}});
  b.Add({FieldType::kReal, 8, 0, "T:RATE", "", "", 0, {}});
  b.Add({FieldType::kShort, 2, 0, "T:TAGS", "", "", 0, {2}});
  b.BeginGroup({FieldType::kGroup, 0, 0, "T:PLACE", "", "", 0, {}});
  b.Add({FieldType::kCstring, 8, 0, "T:CITY", "", "", 0, {}});
  b.Add({FieldType::kPstring, 5, 0, "T:ZIP", "", "", 0, {}});
  b.EndGroup();
  fileaccess::TableDeclaration d;
  d.driver_entry = &PtfDriverEntry;
  d.name = fileaccess::TextRef::Fixed(g_name.data(), kNameSize);
  d.attributes = fileaccess::kTableCreate | fileaccess::kTableThread;
  d.record_layout = b.Finish();
  // 38 bytes; the 13 are the group's CITY 8 plus ZIP 5.
  d.record_length = 4 + 6 + 3 + 8 + 4 + 13;
  // Key components are one-based field numbers, with a negative number for descending: CODEKEY is
  // CODE ascending, then ID descending, as the JSON check below expects.
  d.keys.push_back({"T:IDKEY", "", fileaccess::kKeyOpt, {1}});
  d.keys.push_back({"T:CODEKEY",
                    "BYCODE",
                    fileaccess::kKeyDup | fileaccess::kKeyNocase,
                    {2, -1}});
  // NOTE holds up to 300 bytes of text; RAW is a 4-byte binary memo.
  d.memos.push_back({"T:NOTE", "", fileaccess::kMemoDeclared, 300});
  d.memos.push_back(
      {"T:RAW", "", fileaccess::kMemoDeclared | fileaccess::kMemoBinary, 4});
  return d;
}

void AddRow(fileaccess::FileDescriptor* t, int32_t id, const char* code,
            uint8_t cents, double rate, const char* note) {
  // The record is cleared before each row so nothing from the previous row carries over into bytes
  // not set below.
  fileaccess::RecordBuffer r(*t);
  fileaccess::ClearRecord(t->record_layout, t->record_buffer, t->record_length);
  r.SetLong(0, id);
  r.SetString(4, 6, code);
  r.SetByte(10, 0x00);  // AMOUNT: 0 0 1, cents
  r.SetByte(11, 0x01);
  // cents 0x25 gives AMOUNT 1.25 and 0x05 gives 1.05, as the expected CSV shows.
  r.SetByte(12, cents);
  r.SetReal(13, rate);
  r.SetShort(21, static_cast<int16_t>(id));
  r.SetShort(23, -7);
  // CITY ends at its terminator; ZIP's first byte 3 is its length, followed by the three
  // characters.
  std::memcpy(t->record_buffer + 25, "Brno\0", 5);
  r.SetByte(33, 3);
  std::memcpy(t->record_buffer + 34, "602", 3);
  fileaccess::StoreFixed(note, t->memos[0]->buffer, t->memos[0]->size);
  // The binary memo gets two bytes and two spaces; the expected dump shows it as 0x0102.
  std::memcpy(t->memos[1]->buffer, "\x01\x02  ", 4);
  fileaccess::DispatchOperation(fileaccess::DriverOp::kADD, t);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
}

TEST(StoredTableTest, ReadsTheStoredDefinitionAndRows) {
  platform::ScopedTempDir dir;
  const std::string file = dir.Name("T.PTF");
  {
    // Static, so the template lives past this block; the name buffer it refers to is filled on the
    // next line.
    static fileaccess::TableTemplate tables({Declaration()});
    // The stored name is the path, a backslash-bang separator and the table name in lower case;
    // the listing below reports it as THINGS.
    fileaccess::StoreFixed(file + "\\!things", g_name.data(), kNameSize);
    fileaccess::FileDescriptor* t = tables.Table(0);
    fileaccess::DispatchOperation(fileaccess::DriverOp::kCREATE, t);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
    fileaccess::Open(t, 0x22);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
    AddRow(t, 7, "ab", 0x25, 0.5, "first line\nsecond, \"quoted\"");
    AddRow(t, 9, "cd", 0x05, -1e-7, "");
    fileaccess::Close(t);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
    fileaccess::RunThreadTeardown();
  }

  PtfEngine engine;
  std::vector<std::string> names;
  int fail = 0;
  ASSERT_EQ(ListStoredTables(&engine, file, "", &names, &fail), 0);
  EXPECT_EQ(names, std::vector<std::string>{"THINGS"});

  StoredTable table(&engine);
  // The table is opened by its lower-case name although it is listed in upper case.
  ASSERT_EQ(table.Open(file, "things"), 0);
  const PtfTable& t = table.table();
  ASSERT_EQ(t.fields.size(), 8u);
  EXPECT_EQ(FieldTypeText(t.fields[2]), "DECIMAL(5,2)");
  EXPECT_EQ(FieldTypeText(t.fields[4]), "SHORT DIM(2)");
  EXPECT_EQ(t.fields[6].offset, 25u);
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(KeyAttributeText(t.keys[1].attributes), "DUP NOCASE");
  EXPECT_TRUE(t.keys[1].components[1].descending);
  EXPECT_EQ(MemoAttributeText(t.memos[1]), "MEMO BINARY");
  uint32_t count = 0;
  ASSERT_EQ(table.RowCount(&count), 0);
  EXPECT_EQ(count, 2u);
  uint32_t entries = 0;
  // Key 0 is IDKEY, which holds one entry for each of the two rows.
  ASSERT_EQ(table.KeyEntryCount(0, &entries), 0);
  EXPECT_EQ(entries, 2u);

  std::ostringstream csv;
  TableWriter writer(csv, DumpFormat::kCsv, file, t, count);
  writer.Begin();
  int rc;
  // Rows are read until Next returns nonzero; running off the end must give
  // kErrRecordNotAvailable, not some other error.
  while ((rc = table.Next()) == 0)
    writer.Row(table.record_number(), table.row());
  EXPECT_EQ(rc, fileaccess::kErrRecordNotAvailable);
  writer.End();
  // The group PLACE has no column, only its CITY and ZIP do; the note's line break stays inside
  // its quoted cell, TAGS is written as its list text and the empty note is an empty quoted text.
  EXPECT_EQ(csv.str(),
            "\"T:ID\",\"T:CODE\",\"T:AMOUNT\",\"T:RATE\",\"T:TAGS\","
            "\"T:CITY\",\"T:ZIP\",\"T:NOTE\",\"T:RAW\"\n"
            "7,\"ab\",1.25,0.5,\"[7, -7]\",\"Brno\",\"602\","
            "\"first line\nsecond, \"\"quoted\"\"\",\"0x0102\"\n"
            "9,\"cd\",1.05,-0.0000001,\"[9, -7]\",\"Brno\",\"602\",\"\","
            "\"0x0102\"\n");

  std::ostringstream json;
  // Starts again from the first row; only one row is written before End, which still closes the
  // JSON document.
  table.Rewind();
  TableWriter json_writer(json, DumpFormat::kJson, file, t, count);
  json_writer.Begin();
  ASSERT_EQ(table.Next(), 0);
  json_writer.Row(table.record_number(), table.row());
  json_writer.End();
  // In the JSON definition the key appears under its external name BYCODE, and the descending ID
  // component is named without a minus.
  EXPECT_NE(json.str().find("{\"name\":\"BYCODE\",\"attributes\":[\"DUP\","
                            "\"NOCASE\"],\"components\":[{\"field\":"
                            "\"T:CODE\",\"descending\":false},{\"field\":"
                            "\"T:ID\",\"descending\":true}]}"),
            std::string::npos)
      << json.str();
  EXPECT_NE(json.str().find("{\"T:ID\":7,\"T:CODE\":\"ab\",\"T:AMOUNT\":1.25,"
                            "\"T:RATE\":0.5,\"T:TAGS\":[7,-7],"),
            std::string::npos)
      << json.str();
  EXPECT_EQ(table.Close(), 0);
}

// A missing file fails Open with kErrFileNotFound and leaves the table closed, so Next then
// reports kErrFileNotOpen.
TEST(StoredTableTest, ReportsMissingFilesAndTables) {
  platform::ScopedTempDir dir;
  PtfEngine engine;
  StoredTable table(&engine);
  EXPECT_EQ(table.Open(dir.Name("NONE.PTF"), "MCB"),
            fileaccess::kErrFileNotFound);
  EXPECT_FALSE(table.is_open());
  EXPECT_EQ(table.Next(), fileaccess::kErrFileNotOpen);
  std::vector<std::string> names;
  int fail = 0;
  EXPECT_NE(ListStoredTables(&engine, dir.Name("NONE.PTF"), "", &names, &fail),
            0);
}

}  // namespace
}  // namespace ptf::tools
