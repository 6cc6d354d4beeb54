// The values of a stored row as text that people and other programs can
// read: numbers as decimal numbers, texts clipped and in UTF-8, and bytes
// whose form is not known as hexadecimal.
#ifndef TOOLS_FIELD_VALUES_H_
#define TOOLS_FIELD_VALUES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ptf/table/ptf_table.h"

namespace ptf::tools {

// One value of a row.
struct Cell {
  enum class Kind {
    kNumber,  // `text` is a decimal number ("-12", "0.25")
    kText,    // `text` is UTF-8 text
    kBytes,   // `text` is "0x" and two hexadecimal digits per byte
    kNull,    // no value: a REAL that is not a number, a field outside the row
    kList,    // an array field: `elements`, one per element
  };
  Kind kind = Kind::kNull;
  std::string text;
  std::vector<Cell> elements;

  bool operator==(const Cell&) const = default;
};

// Whether the field is shown as a column of its own: every field but a
// GROUP, whose members are shown instead.
bool IsShownField(const PtfField& field);

// The value of `field` in `row` (a row image in the program's code page).
// BYTE, SHORT, USHORT, LONG, ULONG, DATE and TIME are integers; SREAL and
// REAL decimal numbers in the shortest form that reads back to the same
// value, never with an exponent; DECIMAL the signed decimal number of its
// digits and places; STRING clipped, CSTRING up to its terminator, PSTRING
// its counted bytes; any other type its bytes. A field with more than one
// element is a kList. A field that does not lie inside `row` is kNull.
Cell FieldCell(const PtfField& field, std::span<const uint8_t> row);

// The value of a memo after a read: a text MEMO clipped, a BINARY memo or a
// BLOB as bytes.
Cell MemoCell(const PtfMemo& memo);

// `text` (Windows-1252, the program's character set) in UTF-8.
std::string AnsiToUtf8(std::string_view text);

// A REAL as a decimal number: the shortest digits that read back to the
// same value, in fixed notation ("0.1", "-2.5", "100000000000000000000").
// Empty for infinities and NaN.
std::string RealText(double value);

// The DECIMAL value of `bytes` (packed decimal digits, the high nibble of
// the first byte the sign: 0 positive, anything else negative) with
// `places` decimal places, e.g. "-12.50"; empty when a digit nibble is not
// a decimal digit.
std::string DecimalText(std::span<const uint8_t> bytes, uint8_t places);

// The type of a field as declared: "LONG", "STRING(12)", "DECIMAL(9,2)",
// with " DIM(n)" for an array.
std::string FieldTypeText(const PtfField& field);

// The attributes of a key: "DUP OPT NOCASE PRIMARY INDEX"..., in that
// order, each only when set; "" for none.
std::string KeyAttributeText(uint8_t attributes);

// The attributes of a memo: "MEMO" or "BLOB", then " BINARY" when set.
std::string MemoAttributeText(const PtfMemo& memo);

}  // namespace ptf::tools

#endif  // TOOLS_FIELD_VALUES_H_
