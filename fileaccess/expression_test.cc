// The expression evaluator: its language over a row with a field of each
// type it reads, the errors of expressions that do not compile, and input
// that must never crash it.
#include "fileaccess/expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fileaccess {
namespace {

// The row: one field of each readable type, a text holding a number, and
// two fields that have no single value.
struct Layout {
  // Each field is appended at the current end of the row, so offsets follow the order of the Add
  // calls and leave no gaps; row_size ends as the sum of all sizes.
  std::vector<ExpressionField> fields;
  size_t row_size = 0;

  // Arguments come in the order size, places, elements, but the struct's order is size,
  // element_count, places, which the initializer below keeps.
  void Add(const std::string& label, FieldType type, uint32_t size,
           uint8_t places = 0, uint32_t elements = 1) {
    fields.push_back(ExpressionField{
        label, type, static_cast<uint32_t>(row_size), size, elements, places});
    row_size += size;
  }
  // An unknown label fails the test and returns 0, so a misspelt label in a test shows up as a
  // failure rather than as a silent write at the row's start.
  uint32_t OffsetOf(const std::string& label) const {
    for (const ExpressionField& f : fields) {
      if (f.label == label) return f.offset;
    }
    ADD_FAILURE() << label;
    return 0;
  }
};

// The packing puts T:B at 4, T:S at 5 and T:NAME at 40, and the whole row is 88 bytes. T:ARR
// (three elements) and T:G (a GROUP) exist only for the kUnusableField cases.
Layout TestLayout() {
  Layout l;
  l.Add("T:ID", FieldType::kLong, 4);
  l.Add("T:B", FieldType::kByte, 1);
  l.Add("T:S", FieldType::kShort, 2);
  l.Add("T:US", FieldType::kUshort, 2);
  l.Add("T:UL", FieldType::kUlong, 4);
  l.Add("T:SR", FieldType::kSreal, 4);
  l.Add("T:R", FieldType::kReal, 8);
  l.Add("T:D", FieldType::kDecimal, 4, 2);  // DECIMAL(7,2)
  l.Add("T:PD", FieldType::kPdecimal, 3);   // PDECIMAL(5,0)
  l.Add("T:DT", FieldType::kDate, 4);
  l.Add("T:TM", FieldType::kTime, 4);
  l.Add("T:NAME", FieldType::kString, 10);
  l.Add("T:CS", FieldType::kCstring, 8);
  l.Add("T:PS", FieldType::kPstring, 8);
  l.Add("T:QTY", FieldType::kString, 6);
  l.Add("T:ARR", FieldType::kLong, 12, 0, 3);
  l.Add("T:G", FieldType::kGroup, 4);
  return l;
}

// The copy goes through memcpy because the packed offsets are unaligned (T:S lies at 5), so a
// direct store of a short or wider type there could be misaligned.
template <typename T>
void Put(std::vector<uint8_t>* row, uint32_t offset, T value) {
  std::memcpy(row->data() + offset, &value, sizeof value);
}

void PutBytes(std::vector<uint8_t>* row, uint32_t offset,
              std::vector<uint8_t> bytes) {
  std::memcpy(row->data() + offset, bytes.data(), bytes.size());
}

// The row starts zeroed, so bytes no Put touches read as 0. The Language cases expect the packed
// bytes of T:D and T:PD to read as -123.45 and 98765.
std::vector<uint8_t> TestRow(const Layout& l) {
  std::vector<uint8_t> row(l.row_size, 0);
  Put<int32_t>(&row, l.OffsetOf("T:ID"), 42);
  Put<uint8_t>(&row, l.OffsetOf("T:B"), 200);
  Put<int16_t>(&row, l.OffsetOf("T:S"), -1234);
  Put<uint16_t>(&row, l.OffsetOf("T:US"), 65000);
  Put<uint32_t>(&row, l.OffsetOf("T:UL"), 4000000000u);
  Put<float>(&row, l.OffsetOf("T:SR"), 1.5f);
  Put<double>(&row, l.OffsetOf("T:R"), -2.25);
  PutBytes(&row, l.OffsetOf("T:D"), {0x10, 0x01, 0x23, 0x45});
  PutBytes(&row, l.OffsetOf("T:PD"), {0x09, 0x87, 0x65});
  Put<int32_t>(&row, l.OffsetOf("T:DT"), 80000);
  Put<int32_t>(&row, l.OffsetOf("T:TM"), 360000);
  std::memcpy(row.data() + l.OffsetOf("T:NAME"), "Smith     ", 10);
  // The bytes after the NUL ("xyz") must not count, so CS reads as "it's".
  std::memcpy(row.data() + l.OffsetOf("T:CS"), "it's\0xyz", 8);
  // The literal is split because "\x05a" would read 'a' as part of the hex escape. The count byte
  // 5 covers `a "b"`, so the trailing "zz" is ignored.
  std::memcpy(row.data() + l.OffsetOf("T:PS"),
              "\x05"
              "a \"b\"zz",
              8);
  // Leading blanks with a decimal number, so QTY both compares and multiplies as 12.5.
  std::memcpy(row.data() + l.OffsetOf("T:QTY"), "  12.5", 6);
  return row;
}

// A failed compile is reported, but evaluation still goes on with the untouched default
// expression, which is true for every row.
bool Judge(const Layout& l, const std::string& text,
           const std::vector<uint8_t>& row) {
  CompiledExpression e;
  const ExpressionStatus s =
      CompiledExpression::Compile(text, l.fields, l.row_size, &e);
  EXPECT_TRUE(s.ok()) << text << ": " << DescribeExpressionStatus(s);
  return e.Evaluate(row);
}

TEST(ExpressionTest, Language) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Worked traces: 2 * -ID + +1 is 2 * -42 + 1 = -83. NAME < 'smith' holds because 'S' sorts below
  // 's'. NAME < '\xE9' holds only with unsigned bytes. "Smith" holds no number, so NAME > 5
  // compares "Smith" with "5" as text. ID < 'abc' compares "42" with "abc". CS > 12 compares
  // "it's" with "12". QTY * 2 is 25, while NAME + 1 reads NAME as 0. ID / (B - 200) divides by
  // zero and gives 0.
  const Case cases[] = {
      // Labels with and without the prefix, in any case.
      {"ID = 42", true},
      {"T:ID = 42", true},
      {"t:id=42", true},
      {"iD = 41", false},
      // Every comparison.
      {"ID <> 42", false},
      {"ID < 42", false},
      {"ID <= 42", true},
      {"ID > 41.5", true},
      {"ID >= 42.5", false},
      // Each numeric type read as stored.
      {"B = 200", true},
      {"S = -1234", true},
      {"US = 65000", true},
      {"UL = 4000000000", true},
      {"SR = 1.5", true},
      {"R = -2.25", true},
      {"D = -123.45", true},
      {"PD = 98765", true},
      {"DT = 80000", true},
      {"TM = 360000", true},
      // Arithmetic: precedence, left grouping, unary minus and plus.
      {"1 + 2 * 3 = 7", true},
      {"(1 + 2) * 3 = 9", true},
      {"10 - 4 - 3 = 3", true},
      {"12 / 4 / 3 = 1", true},
      {"-2 * -3 = 6", true},
      {"- ID = -42", true},
      {"2 * -ID + +1 = -83", true},
      {"ID * 2 >= 84 + .5 - 0.5", true},
      {"ID / 0 = 0", true},
      // A literal on either side of a field.
      {"42 = ID", true},
      {"41 < ID", true},
      {"42 < ID", false},
      {"-1234 >= S", true},
      {"'Smith' = NAME", true},
      {"'Smitz' > NAME", true},
      {"'Smitz' <= NAME", false},
      {"ID / (B - 200) = 0", true},
      // NOT below comparisons, AND above OR, any case, and & | ~.
      {"ID = 1 OR ID = 42 AND B = 200", true},
      {"1 OR 0 AND 0", true},
      {"(1 OR 0) AND 0", false},
      {"NOT ID = 1", true},
      {"NOT ID = 42 OR B = 200", true},
      {"NOT (ID = 42 OR B = 200)", false},
      {"not not ID", true},
      {"id = 42 and b = 200", true},
      {"Id = 42 AnD NoT B = 1", true},
      {"~(ID = 42) | B = 200 & S < 0", true},
      {"ID = 42 & B = 1", false},
      // Numbers and texts as conditions; comparisons give 1 or 0.
      {"ID", true},
      {"ID - 42", false},
      {"NAME", true},
      {"'   '", false},
      {"(ID = 42) + (B = 200) = 2", true},
      {"(ID AND B) = 1", true},
      {"(0 OR ID) = 1", true},
      {"(ID AND 0) + (0 OR 0) = 0", true},
      {"NOT NAME", false},
      {"ID < 50 = 1", true},
      // Texts: clipped, either quote, doubled quotes, unsigned byte order.
      {"NAME = 'Smith'", true},
      {"NAME = 'Smith   '", true},
      {"NAME = \"Smith\"", true},
      {"NAME <> 'smith'", true},
      {"NAME < 'smith'", true},
      {"NAME > 'Smit' AND NAME < 'Smiti'", true},
      {"NAME < '\xE9'", true},
      {"CS = 'it''s'", true},
      {"PS = \"a \"\"b\"\"\"", true},
      {"'' = ''", true},
      // A text compared with a number: numerically when it holds one...
      {"QTY = 12.5", true},
      {"QTY > 9", true},
      {"ID = ' 42 '", true},
      {"ID = '+42'", true},
      // ...else as text against the number written out.
      {"NAME = 5", false},
      {"NAME > 5", true},
      {"ID < 'abc'", true},
      {"'abc' < ID", false},
      {"CS > 12", true},
      // Arithmetic reads texts as numbers, 0 when they hold none.
      {"QTY * 2 = 25", true},
      {"NAME + 1 = 1", true},
  };
  const Layout l = TestLayout();
  const std::vector<uint8_t> row = TestRow(l);
  for (const Case& c : cases) {
    EXPECT_EQ(Judge(l, c.text, row), c.expected) << c.text;
  }
}

TEST(ExpressionTest, ErrorsNameTheirCodeAndPosition) {
  struct Case {
    std::string text;
    ExpressionError error;
    size_t position;
  };
  using E = ExpressionError;
  // A position is the offset of the offending token, or the text's length when input ran out. For
  // "(ID = 42 B)" the missing ")" is reported at the B (9). For "ID == 3" the missing operand is
  // at the second "=" (4). The 400-deep nesting fails at offset 256, the first "(" past the limit.
  const Case cases[] = {
      {"", E::kEmpty, 0},
      {" \t ", E::kEmpty, 0},
      {"(ID = 42", E::kMissingParenthesis, 8},
      {"((ID = 42) AND B", E::kMissingParenthesis, 16},
      {"(ID = 42 B)", E::kMissingParenthesis, 9},
      {"ID = 42)", E::kUnexpectedParenthesis, 7},
      {"()", E::kMissingOperand, 1},
      {"ID =", E::kMissingOperand, 4},
      {"ID = 42 AND", E::kMissingOperand, 11},
      {"AND ID", E::kMissingOperand, 0},
      {"ID == 3", E::kMissingOperand, 4},
      {"ID * / 2", E::kMissingOperand, 5},
      {"NAME = 'abc", E::kUnterminatedString, 7},
      {"NAME = \"abc'", E::kUnterminatedString, 7},
      {"NAME = 'it''", E::kUnterminatedString, 7},
      {"NOPE = 1", E::kUnknownLabel, 0},
      {"ID = 1 OR X:ID = 1", E::kUnknownLabel, 10},
      {"T: = 1", E::kUnknownLabel, 0},
      {"ARR = 1", E::kUnusableField, 0},
      {"G = 1", E::kUnusableField, 0},
      {"1.2.3 = 1", E::kBadNumber, 0},
      {"ID = 42 B", E::kExtraInput, 8},
      {"ID 42", E::kExtraInput, 3},
      {"ID # 3", E::kUnexpectedCharacter, 3},
      {"ID = 1 ; ID = 2", E::kUnexpectedCharacter, 7},
      {std::string(400, '(') + "1" + std::string(400, ')'), E::kTooComplex,
       kMaxExpressionDepth},
  };
  const Layout l = TestLayout();
  for (const Case& c : cases) {
    CompiledExpression e;
    const ExpressionStatus s =
        CompiledExpression::Compile(c.text, l.fields, l.row_size, &e);
    EXPECT_EQ(s.error, c.error)
        << c.text << ": " << DescribeExpressionStatus(s);
    EXPECT_EQ(s.position, c.position) << c.text;
  }
  // The description is the error's text, then " at " and the position.
  EXPECT_EQ(DescribeExpressionStatus({E::kUnknownLabel, 12}),
            "unknown label at 12");
}

TEST(ExpressionTest, FieldsAreReadOnlyInsideTheRow) {
  const Layout l = TestLayout();
  // NAME occupies 40..49, so name_end is 50: one byte short of it is refused, and exactly 50 is
  // enough.
  const uint32_t name_end = l.OffsetOf("T:NAME") + 10;
  CompiledExpression e;
  // A field beyond the row size given to Compile is refused...
  EXPECT_EQ(CompiledExpression::Compile("NAME = ''", l.fields, name_end - 1, &e)
                .error,
            ExpressionError::kFieldOutsideRow);
  ASSERT_TRUE(
      CompiledExpression::Compile("NAME = '' AND R = 0", l.fields, name_end, &e)
          .ok());
  // ...and a shorter row at evaluation reads it as empty or 0.
  const std::vector<uint8_t> row = TestRow(l);
  // With the full row, NAME reads "Smith", which is not empty, so the AND fails.
  EXPECT_FALSE(e.Evaluate(row));
  // The first 17 bytes end where R begins, so both NAME and R lie beyond them and read as the
  // empty text and 0, which makes both comparisons true.
  EXPECT_TRUE(e.Evaluate(std::span(row).first(l.OffsetOf("T:R"))));
  // An empty row gives the same result: every field is beyond it.
  EXPECT_TRUE(e.Evaluate({}));
}

TEST(ExpressionTest, FailedCompileLeavesTheExpression) {
  const Layout l = TestLayout();
  std::vector<uint8_t> row = TestRow(l);
  CompiledExpression e;
  EXPECT_TRUE(e.Evaluate(row));  // a default expression keeps every row
  ASSERT_TRUE(
      CompiledExpression::Compile("ID = 7", l.fields, l.row_size, &e).ok());
  // The expression now checks ID = 7, and the row holds 42.
  EXPECT_FALSE(e.Evaluate(row));
  EXPECT_FALSE(
      CompiledExpression::Compile("ID = (", l.fields, l.row_size, &e).ok());
  // The failed compile of "ID = (" must keep "ID = 7". Setting ID to 7 below proves that the old
  // program is still the one that runs.
  EXPECT_FALSE(e.Evaluate(row));
  Put<int32_t>(&row, l.OffsetOf("T:ID"), 7);
  EXPECT_TRUE(e.Evaluate(row));
}

// Long chains and deep nesting are refused rather than recursed into;
// garbage never crashes the compiler, and whatever compiles evaluates.
TEST(ExpressionTest, LongAndGarbageInputNeverCrashes) {
  const Layout l = TestLayout();
  const std::vector<uint8_t> row = TestRow(l);
  CompiledExpression e;
  std::string chain = "ID";
  // That is 1000 left-grouped additions: the depth limit counts a long operator chain, not only
  // parentheses.
  for (int i = 0; i < 1000; ++i) chain += " + ID";
  EXPECT_EQ(CompiledExpression::Compile(chain, l.fields, l.row_size, &e).error,
            ExpressionError::kTooComplex);
  // Right-nested to the depth limit: the program's stacks hold every
  // pending left side.
  int deepest = 0;
  // Levels span both sides of kMaxExpressionDepth. Past the limit, kTooComplex is the only failure
  // allowed.
  for (int levels = 240; levels <= 260; ++levels) {
    std::string sum, texts;
    for (int i = 0; i < levels; ++i) {
      sum += "ID + (";
      texts += "NAME < (";
    }
    // The sum holds levels + 1 IDs, so it equals 42 * (levels + 1).
    sum += "ID" + std::string(levels, ')');
    // Inside out: (1) is 1. "Smith" holds no number, so NAME < 1 compares text with "1" and gives
    // 0, and each outer NAME < 0 gives 0 the same way. The whole expression is false.
    texts += "1" + std::string(levels, ')');
    const ExpressionStatus s = CompiledExpression::Compile(
        sum + " = " + std::to_string(42 * (levels + 1)), l.fields, l.row_size,
        &e);
    if (!s.ok()) {
      EXPECT_EQ(s.error, ExpressionError::kTooComplex);
      continue;
    }
    deepest = levels;
    EXPECT_TRUE(e.Evaluate(row)) << levels;
    if (CompiledExpression::Compile(texts, l.fields, l.row_size, &e).ok()) {
      EXPECT_FALSE(e.Evaluate(row)) << levels;
    }
  }
  // The depth reached must stay close to the limit of 256.
  EXPECT_GE(deepest, 250);

  // Parts without fields fold as they are read: a long chain of them
  // stays shallow.
  std::string constants;
  // Each piece folds to 1 as it is read, so 50000 ANDs compile. The final ID = 42 keeps the result
  // true on the row.
  for (int i = 0; i < 50000; ++i) constants += "'x' = 'x' AND 2 > 1 AND ";
  ASSERT_TRUE(CompiledExpression::Compile(constants + "ID = 42", l.fields,
                                          l.row_size, &e)
                  .ok());
  EXPECT_TRUE(e.Evaluate(row));
  std::string nots;
  // NOT chains and runs of unary minus are refused by depth, just as parentheses are.
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(
      CompiledExpression::Compile(nots + "ID", l.fields, l.row_size, &e).error,
      ExpressionError::kTooComplex);
  EXPECT_EQ(CompiledExpression::Compile(std::string(1 << 20, '-') + "1",
                                        l.fields, l.row_size, &e)
                .error,
            ExpressionError::kTooComplex);
  // A million letters form one label that names no field.
  EXPECT_EQ(CompiledExpression::Compile(std::string(1 << 20, 'A'), l.fields,
                                        l.row_size, &e)
                .error,
            ExpressionError::kUnknownLabel);
  // A million-digit number is refused as a bad number.
  EXPECT_EQ(CompiledExpression::Compile(std::string(1 << 20, '9') + " > ID",
                                        l.fields, l.row_size, &e)
                .error,
            ExpressionError::kBadNumber);

  // Random pieces of the language glued together, and random bytes.
  static const char* const kPieces[] = {
      "ID", "name", "QTY", "D", "R",    "PS", "CS",  "(",   ")",    "'a'",
      "'",  "\"",   "''",  "1", "2.5",  ".",  "0",   "AND", "OR",   "NOT",
      "~",  "&",    "|",   "=", "<>",   "<",  "<=",  ">",   ">=",   "+",
      "-",  "*",    "/",   " ", "T:ID", ":",  "ARR", "X",   "\x01", "\xFF"};
  // A fixed seed makes every run generate the same texts, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Between 0 and 23 pieces, so empty texts are included too.
    const int count = static_cast<int>(random() % 24);
    for (int j = 0; j < count; ++j) {
      // Every fourth text is built from raw bytes, including NUL and high bytes, instead of
      // language pieces.
      if (i % 4 == 3) {
        text += static_cast<char>(random() % 256);
      } else {
        text += kPieces[random() % std::size(kPieces)];
      }
    }
    CompiledExpression compiled;
    const ExpressionStatus s =
        CompiledExpression::Compile(text, l.fields, l.row_size, &compiled);
    if (s.ok()) {
      compiled.Evaluate(row);
      // The prefix length runs from 0 to 87 bytes, so rows that end inside a field are exercised
      // as well.
      compiled.Evaluate(std::span(row).first(random() % row.size()));
    } else {
      // A failed compile must never report a position past the end of its text.
      EXPECT_LE(s.position, text.size()) << text;
    }
  }
}

}  // namespace
}  // namespace fileaccess
