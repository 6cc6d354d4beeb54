// Key value encoding: every field type, descending components, the text
// transform (NOCASE, expansions, collation, OEM tables) and the OPT blank
// test, on attached tables (no file needed).
#include "ptf/keys/key_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileaccess/field_types.h"
#include "platform/codepage.h"
#include "ptf/keys/keys.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/testing/test_declaration.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::Field;
using testing::TestDeclaration;
using Bytes = std::vector<uint8_t>;

// A table with one field of `type` and `size` and a key over it.
class OneField {
 public:
  OneField(FieldType type, uint32_t size, bool descending = false,
           uint32_t key_flags = 0)
      : decl_({Field(type, size, "T:F")}) {
    decl_.AddKey("T:K", key_flags, {descending ? -1 : 1});
    if (AttachTable(&table_, decl_.Descriptor("t")) != 0 ||
        table_.keys.size() != 1) {
      throw std::runtime_error("the test table does not attach");
    }
  }
  PtfTable& table() { return table_; }
  const PtfKey& key() { return table_.keys[0]; }
  Bytes Encode(const Bytes& field) { return EncodeKey(table_, key(), field); }

 private:
  TestDeclaration decl_;
  PtfEngine engine_;
  PtfTable table_{&engine_};
};

template <typename T>
Bytes LittleEndian(T value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));  // the rows' byte order
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(KeyCoderTest, NumbersEncodeAsTheTableSays) {
  struct Case {
    const char* what;
    FieldType type;
    Bytes stored;
    Bytes encoded;
  };
  const Case cases[] = {
      {"LONG -1",
       FieldType::kLong,
       LittleEndian<int32_t>(-1),
       {0x7F, 0xFF, 0xFF, 0xFF}},
      {"LONG 0",
       FieldType::kLong,
       LittleEndian<int32_t>(0),
       {0x80, 0x00, 0x00, 0x00}},
      {"LONG 1",
       FieldType::kLong,
       LittleEndian<int32_t>(1),
       {0x80, 0x00, 0x00, 0x01}},
      {"SHORT -2", FieldType::kShort, LittleEndian<int16_t>(-2), {0x7F, 0xFE}},
      {"USHORT 0x1234",
       FieldType::kUshort,
       LittleEndian<uint16_t>(0x1234),
       {0x12, 0x34}},
      {"ULONG",
       FieldType::kUlong,
       LittleEndian<uint32_t>(0x80000001),
       {0x80, 0x00, 0x00, 0x01}},
      {"DATE",
       FieldType::kDate,
       LittleEndian<uint32_t>(0x00010203),
       {0x00, 0x01, 0x02, 0x03}},
      {"TIME",
       FieldType::kTime,
       LittleEndian<uint32_t>(0x0A0B0C0D),
       {0x0A, 0x0B, 0x0C, 0x0D}},
      {"BYTE", FieldType::kByte, {0xFE}, {0xFE}},
      {"REAL 1.0",
       FieldType::kReal,
       LittleEndian<double>(1.0),
       {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"REAL -1.0",
       FieldType::kReal,
       LittleEndian<double>(-1.0),
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"SREAL 2.0",
       FieldType::kSreal,
       LittleEndian<float>(2.0f),
       {0xC0, 0x00, 0x00, 0x00}},
      // Sign nibble 0: the top bit is set; sign nibble F: cleared, the top
      // bit set, then every byte inverted.
      {"DECIMAL +12", FieldType::kDecimal, {0x00, 0x12}, {0x80, 0x12}},
      {"DECIMAL -12", FieldType::kDecimal, {0xF0, 0x12}, {0x7F, 0xED}},
  };
  for (const Case& c : cases) {
    OneField t(c.type, static_cast<uint32_t>(c.stored.size()));
    EXPECT_EQ(t.Encode(c.stored), c.encoded) << c.what;
  }
  // Other types (only overlaying fields can have them) are taken as
  // stored.
  OneField other(FieldType::kString, 2);
  other.table().fields[0].type = FieldType::kPdecimal;
  EXPECT_EQ(other.Encode(Bytes{0x12, 0x3F}), (Bytes{0x12, 0x3F}));
}

// Encodings of `values` in order must increase (or, descending, decrease)
// strictly as unsigned bytes.
void ExpectOrdered(OneField& t, const std::vector<Bytes>& values,
                   bool descending, const char* what) {
  for (size_t i = 1; i < values.size(); ++i) {
    const Bytes a = t.Encode(values[i - 1]);
    const Bytes b = t.Encode(values[i]);
    if (descending) {
      EXPECT_GT(a, b) << what << " at " << i;
    } else {
      EXPECT_LT(a, b) << what << " at " << i;
    }
  }
}

TEST(KeyCoderTest, SignedValuesKeepTheirOrderAscendingAndDescending) {
  std::vector<Bytes> reals;
  for (double d : {-1e300, -2.0, -1.0, -0.5, 0.0, 1.0, 3.5, 1e300}) {
    reals.push_back(LittleEndian(d));
  }
  std::vector<Bytes> sreals;
  for (float f : {-2.0f, -1.0f, 0.0f, 1.0f}) sreals.push_back(LittleEndian(f));
  std::vector<Bytes> longs;
  for (int32_t v : {INT32_MIN, -70000, -1, 0, 1, 70000, INT32_MAX}) {
    longs.push_back(LittleEndian(v));
  }
  // DECIMAL(3) values -999, -12, -3, 0, 5, 12, 999: sign nibble and BCD.
  const std::vector<Bytes> decimals = {{0xF9, 0x99}, {0xF0, 0x12}, {0xF0, 0x03},
                                       {0x00, 0x00}, {0x00, 0x05}, {0x00, 0x12},
                                       {0x09, 0x99}};
  for (bool descending : {false, true}) {
    OneField real(FieldType::kReal, 8, descending);
    ExpectOrdered(real, reals, descending, "REAL");
    OneField sreal(FieldType::kSreal, 4, descending);
    ExpectOrdered(sreal, sreals, descending, "SREAL");
    OneField lng(FieldType::kLong, 4, descending);
    ExpectOrdered(lng, longs, descending, "LONG");
    OneField dec(FieldType::kDecimal, 2, descending);
    ExpectOrdered(dec, decimals, descending, "DECIMAL");
  }
  // A descending component is the ascending encoding inverted.
  OneField up(FieldType::kReal, 8), down(FieldType::kReal, 8, true);
  Bytes inverted = up.Encode(LittleEndian(-2.0));
  for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
  EXPECT_EQ(down.Encode(LittleEndian(-2.0)), inverted);
}

TEST(KeyCoderTest, TextFieldsPadAndOrder) {
  OneField c(FieldType::kCstring, 5);
  // The default weights are the identity: AB and three zero weights.
  EXPECT_EQ(c.Encode(Bytes{'A', 'B', 0, 'Z', 'Z'}), (Bytes{'A', 'B', 0, 0, 0}));
  EXPECT_LT(c.Encode(Bytes{'A', 'B', 0, 0, 0}),
            c.Encode(Bytes{'A', 'B', 'C', 0, 0}));
  // A CSTRING without terminator takes all its bytes.
  EXPECT_EQ(c.Encode(Text("ABCDE")), Text("ABCDE"));

  OneField p(FieldType::kPstring, 5);
  EXPECT_EQ(p.Encode(Bytes{2, 'A', 'B', 'Q', 'Q'}), (Bytes{'A', 'B', 0, 0, 0}));
  // A length beyond the field takes what the field holds.
  EXPECT_EQ(p.Encode(Bytes{200, 'A', 'B', 'C', 'D'}),
            (Bytes{'A', 'B', 'C', 'D', 0}));

  OneField s(FieldType::kString, 3);
  EXPECT_EQ(s.Encode(Text("ab ")), Text("ab "));
  OneField sd(FieldType::kString, 2, /*descending=*/true);
  EXPECT_EQ(sd.Encode(Text("AB")), (Bytes{0xBE, 0xBD}));
}

TEST(KeyCoderTest, NocaseFoldsOnlyMarkedCharacters) {
  OneField t(FieldType::kString, 4, false, fileaccess::kKeyNocase);
  EXPECT_EQ(t.Encode(Text("abC1")), Text("ABC1"));
  // The default class flags mark a to z only.
  EXPECT_EQ(t.Encode(Bytes{0xE4, 'x', ' ', ' '}), (Bytes{0xE4, 'X', ' ', ' '}));
  OneField cased(FieldType::kString, 4);
  EXPECT_EQ(cased.Encode(Text("abC1")), Text("abC1"));
}

TEST(KeyCoderTest, ExpansionsAndCollationUseTheTablesCharset) {
  OneField t(FieldType::kString, 3, false, fileaccess::kKeyNocase);
  auto charset =
      std::make_unique<CharsetTables>(CharsetTables::PlatformDefaults());
  uint8_t* e = charset->bytes.data() + CharsetTables::kExpansionsOffset;
  // 0xC6 expands to A E; 'x' (folded to X first) to S S.
  e[0] = 0xC6, e[1] = 'A', e[2] = 'E';
  e[4] = 'X', e[5] = 'S', e[6] = 'S';
  // 'B' weighs less than 'A'.
  charset->bytes[CharsetTables::kWeightsOffset + 'B'] = 1;
  t.table().charset = std::move(charset);

  // The expansion makes AE; the output stops after three bytes, so Y is
  // dropped.
  EXPECT_EQ(t.Encode(Bytes{0xC6, 'Q', 'Y'}), (Bytes{'A', 'E', 'Q'}));
  EXPECT_EQ(t.Encode(Text("AxY")), (Bytes{'A', 'S', 'S'}));
  EXPECT_EQ(t.Encode(Text("AB ")), (Bytes{'A', 1, ' '}));
  EXPECT_LT(t.Encode(Text("B  ")), t.Encode(Text("A  ")));
}

TEST(KeyCoderTest, OemTablesConvertTextAndUseOemWeights) {
  OneField t(FieldType::kString, 2);
  auto charset =
      std::make_unique<CharsetTables>(CharsetTables::PlatformDefaults());
  const uint8_t oem = platform::AnsiToOemChar(0xC4);  // A with diaeresis
  ASSERT_NE(oem, 0xC4);
  charset->bytes[CharsetTables::kOemWeightsOffset + oem] = 'A';
  // The ANSI weights must not be used for an OEM table.
  charset->bytes[CharsetTables::kWeightsOffset + 0xC4] = 0x01;
  t.table().charset = std::move(charset);
  EXPECT_EQ(t.Encode(Bytes{0xC4, 'z'}), (Bytes{0x01, 'z'}));
  t.table().attributes |= TableAttr::kOem;
  EXPECT_EQ(t.Encode(Bytes{0xC4, 'z'}), (Bytes{'A', 'z'}));
}

TEST(KeyCoderTest, BlankForOptLooksAtTheStoredRow) {
  TestDeclaration decl({Field(FieldType::kString, 2, "T:S"),
                        Field(FieldType::kCstring, 3, "T:C"),
                        Field(FieldType::kLong, 4, "T:L")});
  decl.AddKey("T:OPT", fileaccess::kKeyOpt, {1, 2, 3});
  decl.AddKey("T:PLAIN", 0, {1, 2, 3});
  PtfEngine engine;
  PtfTable table(&engine);
  ASSERT_EQ(AttachTable(&table, decl.Descriptor("t")), 0);
  const Bytes blank = {' ', ' ', 0, 'x', 'y', 0, 0, 0, 0};
  EXPECT_TRUE(IsBlankForOpt(table, table.keys[0], blank));
  EXPECT_FALSE(IsBlankForOpt(table, table.keys[1], blank));
  for (size_t i : {0, 2, 8}) {
    Bytes row = blank;
    row[i] = 1;
    EXPECT_FALSE(IsBlankForOpt(table, table.keys[0], row)) << i;
  }
}

TEST(KeyCoderTest, FieldOutsideTheRowFails) {
  OneField t(FieldType::kLong, 4);
  try {
    t.Encode(Bytes{1, 2, 3});
    FAIL() << "no PtfFail";
  } catch (const PtfFail& f) {
    EXPECT_EQ(f.code(), fail::kKeyFieldOutsideRow);
  }
}

}  // namespace
}  // namespace ptf
