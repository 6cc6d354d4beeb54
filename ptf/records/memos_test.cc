// Memo and BLOB chunks in a real file: the chunk layout of MEMOs and BLOBs,
// rewriting only changed chunks, deleting, the WATCH comparison, OEM text
// and damaged chunks.
#include "ptf/records/memos.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/codepage.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/table/testing/test_declaration.h"
#include "ptf/tree/record_tree.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::CreateLikeFrame;
using testing::Field;
using testing::TestDeclaration;

// (memo number, sequence, data size) of a stored chunk.
using ChunkInfo = std::tuple<int, int, size_t>;

constexpr size_t kText = 0;  // MEMO(1000)
constexpr size_t kBlob = 1;  // BLOB
constexpr size_t kBin = 2;   // MEMO(100), BINARY

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(fileaccess::kTableCreate); }

  void Make(uint8_t attributes) {
    if (table_ && table_->is_open()) CloseTable(table_.get());
    table_.reset();
    decl_ = std::make_unique<TestDeclaration>(
        std::vector{Field(FieldType::kLong, 4, "T:ID")}, attributes);
    decl_->AddMemo("T:TEXT", 1000);
    decl_->AddMemo("T:BLOB", 0, fileaccess::kMemoBlob);
    decl_->AddMemo("T:BIN", 100, fileaccess::kMemoBinary);
    table_ = std::make_unique<PtfTable>(&engine_);
    ASSERT_EQ(AttachTable(table_.get(),
                          decl_->Descriptor(dir_.Name("memo.ptf") + "\\!T")),
              0);
    ASSERT_EQ(CreateLikeFrame(table_.get()), 0);
  }

  void TearDown() override {
    if (table_ && table_->is_open()) CloseTable(table_.get());
  }

  PtfMemo& memo(size_t i) { return table_->memos[i]; }

  void SetText(size_t i, const std::string& text) {
    PtfMemo& m = memo(i);
    std::string padded = text;
    padded.resize(m.size, ' ');
    std::copy(padded.begin(), padded.end(), m.value);
  }
  std::string Text(size_t i) {
    return std::string(memo(i).value, memo(i).size);
  }

  // Runs `change` in write mode and writes it back.
  template <typename Fn>
  void Write(Fn&& change) {
    engine_.protocol().BeginWrite(*table_->file);
    change();
    ASSERT_EQ(EndTableAccess(*table_), 0);
  }

  // The chunks stored for row `record`, in key order.
  std::vector<ChunkInfo> Chunks(const StoredNumber& record) {
    std::vector<ChunkInfo> chunks;
    RecordPtr probe = MakeMemoChunkProbe(table_->table_number, record, 0, 0);
    probe->key_length = kMemoRowProbeSize;
    probe->bytes.resize(kMemoRowProbeSize);
    for (RecordNode* n = FindNext(*table_->file, *probe);
         n != nullptr && n->key_length == kMemoChunkKeySize &&
         std::equal(probe->bytes.begin(), probe->bytes.end(), n->bytes.begin());
         n = FindNext(*table_->file, *n)) {
      const auto key = n->key();
      chunks.emplace_back(
          key[kMemoNumberOffset],
          key[kMemoSequenceOffset] * 256 + key[kMemoSequenceOffset + 1],
          n->data().size());
    }
    return chunks;
  }

  // The data of chunk (memo, sequence) of `record`.
  std::vector<uint8_t> ChunkData(const StoredNumber& record, uint8_t m,
                                 uint16_t sequence) {
    RecordPtr probe =
        MakeMemoChunkProbe(table_->table_number, record, m, sequence);
    RecordNode* n = FindExact(*table_->file, *probe);
    if (n == nullptr) return {};
    return std::vector<uint8_t>(n->data().begin(), n->data().end());
  }

  void Blank() {
    SetText(kText, "");
    SetText(kBin, "");
    ASSERT_EQ(ResizeBlob(memo(kBlob), 0), 0);
  }

  const StoredNumber row_ = StoredNumberOf(7);
  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  std::unique_ptr<TestDeclaration> decl_;
  std::unique_ptr<PtfTable> table_;
};

std::string Pattern(size_t n, char first = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

TEST_F(MemoTest, ChunkLayoutOfMemosAndBlobs) {
  struct Case {
    size_t text_chars;  // then blanks to the declared size
    size_t blob_bytes;
    std::vector<ChunkInfo> chunks;
  };
  const Case cases[] = {
      // 600 characters and 400 blanks: 256, 256, 88.
      {600, 0, {{0, 0, 256}, {0, 1, 256}, {0, 2, 88}}},
      // Only blanks, no BLOB: nothing stored.
      {0, 0, {}},
      // A full MEMO chunk and exactly one BLOB chunk of content.
      {256, 10240, {{0, 0, 256}, {1, 0, 10244}}},
      // One byte more: a chunk 1 of one byte.
      {0, 10241, {{1, 0, 10244}, {1, 1, 1}}},
      {1000,
       1,
       {{0, 0, 256}, {0, 1, 256}, {0, 2, 256}, {0, 3, 232}, {1, 0, 5}}},
  };
  uint32_t record = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    const StoredNumber row = StoredNumberOf(++record);
    const std::string text = Pattern(c.text_chars);
    SetText(kText, text);
    SetText(kBin, "");
    std::vector<uint8_t> blob(c.blob_bytes);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
    memo(kBlob).blob = blob;
    Write([&] { WriteNewMemos(*table_, row); });
    EXPECT_EQ(Chunks(row), c.chunks);
    if (c.blob_bytes > 0) {
      const std::vector<uint8_t> first = ChunkData(row, kBlob, 0);
      ASSERT_GE(first.size(), 4u);
      EXPECT_EQ(first[0] | first[1] << 8 | first[2] << 16 | first[3] << 24,
                static_cast<int>(c.blob_bytes));
    }
    // Read back over other values: the stored text and blanks after it.
    SetText(kText, Pattern(1000, 'A'));
    SetText(kBin, "junk");
    memo(kBlob).blob.assign(3, 9);
    ASSERT_EQ(ReadMemos(*table_, row, false), 0);
    std::string expected = text;
    expected.resize(1000, ' ');
    EXPECT_EQ(Text(kText), expected);
    EXPECT_EQ(Text(kBin), std::string(100, ' '));
    EXPECT_EQ(memo(kBlob).blob, blob);
  }
}

TEST_F(MemoTest, PutRewritesOnlyChangedChunks) {
  SetText(kText, Pattern(600));
  Write([&] { WriteNewMemos(*table_, row_); });
  const std::vector<uint8_t> chunk0 = ChunkData(row_, kText, 0);

  // Nothing changed: nothing written, the file has nothing to commit.
  engine_.protocol().BeginWrite(*table_->file);
  MemoWriteCounts same = WriteMemos(*table_, row_);
  EXPECT_EQ(same.kept, 3u);
  EXPECT_EQ(same.inserted + same.deleted, 0u);
  EXPECT_FALSE(table_->file->changed());
  ASSERT_EQ(EndTableAccess(*table_), 0);

  // The last character: only chunk 2.
  std::string text = Pattern(600);
  text[599] = '#';
  SetText(kText, text);
  engine_.protocol().BeginWrite(*table_->file);
  MemoWriteCounts last = WriteMemos(*table_, row_);
  EXPECT_EQ(last.kept, 2u);
  EXPECT_EQ(last.inserted, 1u);
  EXPECT_EQ(last.deleted, 1u);
  // One leaf holds the few records of this file: one changed page.
  EXPECT_EQ(table_->file->cache().dirty_count(), 1u);
  ASSERT_EQ(EndTableAccess(*table_), 0);
  EXPECT_EQ(ChunkData(row_, kText, 2).back(), '#');

  // Shortened to 100: chunk 0 rewritten, chunks 1 and 2 deleted.
  SetText(kText, Pattern(100));
  MemoWriteCounts shorter;
  Write([&] { shorter = WriteMemos(*table_, row_); });
  EXPECT_EQ(shorter.kept, 0u);
  EXPECT_EQ(shorter.inserted, 1u);
  EXPECT_EQ(shorter.deleted, 3u);
  EXPECT_EQ(Chunks(row_), (std::vector<ChunkInfo>{{0, 0, 100}}));
  EXPECT_EQ(ChunkData(row_, kText, 0),
            std::vector<uint8_t>(chunk0.begin(), chunk0.begin() + 100));

  // Grown again, a BLOB added, then everything blanked.
  SetText(kText, Pattern(300));
  memo(kBlob).blob.assign(20000, 0x5A);
  MemoWriteCounts grown;
  Write([&] { grown = WriteMemos(*table_, row_); });
  EXPECT_EQ(grown.kept, 0u);  // chunk 0 is full now
  EXPECT_EQ(Chunks(row_),
            (std::vector<ChunkInfo>{
                {0, 0, 256}, {0, 1, 44}, {1, 0, 10244}, {1, 1, 9760}}));
  Blank();
  Write([&] { WriteMemos(*table_, row_); });
  EXPECT_TRUE(Chunks(row_).empty());
}

TEST_F(MemoTest, DeleteLeavesOtherRowsAlone) {
  const StoredNumber before = StoredNumberOf(6);
  const StoredNumber after = StoredNumberOf(8);
  SetText(kText, "neighbour");
  Write([&] {
    WriteNewMemos(*table_, before);
    WriteNewMemos(*table_, after);
  });
  SetText(kText, Pattern(700));
  SetText(kBin, "bin");
  memo(kBlob).blob.assign(12000, 1);
  Write([&] { WriteNewMemos(*table_, row_); });
  EXPECT_EQ(Chunks(row_).size(), 6u);
  Write([&] { DeleteMemos(*table_, row_); });
  EXPECT_TRUE(Chunks(row_).empty());
  EXPECT_EQ(Chunks(before), (std::vector<ChunkInfo>{{0, 0, 9}}));
  EXPECT_EQ(Chunks(after), (std::vector<ChunkInfo>{{0, 0, 9}}));
}

TEST_F(MemoTest, WatchCopiesNoticeOtherChanges) {
  SetText(kText, Pattern(600));
  SetText(kBin, "binary");
  Write([&] { WriteNewMemos(*table_, row_); });
  MakeWatchCopies(*table_);
  EXPECT_TRUE(memo(kBlob).watch_copy.empty());
  ASSERT_EQ(ReadMemos(*table_, row_, /*watch=*/true), 0);
  EXPECT_FALSE(MemosChanged(*table_, row_));

  // What another station might store in the meantime; the WATCH copies
  // stay as read.
  const std::vector<char> watched = memo(kText).watch_copy;
  std::string middle = Pattern(600);
  middle[300] = '#';
  const std::string changes[] = {
      Pattern(599),  // shorter by one character
      Pattern(601),  // longer by one
      middle,        // one character in the middle
  };
  for (const std::string& other : changes) {
    SetText(kText, other);
    Write([&] { WriteMemos(*table_, row_); });
    memo(kText).watch_copy = watched;
    EXPECT_TRUE(MemosChanged(*table_, row_)) << other.size();
  }
  // The same text again: unchanged, and a BLOB never counts.
  SetText(kText, Pattern(600));
  memo(kBlob).blob.assign(10, 3);
  Write([&] { WriteMemos(*table_, row_); });
  EXPECT_FALSE(MemosChanged(*table_, row_));
}

TEST_F(MemoTest, OemTablesStoreTextInTheOemCodePage) {
  Make(fileaccess::kTableCreate | fileaccess::kTableOem);
  ASSERT_TRUE(table_->is_oem());
  const std::string ansi = "caf\xE9 \xC4rger";  // café Ärger
  std::string oem = ansi;
  platform::AnsiToOem(&oem);
  ASSERT_NE(oem, ansi);
  SetText(kText, ansi);
  SetText(kBin, ansi);
  memo(kBlob).blob.assign(ansi.begin(), ansi.end());
  Write([&] { WriteNewMemos(*table_, row_); });

  auto bytes = [](const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
  };
  EXPECT_EQ(bytes(ChunkData(row_, kText, 0)), oem);
  EXPECT_EQ(bytes(ChunkData(row_, kBin, 0)), ansi);  // BINARY: unchanged
  EXPECT_EQ(bytes(ChunkData(row_, kBlob, 0)).substr(4), oem);

  Blank();
  ASSERT_EQ(ReadMemos(*table_, row_, false), 0);
  EXPECT_EQ(Text(kText).substr(0, ansi.size()), ansi);
  EXPECT_EQ(Text(kBin).substr(0, ansi.size()), ansi);
  EXPECT_EQ(bytes(memo(kBlob).blob), ansi);
  // An unchanged value rewrites nothing after the conversion either.
  engine_.protocol().BeginWrite(*table_->file);
  EXPECT_EQ(WriteMemos(*table_, row_).kept, 3u);
  ASSERT_EQ(EndTableAccess(*table_), 0);
}

TEST_F(MemoTest, DamagedBlobChunksFail) {
  struct Case {
    uint16_t sequence;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {0, {1, 0}},                       // shorter than the length
      {1, {1, 2, 3}},                    // no chunk 0
      {0, {0x01, 0x00, 0x00, 0x80, 7}},  // length above the limit
  };
  uint32_t record = 50;
  for (const Case& c : cases) {
    const StoredNumber row = StoredNumberOf(++record);
    RecordPtr chunk =
        MakeMemoChunkProbe(table_->table_number, row, kBlob, c.sequence);
    chunk->bytes.insert(chunk->bytes.end(), c.data.begin(), c.data.end());
    Write([&] { InsertRecord(*table_->file, std::move(chunk)); });
    try {
      ReadMemos(*table_, row, false);
      ADD_FAILURE() << "no failure for sequence " << c.sequence;
    } catch (const PtfFail& failure) {
      EXPECT_EQ(failure.code(), fail::kBlobChunkBad);
    }
  }
}

TEST(BlobResizeTest, KeepsContentsAndRefusesTheImpossible) {
  PtfMemo memo;
  memo.attributes = fileaccess::kMemoBlob;
  ASSERT_EQ(ResizeBlob(memo, 5), 0);
  memo.blob = {1, 2, 3, 4, 5};
  ASSERT_EQ(ResizeBlob(memo, 3), 0);
  EXPECT_EQ(memo.blob, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(ResizeBlob(memo, 4), 0);
  EXPECT_EQ(memo.blob, (std::vector<uint8_t>{1, 2, 3, 0}));
  EXPECT_EQ(ResizeBlob(memo, uint64_t{kBlobSizeLimit} + 1), 80);
  EXPECT_EQ(memo.blob.size(), 4u);
  ASSERT_EQ(ResizeBlob(memo, 0), 0);
  EXPECT_EQ(memo.blob.capacity(), 0u);
}

}  // namespace
}  // namespace ptf
