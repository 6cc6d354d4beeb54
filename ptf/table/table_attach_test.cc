// Attach: declared tables turned into fields, keys and memos, with the
// limits and reports of the engine.
#include "ptf/table/table_attach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileaccess/error_state.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "ptf/table/testing/test_declaration.h"
#include "repair/mcb_layouts.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::DriverCode;
using testing::Field;
using testing::NoDriver;
using testing::TestDeclaration;

// Tables are declared after their declarations, so that they are destroyed
// (and unlink from the descriptors) first.
class AttachTest : public ::testing::Test {
 protected:
  // Clears the error state first, so that DriverCode() after a 47 reads this attach's report and
  // not one left by an earlier case.
  int Attach(PtfTable& table, TestDeclaration& decl) {
    fileaccess::ClearError();
    return AttachTable(&table, decl.Descriptor("/data/t\\!t"));
  }

  // One engine is shared by every table a test builds; each case makes a new PtfTable on it.
  PtfEngine engine_;
};

// Both repair layouts must attach cleanly: the last field's offset plus size must equal the
// declared record length, so a layout that ends with a gap or overruns the record fails here.
TEST_F(AttachTest, McbLayouts) {
  fileaccess::TableTemplate tables(repair::McbDeclarations(&NoDriver));
  const struct {
    size_t index;
    size_t fields;
    uint32_t end;
  } expected[] = {
      {repair::kMcbTable, 66, repair::kMcbRecordLength},
      {repair::kMcb21P4P0Table, 55, repair::kMcb21P4P0RecordLength}};
  for (const auto& e : expected) {
    fileaccess::FileDescriptor* fd = tables.Table(e.index);
    PtfTable table(&engine_);
    ASSERT_EQ(AttachTable(&table, fd), 0);
    ASSERT_EQ(table.fields.size(), e.fields);
    const PtfField& last = table.fields.back();
    EXPECT_EQ(last.offset + last.size, e.end);
    EXPECT_EQ(table.record_length, e.end);
    EXPECT_EQ(table.attributes, TableAttr::kCreate | TableAttr::kThread);
    ASSERT_EQ(table.keys.size(), fd->key_count);
    for (size_t k = 0; k < table.keys.size(); ++k) {
      // Each declared key is linked to the engine key at the same index, and its label is the
      // declared text.
      EXPECT_EQ(fd->keys[k]->driver_key, &table.keys[k]);
      EXPECT_EQ(table.keys[k].label, fileaccess::TakeText(fd->keys[k]->label));
    }
    ASSERT_EQ(table.memos.size(), fd->memo_count);
    for (size_t m = 0; m < table.memos.size(); ++m) {
      const fileaccess::MemoDescriptor* md = fd->memos[m];
      // Memo numbers count from 1, so the memo at index m gets m + 1. Its buffer holds `size`
      // blanks.
      EXPECT_EQ(md->memo_number, m + 1);
      EXPECT_EQ(md->driver_memo, &table.memos[m]);
      ASSERT_NE(md->buffer, nullptr);
      EXPECT_EQ(std::string(md->buffer, md->size), std::string(md->size, ' '));
    }
  }
}

// One declaration and what attaching it should give. `code` is compared only when `result` is 47.
struct FieldCase {
  const char* what;
  std::vector<fileaccess::FieldSpec> fields;
  uint8_t attributes;
  int result;
  std::string code;  // driver code of a 47
};

// The optional fourth argument of Field shifts the start from the end of the field before it. In
// "a hole", A ends at 4 and B starts at 6; in the bad overlay, B ends at 8 and C starts at 5,
// where no field starts. Sizes: 8000 + 7000 = 15000 passes, while 8000 + 7001 = 15001 fails on
// field 2. A 100-byte string array of 151 is 15100 bytes and fails DIM, as does a CSTRING of
// 15001.
TEST_F(AttachTest, FieldChecks) {
  const uint8_t kCreate = fileaccess::kTableCreate;
  const std::vector<FieldCase> cases = {
      {"PDECIMAL is not accepted",
       {Field(FieldType::kLong, 4, "T:A"),
        Field(FieldType::kPdecimal, 3, "T:B")},
       kCreate,
       47,
       "FIELD : 2 : TYPE : D00003"},
      {"an overlaid field may have any type",
       {Field(FieldType::kLong, 4, "T:A"),
        Field(FieldType::kPdecimal, 2, "T:B", -4)},
       kCreate,
       0,
       ""},
      {"STRING over 15000",
       {Field(FieldType::kString, 15001, "T:A")},
       kCreate,
       47,
       "FIELD : 1 : SIZE : D00005"},
      {"CSTRING over 15001",
       {Field(FieldType::kCstring, 15002, "T:A")},
       kCreate,
       47,
       "FIELD : 1 : SIZE : D00005"},
      {"CSTRING of 15001",
       {Field(FieldType::kCstring, 15001, "T:A")},
       kCreate,
       47,
       "FIELD : 1 : DIM : D00006"},
      {"an array over 15000 bytes",
       {Field(FieldType::kString, 100, "T:A", 0, {151})},
       kCreate,
       47,
       "FIELD : 1 : DIM : D00006"},
      {"fields adding up to 15000",
       {Field(FieldType::kString, 8000, "T:A"),
        Field(FieldType::kString, 7000, "T:B")},
       kCreate,
       0,
       ""},
      {"fields adding up to 15001",
       {Field(FieldType::kString, 8000, "T:A"),
        Field(FieldType::kString, 7001, "T:B")},
       kCreate,
       47,
       "FIELD : 2 : SIZE : D00006"},
      {"an unlabelled field of a CREATE table",
       {Field(FieldType::kLong, 4, "T:A"), Field(FieldType::kLong, 4, "")},
       kCreate,
       47,
       "FIELD : 2 : LABEL : D00002"},
      {"an unlabelled field without CREATE",
       {Field(FieldType::kLong, 4, "T:A"), Field(FieldType::kLong, 4, "")},
       0,
       0,
       ""},
      {"a hole",
       {Field(FieldType::kLong, 4, "T:A"),
        Field(FieldType::kLong, 4, "T:B", 2)},
       kCreate,
       75,
       ""},
      {"an overlay where no field starts",
       {Field(FieldType::kLong, 4, "T:A"), Field(FieldType::kLong, 4, "T:B"),
        Field(FieldType::kByte, 1, "T:C", -3)},
       kCreate,
       75,
       ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestDeclaration decl(c.fields, c.attributes);
    PtfTable table(&engine_);
    EXPECT_EQ(Attach(table, decl), c.result);
    // On any 47 the report names the part, its 1-based number, the attribute and the code.
    if (c.result == 47) {
      EXPECT_EQ(DriverCode(), c.code);
    }
    // A refused declaration leaves no fields behind.
    if (c.result != 0) {
      EXPECT_TRUE(table.fields.empty());
    }
  }
}

// Overwrites the layout's first byte, the GROUP that must open it, with LONG.
TEST_F(AttachTest, LayoutThatIsNotAGroupIsAStructuralFault) {
  TestDeclaration decl({Field(FieldType::kLong, 4, "T:A")});
  fileaccess::FileDescriptor* fd = decl.Descriptor("x");
  std::vector<uint8_t> bytes(fd->record_layout.begin(),
                             fd->record_layout.end());
  bytes[0] = static_cast<uint8_t>(FieldType::kLong);
  fd->record_layout = bytes;
  PtfTable table(&engine_);
  EXPECT_EQ(AttachTable(&table, fd), 75);
}

// Shifts are traced from the previous field's end: Y is at 16 - 12 = 4, Z at 8 - 8 = 0, H at 4
// (after Z), and V at 8 + 8 = 16, the end of the non-overlaid fields, so V is not an overlay.
TEST_F(AttachTest, OverlaysAndGroups) {
  const FieldType kLong = FieldType::kLong;
  fileaccess::FieldSpec group = Field(FieldType::kGroup, 0, "T:G");
  fileaccess::FieldSpec end;  // closes the group
  fileaccess::FieldSpec over_group = Field(FieldType::kGroup, 0, "T:H");
  TestDeclaration decl({
      Field(kLong, 4, "T:X"),                   // 1: 0..4
      group,                                    // 2: 4..12
      Field(kLong, 4, "T:GA"),                  // 3
      Field(kLong, 4, "T:GB"),                  // 4
      end,                                      //
      Field(kLong, 4, "T:W"),                   // 5: 12..16
      Field(kLong, 4, "T:Y", -12),              // 6: at 4, over G
      Field(FieldType::kString, 4, "T:Z", -8),  // 7: at 0, over X
      over_group,                               // 8: at 4, over G
      Field(FieldType::kPdecimal, 4, "T:HC"),   // 9: inside an overlay
      end,                                      //
      Field(kLong, 4, "T:V", 8),                // 10: at 16, the running end
  });
  PtfTable table(&engine_);
  ASSERT_EQ(Attach(table, decl), 0);
  ASSERT_EQ(table.fields.size(), 10u);
  struct Expect {
    uint32_t offset, over, over_index;
  };
  // The third value is the number of the field overlaid, counted from 1: X is 1 and G is 2. HC
  // lies inside an overlay, so it is marked as overlaid but has no index.
  const Expect expected[] = {{0, 0, 0},  {4, 0, 0}, {4, 0, 0}, {8, 0, 0},
                             {12, 0, 0}, {4, 1, 2}, {0, 1, 1}, {4, 1, 2},
                             {4, 1, 0},  {16, 0, 0}};
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table.fields[i].offset, expected[i].offset);
    EXPECT_EQ(table.fields[i].over, expected[i].over);
    EXPECT_EQ(table.fields[i].over_index, expected[i].over_index);
    EXPECT_EQ(table.fields[i].field_number, i);
  }
  // G has its two members and spans their 8 bytes.
  EXPECT_EQ(table.fields[1].member_count, 2u);
  EXPECT_EQ(table.fields[1].size, 8u);
}

// 240 keys are accepted and numbered from 0. Adding a 241st and attaching the same table again
// gives 47. That failure empties the keys and clears the descriptor's links to them.
TEST_F(AttachTest, KeyLimits) {
  {
    TestDeclaration decl({Field(FieldType::kLong, 4, "T:A")});
    for (int k = 0; k < 240; ++k)
      decl.AddKey("T:K" + std::to_string(k), 0, {1});
    PtfTable table(&engine_);
    EXPECT_EQ(Attach(table, decl), 0);
    EXPECT_EQ(table.keys.size(), 240u);
    EXPECT_EQ(table.keys[239].key_number, 239);
    decl.AddKey("T:K240", 0, {1});
    EXPECT_EQ(Attach(table, decl), 47);
    EXPECT_EQ(DriverCode(), "KEY : 241 : KEY : D00003");
    EXPECT_TRUE(table.keys.empty());
    EXPECT_EQ(decl.Descriptor("x")->keys[0]->driver_key, nullptr);
  }
  {
    const FieldType kS = FieldType::kString;
    // 3763 + 3763 = 7526, exactly the limit. In `over`, key K uses field 1 alone (3763) and
    // passes, while L uses 3763 + 3764 = 7527, so the report names key 2.
    TestDeclaration fits({Field(kS, 3763, "T:A"), Field(kS, 3763, "T:B")});
    fits.AddKey("T:K", 0, {1, 2});
    PtfTable table(&engine_);
    EXPECT_EQ(Attach(table, fits), 0);
    EXPECT_EQ(table.keys[0].Size(), 7526u);
    TestDeclaration over({Field(kS, 3763, "T:A"), Field(kS, 3764, "T:B")});
    over.AddKey("T:K", 0, {1});
    over.AddKey("T:L", 0, {1, -2});
    PtfTable refused(&engine_);
    EXPECT_EQ(Attach(refused, over), 47);
    EXPECT_EQ(DriverCode(), "KEY : 2 : SIZE : D00101");
    EXPECT_EQ(fileaccess::DriverErrorText(),
              "Key components are more than a total of 7526 bytes long");
  }
}

TEST_F(AttachTest, KeyComponentsAndAttributes) {
  const FieldType kLong = FieldType::kLong;
  TestDeclaration decl({Field(kLong, 4, "T:A"), Field(kLong, 4, "T:B")});
  // The expected 0x1D is taken as it stands. The component -2 is field 2, descending, kept as
  // field index 1.
  decl.AddKey("T:K",
              fileaccess::kKeyDup | fileaccess::kKeyNocase |
                  fileaccess::kKeyPrimary | 0x0008,
              {-2, 1});
  // An INDEX key with no components comes out with kDynamic added.
  decl.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  decl.AddKey("T:IX", fileaccess::kKeyIndex | fileaccess::kKeyOpt, {2});
  PtfTable table(&engine_);
  ASSERT_EQ(Attach(table, decl), 0);
  EXPECT_EQ(table.keys[0].attributes, 0x1D);
  ASSERT_EQ(table.keys[0].components.size(), 2u);
  EXPECT_EQ(table.keys[0].components[0].field, 1u);
  EXPECT_TRUE(table.keys[0].components[0].descending);
  EXPECT_FALSE(table.keys[0].components[1].descending);
  EXPECT_EQ(table.keys[1].attributes, KeyAttr::kIndex | KeyAttr::kDynamic);
  EXPECT_EQ(table.keys[2].attributes, KeyAttr::kIndex | KeyAttr::kOpt);

  struct Bad {
    std::vector<fileaccess::FieldSpec> fields;
    std::vector<int32_t> components;
    std::string label;
    int result;
    std::string code;
  };
  // A component on an array field, on field 0, or past the last field is a structural fault (75).
  // A key without a label is a declaration error (47).
  const std::vector<Bad> bad = {
      {{Field(kLong, 4, "T:A", 0, {2})}, {1}, "T:K", 75, ""},  // an array
      {{Field(kLong, 4, "T:A")}, {0}, "T:K", 75, ""},
      {{Field(kLong, 4, "T:A")}, {2}, "T:K", 75, ""},
      {{Field(kLong, 4, "T:A")}, {1}, "", 47, "KEY : 1 : LABEL : D00002"},
  };
  for (const Bad& b : bad) {
    TestDeclaration d(b.fields);
    d.AddKey(b.label, 0, b.components);
    PtfTable table(&engine_);
    EXPECT_EQ(Attach(table, d), b.result);
    if (b.result == 47) {
      EXPECT_EQ(DriverCode(), b.code);
    }
  }
}

TEST_F(AttachTest, MemoLimits) {
  TestDeclaration decl({Field(FieldType::kLong, 4, "T:A")});
  // 255 memos, all that a declaration's 8-bit count can hold.
  for (int m = 0; m < 255; ++m) decl.AddMemo("T:M" + std::to_string(m), 10);
  PtfTable many(&engine_);
  ASSERT_EQ(Attach(many, decl), 0);
  EXPECT_EQ(many.memos.size(), 255u);
  EXPECT_EQ(decl.Descriptor("x")->memos[254]->memo_number, 255);

  struct Case {
    std::string label;
    uint32_t size;
    uint8_t attributes;
    int result;
    std::string code;
  };
  // Each case's memo follows T:FIRST, so reports name memo 2. The limit is 64000. With both a
  // missing label and a size of 64001, the size is reported. A BLOB of size 0 is accepted.
  const std::vector<Case> cases = {
      {"T:M", 64000, 0, 0, ""},
      {"T:M", 64001, 0, 47, "MEMO/BLOB : 2 : SIZE : D00004"},
      {"", 10, 0, 47, "MEMO/BLOB : 2 : LABEL : D00002"},
      {"", 64001, 0, 47, "MEMO/BLOB : 2 : SIZE : D00004"},
      {"T:B", 0, fileaccess::kMemoBlob, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TestDeclaration d({Field(FieldType::kLong, 4, "T:A")});
    fileaccess::MemoDescriptor* first = d.AddMemo("T:FIRST", 8);
    fileaccess::MemoDescriptor* memo = d.AddMemo(c.label, c.size, c.attributes);
    PtfTable table(&engine_);
    EXPECT_EQ(Attach(table, d), c.result);
    // Failure also frees T:FIRST's buffer and unlinks it, even though that memo was valid.
    if (c.result != 0) {
      EXPECT_EQ(DriverCode(), c.code);
      // The whole state is discarded, buffers included.
      EXPECT_TRUE(table.memos.empty());
      EXPECT_EQ(first->buffer, nullptr);
      EXPECT_EQ(first->driver_memo, nullptr);
    } else if ((c.attributes & fileaccess::kMemoBlob) != 0) {
      EXPECT_EQ(memo->buffer, nullptr);
      EXPECT_TRUE(table.memos[1].is_blob());
    } else {
      EXPECT_NE(memo->buffer, nullptr);
    }
  }
}

}  // namespace
}  // namespace ptf
