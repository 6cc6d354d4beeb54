// The runtime's expression evaluator: a condition over the fields of a row,
// compiled once and judged on many rows (the filter of a BUILD of a dynamic
// index).
//
// Language, lowest precedence first:
//   or      := and { ("OR" | "|") and }
//   and     := not { ("AND" | "&") not }
//   not     := ("NOT" | "~") not | compare
//   compare := sum { ("=" | "<>" | "<" | "<=" | ">" | ">=") sum }
//   sum     := product { ("+" | "-") product }
//   product := unary { ("*" | "/") unary }
//   unary   := ("-" | "+") unary | primary
//   primary := number | string | label | "(" or ")"
// Keywords are read in any case. A number is digits with an optional
// decimal point ("12", "0.5", ".5", "5."); a sign in front is the unary
// operator. A string is quoted with ' or " and holds its quote doubled
// ('it''s'). A label names a field: the field's whole label ("MCB:RECNO")
// or the label without the table's prefix (the part up to its first
// colon: "RECNO"), letters compared without regard to case; a whole label
// wins over a shortened one, and among shortened ones the first field
// does. Binary operators of one level group from the left, comparisons
// too (A < B = 1 compares the truth of A < B with 1).
//
// Values are numbers (doubles) or texts. Integer, real and decimal fields
// read as numbers; STRING, CSTRING and PSTRING fields and string literals
// as texts without their trailing blanks (CSTRING up to its NUL, PSTRING
// its counted bytes). Two texts compare byte by byte (unsigned), the
// shorter first when one is the start of the other; two numbers compare
// numerically. A text compared with a number is read as a number when it
// holds one (optional blanks and sign, digits with an optional decimal
// point), and otherwise compared as text with the number written out in
// the shortest form that reads back the same ("3", "12.5"). Arithmetic
// reads texts as numbers (0 when a text holds none); division by zero
// gives 0. Comparisons, AND, OR and NOT give 1 or 0. A number used as a
// condition is true when it is not zero, a text when it is not blank.
//
// Fields that cannot be read as one value are refused when the expression
// is compiled: arrays (more than one element), GROUPs, MEMOs, BLOBs and
// the types without a stored value form. A field that does not lie inside
// the row size given to Compile is refused too; a row shorter than that
// given to Evaluate reads such fields as 0 or the empty text, never beyond
// its end.
#ifndef FILEACCESS_EXPRESSION_H_
#define FILEACCESS_EXPRESSION_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/field_types.h"

namespace fileaccess {

// A field an expression may name, and where its value lies in a row.
struct ExpressionField {
  std::string label;  // e.g. "MCB:RECNO"
  FieldType type = FieldType::kEnd;
  uint32_t offset = 0;         // in the row
  uint32_t size = 0;           // bytes of the whole field, all elements
  uint32_t element_count = 1;  // the product of its dimensions
  uint8_t places = 0;          // DECIMAL, PDECIMAL: decimal places
};

// Why an expression did not compile.
enum class ExpressionError : uint8_t {
  kOk = 0,
  kEmpty,                  // no text, or only blanks
  kUnexpectedCharacter,    // a character that starts no token
  kUnterminatedString,     // a quote without its closing quote
  kBadNumber,              // a number that does not read
  kUnknownLabel,           // a label that names no field
  kUnusableField,          // an array, GROUP, MEMO, BLOB or valueless type
  kFieldOutsideRow,        // the field lies beyond the row
  kMissingOperand,         // an operator without its operand
  kMissingParenthesis,     // a "(" without its ")"
  kUnexpectedParenthesis,  // a ")" without its "("
  kExtraInput,             // more text after a whole expression
  kTooComplex,             // nested deeper than kMaxExpressionDepth
};

// Operators and parentheses may nest this deep.
inline constexpr uint32_t kMaxExpressionDepth = 256;

// A short English description of the error ("unknown label").
std::string_view ExpressionErrorText(ExpressionError error);

struct ExpressionStatus {
  ExpressionError error = ExpressionError::kOk;
  size_t position = 0;  // byte offset in the text where it was found
  bool ok() const { return error == ExpressionError::kOk; }
};

// "unknown label at 12": the error and its position, for messages.
std::string DescribeExpressionStatus(const ExpressionStatus& status);

// A compiled expression: a small stack program with labels resolved to
// the fields' places in the row, literals read, parts without fields
// folded to their values, a comparison of a field with a literal fused
// into one step, and AND and OR that skip their right side when the left
// decides. Evaluate allocates nothing and does not change the expression,
// so one compiled expression may judge rows on several threads.
class CompiledExpression {
 public:
  CompiledExpression();
  ~CompiledExpression();
  CompiledExpression(CompiledExpression&&) noexcept;
  CompiledExpression& operator=(CompiledExpression&&) noexcept;

  // Compiles `text` over `fields` for rows of `row_size` bytes. On success
  // *out holds the expression; on failure *out is left as it was and the
  // status names the error and where it was found.
  static ExpressionStatus Compile(std::string_view text,
                                  std::span<const ExpressionField> fields,
                                  size_t row_size, CompiledExpression* out);

  // The truth of the expression for `row`. A default-made expression is
  // true for every row.
  bool Evaluate(std::span<const uint8_t> row) const;

 private:
  friend class ExpressionCompiler;
  struct Step;

  // Runs the program on `row`: the value it leaves.
  double Run(std::span<const uint8_t> row) const;

  std::vector<Step> steps_;         // a small stack program
  std::vector<std::string> texts_;  // string literals, clipped
};

}  // namespace fileaccess

#endif  // FILEACCESS_EXPRESSION_H_
