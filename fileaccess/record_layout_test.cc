/*
 * Tests the packed-number codec, the layout builder and decoder, ClearRecord and DeclarationText,
 * most of them against the one layout RichLayout builds, whose decoded offsets, sizes and depths
 * are checked entry by entry. Header wraps hand-written entry bytes in a GROUP header, and each
 * malformed layout must yield one named LayoutError. The truncation sweep passes every prefix of
 * the rich layout in an exact-size heap copy, so that any read beyond the given bytes shows under
 * the address sanitizer.
 */
#include "fileaccess/record_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fileaccess/declaration_text.h"
#include "fileaccess/packed_number.h"

namespace fileaccess {
namespace {

// Each case gives the encoded bytes and the value they decode to; the decoder must also report
// using every byte, so a form read as longer or shorter than it is fails on `used`.
TEST(PackedNumberTest, DecodesExamples) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t value;
  };
  const Case cases[] = {
      {{0x0C}, 12},
      {{0x20, 0x40}, 64},
      {{0x81}, -1},
      {{0x41, 0x00, 0x00}, 65536},
      {{0x7F, 0xFF, 0xFF, 0xFF}, kPackedMaxMagnitude},
      {{0xE0, 0x00, 0x01, 0x00}, -256},
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    size_t used = 0;
    ASSERT_TRUE(DecodePackedNumber(c.bytes, &value, &used));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(used, c.bytes.size());
  }
}

TEST(PackedNumberTest, RefusesMissingFollowingBytes) {
  const uint8_t bytes[] = {0x41, 0x00};  // announces two following bytes
  int32_t value = 0;
  size_t used = 0;
  EXPECT_FALSE(DecodePackedNumber(std::span(bytes, 2), &value, &used));
  EXPECT_FALSE(DecodePackedNumber({}, &value, &used));
}

// The values straddle each length boundary, such as 31 and 32 or 8191 and 8192, and include
// negatives, so every encoded length is exercised.
TEST(PackedNumberTest, RoundTripsWithShortestForm) {
  const int32_t values[] = {0,          1,
                            31,         32,
                            -31,        8191,
                            8192,       65536,
                            -2097151,   2097152,
                            -65536,     1 << 28,
                            -(1 << 28), kPackedMaxMagnitude};
  for (int32_t v : values) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePackedNumber(v, &bytes)) << v;
    // The shortest form depends on the magnitude alone: below 2^5 one byte, below 2^13 two, below
    // 2^21 three, otherwise four; so 8192, which is 2^13, takes three bytes, as does -2097151, one
    // short of 2^21.
    const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
    const size_t expected = m < (1u << 5)    ? 1
                            : m < (1u << 13) ? 2
                            : m < (1u << 21) ? 3
                                             : 4;
    EXPECT_EQ(bytes.size(), expected) << v;
    int32_t back = 0;
    size_t used = 0;
    ASSERT_TRUE(DecodePackedNumber(bytes, &back, &used));
    EXPECT_EQ(back, v);
    EXPECT_EQ(used, bytes.size());
  }
  // One above kPackedMaxMagnitude and INT32_MIN must both be refused, and neither refusal may
  // append anything to `bytes`.
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodePackedNumber(kPackedMaxMagnitude + 1, &bytes));
  EXPECT_FALSE(EncodePackedNumber(INT32_MIN, &bytes));
  EXPECT_TRUE(bytes.empty());
}

// Only type, size and label are set; groups are given size 0 since the builder takes a group's
// size from its fields.
FieldSpec MakeField(FieldType type, uint32_t size, const char* label) {
  FieldSpec s;
  s.type = type;
  s.size = size;
  s.label = label;
  return s;
}

// A layout exercising every entry part: picture, decimal, dimensions, a
// negative adjustment, an external name and a nested group.
std::vector<uint8_t> RichLayout() {
  // The expected offsets follow the running position: T:ID 0 to 4, T:CODE 4 to 14, T:AMOUNT 14 to
  // 19, T:GRID at 19 covers 2*3*2 = 12 bytes so the position reaches 31, T:FIRSTBYTE lies at 31-12
  // = 19 and moves the position by -12+1 to 20, T:ADDR starts at 20 with T:STREET 20 to 40 and
  // T:POST 40 to 50 (T:ZIP 40, T:AREA 46), and T:TOTAL at 50 ends the record at 58.
  RecordLayoutBuilder b;
  b.Add(MakeField(FieldType::kLong, 4, "T:ID"));
  FieldSpec code = MakeField(FieldType::kString, 10, "T:CODE");
  code.picture = "P##";
  code.external_name = "Code";
  b.Add(code);
  FieldSpec amount = MakeField(FieldType::kDecimal, 5, "T:AMOUNT");
  amount.places = 2;
  b.Add(amount);
  FieldSpec grid = MakeField(FieldType::kShort, 2, "T:GRID");
  grid.dimensions = {3, 2};
  b.Add(grid);
  FieldSpec over = MakeField(FieldType::kByte, 1, "T:FIRSTBYTE");
  over.adjustment = -12;  // back over T:GRID's first element
  b.Add(over);
  b.BeginGroup(MakeField(FieldType::kGroup, 0, "T:ADDR"));
  b.Add(MakeField(FieldType::kString, 20, "T:STREET"));
  b.BeginGroup(MakeField(FieldType::kGroup, 0, "T:POST"));
  b.Add(MakeField(FieldType::kString, 6, "T:ZIP"));
  b.Add(MakeField(FieldType::kLong, 4, "T:AREA"));
  b.EndGroup();
  b.EndGroup();
  b.Add(MakeField(FieldType::kReal, 8, "T:TOTAL"));
  return b.Finish();
}

TEST(RecordLayoutTest, BuilderAndDecoderAgree) {
  const std::vector<uint8_t> bytes = RichLayout();
  std::vector<FieldDescriptor> f;
  LayoutHeader header;
  // The entry count covers all eleven entries, nested ones included, and the stated length must
  // equal the whole buffer the builder produced.
  ASSERT_TRUE(DecodeRecordLayout(bytes, &f, &header).ok());
  EXPECT_EQ(header.length, bytes.size());
  EXPECT_EQ(header.entry_count, 11u);
  ASSERT_EQ(f.size(), 11u);

  struct Expect {
    const char* label;
    FieldType type;
    uint32_t size;
    uint32_t offset;
    uint32_t depth;
  };
  // A GROUP lies one level above its own fields: T:POST is at depth 1 while T:ZIP and T:AREA are
  // at 2.
  const Expect expect[] = {
      {"T:ID", FieldType::kLong, 4, 0, 0},
      {"T:CODE", FieldType::kString, 10, 4, 0},
      {"T:AMOUNT", FieldType::kDecimal, 5, 14, 0},
      {"T:GRID", FieldType::kShort, 2, 19, 0},
      {"T:FIRSTBYTE", FieldType::kByte, 1, 19, 0},
      {"T:ADDR", FieldType::kGroup, 30, 20, 0},
      {"T:STREET", FieldType::kString, 20, 20, 1},
      {"T:POST", FieldType::kGroup, 10, 40, 1},
      {"T:ZIP", FieldType::kString, 6, 40, 2},
      {"T:AREA", FieldType::kLong, 4, 46, 2},
      {"T:TOTAL", FieldType::kReal, 8, 50, 0},
  };
  for (size_t i = 0; i < f.size(); ++i) {
    SCOPED_TRACE(expect[i].label);
    EXPECT_EQ(f[i].label, expect[i].label);
    EXPECT_EQ(f[i].type, expect[i].type);
    EXPECT_EQ(f[i].size, expect[i].size);
    EXPECT_EQ(f[i].offset, expect[i].offset);
    EXPECT_EQ(f[i].depth, expect[i].depth);
  }
  EXPECT_EQ(header.record_size, 58u);
  EXPECT_EQ(f[1].picture, "P##");
  EXPECT_EQ(f[1].external_name, "Code");
  EXPECT_EQ(f[2].places, 2);
  EXPECT_EQ(f[3].dimensions, (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(f[4].adjustment, -12);
  // T:ADDR counts every entry inside it at all levels, T:STREET, T:POST, T:ZIP and T:AREA, which
  // is 4; T:POST counts only its own 2.
  EXPECT_EQ(f[5].group_entries, 4u);
  EXPECT_EQ(f[7].group_entries, 2u);
  // Positions are 1-based in the flat list, so T:AREA, the tenth entry, is 10; an absent label
  // gives 0.
  EXPECT_EQ(FieldPosition(f, "T:AREA"), 10);
  EXPECT_EQ(FieldPosition(f, "T:NONE"), 0);
}

// Writes a little-endian 32-bit number at `at`.
void Poke32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The reserved byte stays 0 and the stated length always covers exactly the header plus `entries`,
// so a case needing another length or header byte patches the result afterwards.
std::vector<uint8_t> Header(uint32_t size, uint32_t count,
                            const std::vector<uint8_t>& entries) {
  std::vector<uint8_t> b(kLayoutHeaderSize + entries.size(), 0);
  std::copy(entries.begin(), entries.end(), b.begin() + kLayoutHeaderSize);
  b[0] = static_cast<uint8_t>(FieldType::kGroup);
  Poke32(&b, kLayoutSizeOffset, size);
  Poke32(&b, kLayoutCountOffset, count);
  Poke32(&b, kLayoutLengthOffset,
         static_cast<uint32_t>(kLayoutHeaderSize + entries.size()));
  return b;
}

TEST(RecordLayoutTest, RejectsMalformedLayouts) {
  const uint8_t kLong = static_cast<uint8_t>(FieldType::kLong);
  const uint8_t kString = static_cast<uint8_t>(FieldType::kString);
  const uint8_t kGroup = static_cast<uint8_t>(FieldType::kGroup);
  const uint8_t kDecimal = static_cast<uint8_t>(FieldType::kDecimal);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    LayoutError error;
  };
  std::vector<Case> cases = {
      {"empty", {}, LayoutError::kTruncatedHeader},
      {"not a group header",
       [] {
         auto b = Header(4, 0, {});
         b[0] = 6;
         return b;
       }(),
       LayoutError::kBadHeader},
      {"reserved byte set",
       [] {
         auto b = Header(4, 0, {});
         b[1] = 1;
         return b;
       }(),
       LayoutError::kBadHeader},
      {"length below header",
       [] {
         auto b = Header(4, 0, {});
         Poke32(&b, kLayoutLengthOffset, 3);
         return b;
       }(),
       LayoutError::kBadHeader},
      {"length past the bytes",
       [] {
         auto b = Header(4, 1, {kLong, 0});
         Poke32(&b, kLayoutLengthOffset, 1000);
         return b;
       }(),
       LayoutError::kLengthPastEnd},
      {"huge entry count", Header(4, 0xFFFFFFFF, {kLong, 0}),
       LayoutError::kCountPastEnd},
      {"unknown type code", Header(4, 1, {31, 0}), LayoutError::kUnknownType},
      {"undefined flag bit", Header(4, 1, {kLong, 0x20}),
       LayoutError::kBadFlags},
      {"picture on a number", Header(4, 1, {kLong, kEntryPicture, 'x', 0}),
       LayoutError::kBadFlags},
      {"label without NUL", Header(4, 1, {kLong, kEntryLabel, 'A', 'B'}),
       LayoutError::kMissingTerminator},
      {"picture without NUL",
       Header(4, 1, {kString, kEntryPicture, 0x04, 'P', '#'}),
       LayoutError::kMissingTerminator},
      {"entry count beyond the bytes", Header(8, 2, {kLong, 0}),
       LayoutError::kCountPastEnd},
      {"entries run out", Header(8, 2, {kString, 0, 0x04, 0}),
       LayoutError::kTruncatedEntry},
      {"string size missing", Header(4, 1, {kString, 0}),
       LayoutError::kTruncatedEntry},
      {"string size zero", Header(4, 1, {kString, 0, 0x00}),
       LayoutError::kBadSize},
      {"string size negative", Header(4, 1, {kString, 0, 0x84}),
       LayoutError::kBadSize},
      {"decimal of zero bytes", Header(4, 1, {kDecimal, 0, 0, 0}),
       LayoutError::kBadSize},
      {"group size part cut", Header(4, 1, {kGroup, 0, 4, 0, 0, 0, 0, 0}),
       LayoutError::kTruncatedEntry},
      {"group claims more entries than follow",
       Header(4, 2, {kGroup, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, kLong, 0}),
       LayoutError::kGroupCountMismatch},
      {"field past the record size", Header(3, 1, {kLong, 0}),
       LayoutError::kFieldOutsideRecord},
      {"adjustment before offset 0",
       Header(8, 1, {kLong, kEntryAdjustment, 0x81}),
       LayoutError::kFieldOutsideRecord},
      {"zero dimensions", Header(8, 1, {kLong, kEntryDimensions, 0}),
       LayoutError::kBadDimensions},
      {"dimension zero", Header(8, 1, {kLong, kEntryDimensions, 1, 0x00}),
       LayoutError::kBadDimensions},
      {"dimensions overflow the record",
       Header(8, 1,
              {kLong, kEntryDimensions, 2, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,
               0xFF, 0xFF}),
       LayoutError::kFieldOutsideRecord},
      {"bytes after the last entry", Header(4, 1, {kLong, 0, 0}),
       LayoutError::kLengthMismatch},
  };
  // Nested group larger than its container's remaining entries.
  cases.push_back(
      {"inner group escapes its container",
       Header(8, 4,
              {kGroup, 0, 8,     0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // 2 inside
               kGroup, 0, 8,     0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // claims 2
               kLong,  0, kLong, 0}),
       LayoutError::kGroupCountMismatch});
  // Among the cases: a count of 0xFFFFFFFF and a count of 2 with one two-byte entry are both
  // kCountPastEnd, since each entry needs at least its type and flag bytes; one spare byte after
  // the last entry is kLengthMismatch; two dimensions of kPackedMaxMagnitude must come out as a
  // field outside the record rather than a wrapped product; and an inner group claiming two
  // entries when its container has one left is kGroupCountMismatch.
  for (const Case& c : cases) {
    std::vector<FieldDescriptor> fields;
    const LayoutDecodeResult r = DecodeRecordLayout(c.bytes, &fields);
    EXPECT_EQ(r.error, c.error) << c.what << ": " << LayoutErrorText(r.error);
  }
}

// Every proper prefix of a valid layout must be refused in two forms: with the original stated
// length, which then runs past the bytes given (or, below 14 bytes, leaves no header), and with
// the length rewritten to the prefix size.
TEST(RecordLayoutTest, EveryTruncationIsRejectedWithinBounds) {
  const std::vector<uint8_t> full = RichLayout();
  for (size_t n = 0; n < full.size(); ++n) {
    // An exact-size heap copy, so that a read past the end is caught by the
    // address sanitizer.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
    // A zero-length prefix still gets a one-byte allocation, for a usable pointer, while the
    // layout passed covers 0 bytes.
    if (n != 0) std::memcpy(cut.get(), full.data(), n);
    std::vector<FieldDescriptor> fields;
    EXPECT_FALSE(DecodeRecordLayout(RecordLayout(cut.get(), n), &fields).ok())
        << n;

    // The same prefix with its length field claiming only the prefix.
    if (n >= kLayoutHeaderSize) {
      std::vector<uint8_t> relabelled(full.begin(), full.begin() + n);
      // Only the length changes: the entry count still claims all eleven entries, so every prefix
      // falls short of either entries or bytes.
      Poke32(&relabelled, kLayoutLengthOffset, static_cast<uint32_t>(n));
      std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
      std::memcpy(exact.get(), relabelled.data(), n);
      EXPECT_FALSE(
          DecodeRecordLayout(RecordLayout(exact.get(), n), &fields).ok())
          << n;
    }
  }
}

// The 0xAA fill shows that all 58 bytes are written: the STRING fields at 4, 20 and 40 become
// blanks, and every other byte, DECIMAL and REAL included, becomes zero.
TEST(RecordLayoutTest, ClearRecordBlanksTextAndZeroesNumbers) {
  const std::vector<uint8_t> layout = RichLayout();
  std::vector<uint8_t> buffer(58, 0xAA);
  ClearRecord(layout, buffer.data(), 58);
  std::vector<uint8_t> expected(58, 0);
  std::memset(&expected[4], ' ', 10);   // T:CODE
  std::memset(&expected[20], ' ', 20);  // T:STREET
  std::memset(&expected[40], ' ', 6);   // T:ZIP
  EXPECT_EQ(buffer, expected);

  // Three bytes cannot hold the header, so the whole buffer is cleared to zero.
  const uint8_t broken[] = {1, 2, 3};
  std::vector<uint8_t> other(8, 0xAA);
  ClearRecord(RecordLayout(broken, 3), other.data(), 8);
  EXPECT_EQ(other, std::vector<uint8_t>(8, 0));
}

// Each refusal is a std::invalid_argument from somewhere in the chain: a group left open at
// Finish, an EndGroup with no open group, a picture on a LONG, a 300-byte DECIMAL past the
// 255-byte limit, and a STRING one beyond kPackedMaxMagnitude.
TEST(RecordLayoutTest, BuilderRefusesWhatItCannotEncode) {
  RecordLayoutBuilder unbalanced;
  unbalanced.BeginGroup(MakeField(FieldType::kGroup, 0, "G"));
  EXPECT_THROW(unbalanced.Finish(), std::invalid_argument);
  EXPECT_THROW(RecordLayoutBuilder().EndGroup(), std::invalid_argument);
  FieldSpec picture = MakeField(FieldType::kLong, 4, "L");
  picture.picture = "@n3";
  EXPECT_THROW(RecordLayoutBuilder().Add(picture).Finish(),
               std::invalid_argument);
  EXPECT_THROW(RecordLayoutBuilder()
                   .Add(MakeField(FieldType::kDecimal, 300, "D"))
                   .Finish(),
               std::invalid_argument);
  EXPECT_THROW(
      RecordLayoutBuilder()
          .Add(MakeField(FieldType::kString, kPackedMaxMagnitude + 1u, "S"))
          .Finish(),
      std::invalid_argument);
}

TEST(DeclarationTextTest, RendersTheWholeDeclaration) {
  const std::vector<uint8_t> layout = RichLayout();
  const KeyComponent id_key_parts[] = {1};
  // Components are 1-based field positions whose sign gives the direction, as the expected text
  // shows: {1} renders as +T:ID and {-2, 1} as -T:CODE,+T:ID.
  const KeyComponent code_index_parts[] = {-2, 1};
  KeyDescriptor id_key;
  id_key.label = TextRef::Nul("T:IDKEY");
  id_key.attributes = kKeyNocase | kKeyPrimary;
  id_key.component_count = 1;
  id_key.components = id_key_parts;
  KeyDescriptor code_index;
  code_index.label = TextRef::Nul("T:CODEIDX");
  code_index.name = TextRef::Nul("CodeIndex");
  code_index.attributes = kKeyIndex | kKeyDup | kKeyOpt;
  code_index.component_count = 2;
  code_index.components = code_index_parts;
  KeyDescriptor* keys[] = {&id_key, &code_index};
  MemoDescriptor notes;
  notes.label = TextRef::Nul("T:NOTES");
  notes.name = TextRef::Nul("Notes");
  notes.attributes = kMemoDeclared | kMemoBinary;
  notes.size = 100;
  MemoDescriptor picture;
  picture.label = TextRef::Nul("T:PIC");
  picture.attributes = kMemoDeclared | kMemoBlob;
  MemoDescriptor* memos[] = {&notes, &picture};
  // The name is passed as a fixed-width text without its NUL, trailing blanks included; the
  // rendered NAME shows it trimmed.
  char name[] = "c:\\data\\x.ptf     ";

  FileDescriptor table;
  table.name = TextRef::Fixed(name, sizeof(name) - 1);
  table.driver_string = TextRef::Nul("/FULLBUILD=on");
  table.owner = TextRef::Nul("secret");
  table.attributes = kTableCreate | kTableEncrypt | kTableThread | kTableOem;
  table.record_layout = layout;
  table.keys = keys;
  table.key_count = 2;
  table.memos = memos;
  table.memo_count = 2;

  // The owner renders as asterisks rather than its text, T:AMOUNT's five bytes with two places
  // render as DECIMAL(9,2), and T:FIRSTBYTE, at T:GRID's offset, renders as OVER(T:GRID); the last
  // two END lines close the record and the file.
  EXPECT_EQ(DeclarationText(table, "PTF").value_or("(invalid)"),
            "FILE,DRIVER('PTF','/FULLBUILD=on'),OWNER(******),"
            "NAME('c:\\data\\x.ptf'),CREATE,ENCRYPT,THREAD\n"
            "T:IDKEY KEY(+T:ID),NOCASE,PRIMARY\n"
            "T:CODEIDX INDEX(-T:CODE,+T:ID),DUP,OPT,NAME('CodeIndex')\n"
            "T:NOTES MEMO(100),NAME('Notes'),BINARY\n"
            "T:PIC BLOB\n"
            "RECORD\n"
            "T:ID LONG\n"
            "T:CODE STRING(@P##), NAME('Code')\n"
            "T:AMOUNT DECIMAL(9,2)\n"
            "T:GRID SHORT, DIM(3,2)\n"
            "T:FIRSTBYTE BYTE, OVER(T:GRID)\n"
            "T:ADDR GROUP\n"
            "T:STREET STRING(20)\n"
            "T:POST GROUP\n"
            "T:ZIP STRING(6)\n"
            "T:AREA LONG\n"
            "END\n"
            "END\n"
            "T:TOTAL REAL\n"
            "END\n"
            "END\n");

  // Without the optional parts; a broken layout renders nothing.
  FileDescriptor bare;
  bare.record_layout = layout;
  EXPECT_EQ(DeclarationText(bare, "PTF")->substr(0, 25),
            "FILE,DRIVER('PTF')\nRECORD");
  // Two bytes fall short of the 14-byte header, so no text is produced at all.
  const uint8_t broken[] = {22, 0};
  bare.record_layout = RecordLayout(broken, 2);
  EXPECT_FALSE(DeclarationText(bare, "PTF").has_value());
}

}  // namespace
}  // namespace fileaccess
