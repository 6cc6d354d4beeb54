// The definition stream: its bytes, its chunks, the round trip through
// load, and damaged streams that must fail cleanly.
#include "ptf/table/table_definition.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fileaccess/error_state.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::FailCodeOf;

// table_ is bound to the fixture's file and to kTable, so WriteDefinition, CompareDefinition and
// LoadDefinition use the same chunk keys that Chunk and PutChunk reach.
class DefinitionTest : public testing::TreeTest {
 protected:
  DefinitionTest() {
    table_.file = &file_;
    table_.table_number = kTable;
  }

  // field_number is the number of fields already in table_, so fields pushed in call order get the
  // positions that LoadDefinition assigns; only STRING gets a string length, set equal to its
  // size.
  PtfField MakeField(FieldType type, uint32_t offset, uint32_t size,
                     const std::string& name) {
    PtfField f;
    f.type = type;
    f.offset = offset;
    f.size = size;
    f.name = name;
    f.label = name;
    f.field_number = static_cast<uint32_t>(table_.fields.size());
    if (type == FieldType::kString) f.string_length = size;
    return f;
  }

  // The data of definition chunk `chunk`, or nothing.
  std::optional<std::vector<uint8_t>> Chunk(uint16_t chunk) {
    const RecordPtr probe = MakeChunkProbe(kTable, chunk);
    const RecordNode* found = FindExact(file_, *probe);
    if (found == nullptr) return std::nullopt;
    return std::vector<uint8_t>(found->data().begin(), found->data().end());
  }

  // Replaces any existing record, so a test can lay out gaps, short chunks and empty chunks by
  // hand.
  void PutChunk(uint16_t chunk, const std::vector<uint8_t>& data) {
    const RecordPtr probe = MakeChunkProbe(kTable, chunk);
    if (RecordNode* old = FindExact(file_, *probe)) DeleteRecord(file_, old);
    InsertRecord(file_, MakeRecord(probe->key(), data));
  }

  // Stores a raw stream written by `write`.
  template <class F>
  void WriteRaw(F write) {
    DefinitionStream s(&file_, kTable, DefinitionStream::Mode::kWrite);
    write(s);
    s.Finish();
  }

  // Its bytes are the first four bytes of every definition chunk key prefix, which
  // DamagedStreamsFailCleanly spells out by hand.
  static constexpr StoredNumber kTable = {0, 0, 0, 5};
  PtfEngine engine_;
  PtfTable table_{&engine_};
};

// Version 1 because no memo is a BLOB; the unnamed DECIMAL is written as absent (0, 1), the empty
// picture as empty (0, 0), and the size 300 as 0x2C 0x01 (0x012C).
TEST_F(DefinitionTest, BytesOfEveryItem) {
  table_.record_length = 12;
  table_.fields.push_back(MakeField(FieldType::kLong, 0, 4, "T:A"));
  PtfField s = MakeField(FieldType::kString, 4, 5, "T:S");
  table_.fields.push_back(s);
  PtfField d = MakeField(FieldType::kDecimal, 9, 3, "");
  d.places = 2;
  d.byte_size = 3;
  table_.fields.push_back(d);
  PtfMemo memo;
  memo.label = "T:M";
  memo.size = 300;
  memo.attributes = fileaccess::kMemoDeclared | fileaccess::kMemoBinary;
  table_.memos.push_back(std::move(memo));
  PtfKey key;
  key.label = "T:K";
  key.attributes = KeyAttr::kDup | KeyAttr::kNocase;
  key.components = {{0, false}, {1, true}};
  table_.keys.push_back(std::move(key));
  WriteDefinition(table_);

  const std::vector<uint8_t> expected = {
      1, 0, 12, 0, 3, 0, 1, 0, 1, 0,  // version, length, counts
      // LONG T:A at 0
      6, 0, 0, 'T', ':', 'A', 0, 1, 0, 4, 0, 0, 0, 0, 0,
      // STRING(5) T:S at 4: string length, empty picture
      18, 4, 0, 'T', ':', 'S', 0, 1, 0, 5, 0, 0, 0, 1, 0, 5, 0, 0, 0,
      // DECIMAL without a name (absent) at 9: places, byte size
      10, 9, 0, 0, 1, 1, 0, 3, 0, 0, 0, 2, 0, 2, 3,
      // memo: no external name, label, size 300, attributes 0x03
      0, 1, 'T', ':', 'M', 0, 0x2C, 0x01, 3, 0,
      // key: no external name, label, attributes, two components
      0, 1, 'T', ':', 'K', 0, 0x05, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(Chunk(0), expected);
  // The stream is 10 + 15 + 19 + 15 + 10 + 17 = 86 bytes, which fits in chunk 0.
  EXPECT_FALSE(Chunk(1).has_value());
  EXPECT_EQ(CompareDefinition(table_), 0);
}

TEST_F(DefinitionTest, ExactlyTwoChunks) {
  // 10 bytes of counts + 15 of a STRING field named "A" + a picture of
  // 998 characters and its terminator: 1024 bytes.
  table_.record_length = 4;
  PtfField f = MakeField(FieldType::kString, 0, 4, "A");
  f.picture = std::string(998, 'p');
  table_.fields.push_back(f);
  WriteDefinition(table_);
  ASSERT_TRUE(Chunk(0).has_value());
  ASSERT_TRUE(Chunk(1).has_value());
  EXPECT_EQ(Chunk(0)->size(), 512u);
  EXPECT_EQ(Chunk(1)->size(), 512u);
  EXPECT_FALSE(Chunk(2).has_value());
  // Chunk 1 is the last and full: 1 * 512 + 512; Finish stored it without adding an empty chunk 2.
  EXPECT_EQ(
      DefinitionStream(&file_, kTable, DefinitionStream::Mode::kLoad).length(),
      1024u);

  PtfTable loaded(&engine_);
  loaded.file = &file_;
  loaded.table_number = kTable;
  ASSERT_EQ(LoadDefinition(loaded), 0);
  ASSERT_EQ(loaded.fields.size(), 1u);
  EXPECT_EQ(loaded.fields[0].picture, f.picture);

  // One byte more takes a third chunk; rewriting drops the old chunks.
  table_.fields[0].picture += 'q';
  // 1025 bytes: the 1025th becomes the only byte of chunk 2.
  WriteDefinition(table_);
  ASSERT_TRUE(Chunk(2).has_value());
  EXPECT_EQ(Chunk(2)->size(), 1u);
  table_.fields[0].picture = "";
  // WriteDefinition deletes every old chunk first, so the shorter stream leaves no chunk 1 or 2
  // behind.
  WriteDefinition(table_);
  EXPECT_FALSE(Chunk(1).has_value());
  EXPECT_EQ(CompareDefinition(table_), 0);
}

// A BLOB memo makes the stream version 2; the test checks that every stored array item comes back
// in place and that the loaded table compares equal.
TEST_F(DefinitionTest, LoadRebuildsTheArrays) {
  table_.record_length = 40;
  table_.fields.push_back(MakeField(FieldType::kLong, 0, 4, "T:A"));
  PtfField over = MakeField(FieldType::kString, 0, 4, "T:OVER");
  over.over = 1;
  over.over_index = 1;
  table_.fields.push_back(over);
  table_.fields.push_back(MakeField(FieldType::kString, 4, 36, "T:S"));
  PtfMemo blob;
  blob.label = "T:B";
  blob.attributes = fileaccess::kMemoDeclared | fileaccess::kMemoBlob;
  table_.memos.push_back(std::move(blob));
  PtfMemo memo;
  memo.external_name = "notes";
  memo.label = "T:N";
  memo.size = 100;
  table_.memos.push_back(std::move(memo));
  PtfKey key;
  key.label = "T:K";
  key.attributes = KeyAttr::kPrimary;
  key.components = {{2, true}};
  table_.keys.push_back(std::move(key));
  WriteDefinition(table_);
  EXPECT_EQ(DefinitionVersionOf(table_), kDefinitionVersionBlob);
  // On a little-endian stream, the first byte of the version word is its low byte.
  EXPECT_EQ(Chunk(0)->at(0), kDefinitionVersionBlob);

  PtfTable loaded(&engine_);
  loaded.file = &file_;
  loaded.table_number = kTable;
  ASSERT_EQ(LoadDefinition(loaded), 0);
  EXPECT_EQ(loaded.record_length, 40u);
  ASSERT_EQ(loaded.fields.size(), 3u);
  EXPECT_EQ(loaded.fields[1].name, "T:OVER");
  EXPECT_EQ(loaded.fields[1].over_index, 1u);
  EXPECT_EQ(loaded.fields[2].offset, 4u);
  EXPECT_EQ(loaded.fields[2].size, 36u);
  ASSERT_EQ(loaded.memos.size(), 2u);
  EXPECT_TRUE(loaded.memos[0].is_blob());
  EXPECT_EQ(loaded.memos[1].external_name, "notes");
  ASSERT_NE(loaded.memos[1].value, nullptr);
  // A non-BLOB memo gets its own buffer of size spaces.
  EXPECT_EQ(std::string(loaded.memos[1].value, 100), std::string(100, ' '));
  ASSERT_EQ(loaded.keys.size(), 1u);
  EXPECT_EQ(loaded.keys[0].attributes, KeyAttr::kPrimary);
  ASSERT_EQ(loaded.keys[0].components.size(), 1u);
  EXPECT_EQ(loaded.keys[0].components[0].field, 2u);
  EXPECT_TRUE(loaded.keys[0].components[0].descending);
  // What was loaded compares equal with what was written.
  EXPECT_EQ(CompareDefinition(loaded), 0);
}

TEST_F(DefinitionTest, MissingChunksReadAsZeroUpToTheLastChunk) {
  PutChunk(0, std::vector<uint8_t>(512, 0x11));
  PutChunk(2, std::vector<uint8_t>(3, 0x22));
  PutChunk(3, std::vector<uint8_t>(10, 0x33));  // short, but the last
  PutChunk(4, {});                              // empty last chunk
  DefinitionStream s(&file_, kTable, DefinitionStream::Mode::kCompare);
  // Chunk 4 is the last and is empty, so the length is 4 * 512 + 0; chunk 3, though short, counts
  // as a full chunk.
  EXPECT_EQ(s.length(), 4u * 512);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < s.length(); ++i) bytes.push_back(s.GetByte());
  EXPECT_EQ(bytes[511], 0x11);
  EXPECT_EQ(bytes[512], 0);      // chunk 1 is missing
  EXPECT_EQ(bytes[1024], 0x22);  // chunk 2 holds 3 bytes ...
  EXPECT_EQ(bytes[1027], 0);     // ... the rest reads as zero
  EXPECT_EQ(bytes[1536], 0x33);
  // Position 2048 is past the end.
  EXPECT_EQ(FailCodeOf([&] { s.GetByte(); }), fail::kDefinitionTruncated);
}

// Each case stores a raw stream, loads it, and expects the given fail code with the loaded table's
// fields still empty.
TEST_F(DefinitionTest, DamagedStreamsFailCleanly) {
  struct Case {
    const char* what;
    std::function<void(DefinitionStream&)> write;
    int code;
  };
  // Writes version 1 and record length 4, then the three counts.
  auto counts = [](uint32_t fields, uint32_t memos, uint32_t keys) {
    return [=](DefinitionStream& s) {
      s.PutWord(1);
      s.PutWord(4);
      s.PutWord(fields);
      s.PutWord(memos);
      s.PutWord(keys);
    };
  };
  // Counts beyond the engine limits fail before any field is read; 15000 fields stays within the
  // bound, but the stream ends right after the counts, so the failure is truncation.
  const std::vector<Case> cases = {
      {"no chunks at all", [](DefinitionStream&) {},
       fail::kDefinitionTruncated},
      {"ends inside the counts",
       [](DefinitionStream& s) {
         s.PutWord(1);
         s.PutWord(4);
         s.PutByte(1);
       },
       fail::kDefinitionTruncated},
      {"65535 fields", counts(0xFFFF, 0, 0), fail::kDefinitionItemBad},
      {"256 memos", counts(0, 256, 0), fail::kDefinitionItemBad},
      {"241 keys", counts(0, 0, 241), fail::kDefinitionItemBad},
      {"15000 fields and no bytes for them", counts(15000, 0, 0),
       fail::kDefinitionTruncated},
      {"an unknown field type",
       [&](DefinitionStream& s) {
         counts(1, 0, 0)(s);
         s.PutByte(31);
       },
       fail::kDefinitionItemBad},
      {"a bad empty-text marker",
       [&](DefinitionStream& s) {
         // Type 6 is the LONG code from BytesOfEveryItem; after the offset, the name starts with 0
         // followed by 5, which is neither marker.
         counts(1, 0, 0)(s);
         s.PutByte(6);
         s.PutWord(0);
         s.PutByte(0);
         s.PutByte(5);
       },
       fail::kDefinitionItemBad},
      {"a text without its end",
       [&](DefinitionStream& s) {
         // The stream ends after 713 bytes, long before kMaxDefinitionText, so the unterminated
         // name fails as truncation, not as a bad item.
         counts(1, 0, 0)(s);
         s.PutByte(6);
         s.PutWord(0);
         for (int i = 0; i < 700; ++i) s.PutByte('x');
       },
       fail::kDefinitionTruncated},
      {"a component naming a missing field",
       [&](DefinitionStream& s) {
         // One key, but no fields: component field 0 is out of range.
         counts(0, 0, 1)(s);
         s.PutText(std::nullopt);
         s.PutText("T:K");
         s.PutByte(0);
         s.PutWord(1);
         s.PutWord(0);  // field 0 of none
         s.PutWord(0);
       },
       fail::kDefinitionItemBad},
      {"256 components",
       [&](DefinitionStream& s) {
         // 256 is one more than kMaxComponents.
         counts(0, 0, 1)(s);
         s.PutText(std::nullopt);
         s.PutText("T:K");
         s.PutByte(0);
         s.PutWord(256);
       },
       fail::kDefinitionItemBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's chunks; otherwise its longer stream's chunks would extend this
    // one.
    std::array<uint8_t, kKindProbeSize> prefix = {0, 0, 0, 5,
                                                  RecordKind::kDefinitionChunk};
    DeletePrefixRecords(file_, prefix);
    WriteRaw(c.write);
    PtfTable loaded(&engine_);
    loaded.file = &file_;
    loaded.table_number = kTable;
    EXPECT_EQ(FailCodeOf([&] { LoadDefinition(loaded); }), c.code);
    // Confirms the arrays are replaced only after a load succeeds.
    EXPECT_TRUE(loaded.fields.empty());
  }
}

TEST_F(DefinitionTest, TruncatedDefinitionFailsTheCompare) {
  table_.record_length = 4;
  // 60 LONG fields with names of 8 or 9 bytes make about 1260 bytes, which spans several chunks.
  for (int i = 0; i < 60; ++i) {
    table_.fields.push_back(
        MakeField(FieldType::kLong, 0, 4, "T:FIELD" + std::to_string(i)));
  }
  WriteDefinition(table_);
  uint16_t last = 0;
  while (Chunk(static_cast<uint16_t>(last + 1)).has_value()) ++last;
  ASSERT_GE(last, 1);
  EXPECT_EQ(CompareDefinition(table_), 0);
  // The last chunk lost: the stream now ends inside the fields.
  const RecordPtr probe = MakeChunkProbe(kTable, last);
  // Losing the last chunk shortens the stream, so the compare reads past the end inside the fields
  // and fails, instead of reporting a mismatch.
  DeleteRecord(file_, FindExact(file_, *probe));
  EXPECT_EQ(FailCodeOf([&] { CompareDefinition(table_); }),
            fail::kDefinitionTruncated);
}

}  // namespace
}  // namespace ptf
