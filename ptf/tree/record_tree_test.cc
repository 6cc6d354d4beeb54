#include "ptf/tree/record_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/page_image.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using testing::AsBytes;
using testing::FailCodeOf;
using testing::HeaderOnlyAccess;
using testing::KeyText;
using testing::Probe;
using testing::Rec;

std::string Key(int i, size_t length = 5) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%04d", i);
  std::string key = buf;
  key.resize(std::max(length, key.size()), '.');
  return key;
}

class RecordTreeTest : public testing::TreeTest {
 protected:
  // The index records of page `number`: (key, child page).
  std::vector<std::pair<std::string, int32_t>> IndexOf(int32_t number) {
    std::vector<std::pair<std::string, int32_t>> entries;
    TreeOf(file_.cache().FetchPage(number)).ForEach([&](const RecordView& r) {
      entries.emplace_back(std::string(r.key().begin(), r.key().end()),
                           r.child_page);
    });
    return entries;
  }
  std::vector<std::string> KeysOf(int32_t number) {
    std::vector<std::string> keys;
    for (const auto& [key, child] : IndexOf(number)) keys.push_back(key);
    return keys;
  }
  uint8_t LevelOf(int32_t number) {
    return file_.cache().FetchPage(number)->level;
  }
};

TEST_F(RecordTreeTest, NewFileHoldsOneLeafWithTheEmptyKeyRecord) {
  PtfPage* root = FetchRoot(file_);
  EXPECT_EQ(file_.header.change_count, 1);
  EXPECT_EQ(file_.header.root_page, -1);
  EXPECT_EQ(root->number, -1);
  EXPECT_EQ(root->level, 0);
  ASSERT_EQ(root->records->Count(), 1u);
  RecordNode* empty = Find("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->total_length(), 0);
  // A second fetch finds the same root, not another new one.
  EXPECT_EQ(FetchRoot(file_), root);
  EXPECT_EQ(Check().pages, 1);
}

TEST_F(RecordTreeTest, SearchesAtTheEnds) {
  for (const char* k : {"b", "d", "f"}) Insert(k);
  EXPECT_EQ(KeyText(Find("d")), "d");
  EXPECT_EQ(Find("c"), nullptr);
  // FindPrevious of the smallest real key gives none, not the empty key.
  EXPECT_EQ(FindPrevious(file_, *Probe("b")), nullptr);
  EXPECT_EQ(KeyText(FindPrevious(file_, *Probe("c"))), "b");
  EXPECT_EQ(FindNext(file_, *Find("f")), nullptr);
  EXPECT_EQ(FindNext(file_, *Probe("g")), nullptr);
  EXPECT_EQ(KeyText(FindNext(file_, *Probe(""))), "b");
  EXPECT_EQ(KeyText(FindNext(file_, *Find("b"))), "d");
}

TEST_F(RecordTreeTest, ChangesRefusedInReadModeAndWithoutAccess) {
  Insert("a");
  HeaderOnlyAccess::SetMode(file_, AccessMode::kRead);
  EXPECT_EQ(FailCodeOf([&] { Insert("b"); }), fail::kInsertReadMode);
  EXPECT_EQ(FailCodeOf([&] { DeleteRecord(file_, Find("a")); }),
            fail::kDeleteReadMode);
  HeaderOnlyAccess::SetMode(file_, AccessMode::kWrite);
  EXPECT_EQ(FailCodeOf([&] { Delete(""); }), fail::kDeleteEmptyKey);
  access_.fail_with = 5;
  EXPECT_EQ(FailCodeOf([&] { FetchRoot(file_); }), fail::kRootAccess);
  access_.fail_with = 0;
  EXPECT_EQ(AllKeys(), (std::vector<std::string>{"a"}));
}

TEST_F(RecordTreeTest, DuplicateInsertFailsWithTheTreeUnchanged) {
  Insert("a", 10);
  Insert("b", 10);
  EXPECT_EQ(FailCodeOf([&] { Insert("a", 3); }), fail::kDuplicateKey);
  EXPECT_EQ(AllKeys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Find("a")->data().size(), 10u);
}

TEST_F(RecordTreeTest, RecordSizeLimits) {
  EXPECT_EQ(FailCodeOf([&] { MakeRecord(10, 15084); }), fail::kRecordTooLong);
  EXPECT_EQ(FailCodeOf([&] { MakeRecord(15094, 0); }), fail::kRecordTooLong);
  EXPECT_EQ(MakeRecord(10, 15083)->total_length(), 15093);
  // A leaf holds at most 15094 - 13 - 5 bytes of one record; longer ones
  // are refused before the tree changes.
  Insert("a", 20);
  EXPECT_EQ(FailCodeOf([&] { Insert("big", 15077 - 3); }), fail::kSplitTooFew);
  // Two index records of a key must fit one page: (15094 - 13) / 2 - 9.
  EXPECT_EQ(FailCodeOf([&] { Insert(std::string(7532, 'k')); }),
            fail::kSplitTooFew);
  EXPECT_EQ(AllKeys(), (std::vector<std::string>{"a"}));
  Insert("big", 15076 - 3);
  Insert(std::string(7531, 'k'));
  Insert(std::string(7531, 'l'), 7000);
  Insert("c", 15076 - 1);
  EXPECT_EQ(AllKeys().size(), 5u);
  EXPECT_GE(Check().levels, 2);
}

// The split rule on a root page given exactly these records.
TEST_F(RecordTreeTest, SplitRule) {
  struct Case {
    int records;
    size_t data;  // key of 5 bytes plus this
    bool splits;
  };
  const Case cases[] = {
      {20, 195, false},  // 20 x 200 bytes: 4113 bytes, but only 20
      {21, 195, true},   // 21 x 200 bytes: above 4096 with 21 records
      {3, 5017, false},  // 3 x 5022 bytes: estimate exactly 15094
      {3, 5018, true},   // one byte more
      {200, 0, false},   // many small records stay below 4096
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    PtfPage* root = FetchRoot(file_);
    std::vector<PtfRecord> sorted;
    for (int i = 0; i < c.records; ++i) {
      PtfRecord r;
      const std::string k = Key(i);
      r.bytes.assign(k.begin(), k.end());
      r.bytes.resize(k.size() + c.data, 'x');
      r.key_length = static_cast<uint16_t>(k.size());
      sorted.push_back(r);
    }
    root->records = TreeFactoryOf(file_).FromSorted(sorted);
    root->size_estimate = EstimateSize(*root->records, 0);
    EXPECT_EQ(SplitPage(file_, root), c.splits);
    EXPECT_EQ(root->level, c.splits ? 1 : 0);
    // Start the next case from a new file.
    file_.cache().DropAll();
    file_.header.change_count = 0;
  }
  // A page of one record over the limit cannot split.
  PtfPage* root = FetchRoot(file_);
  root->size_estimate = kMaxPageEstimate + 1;
  EXPECT_EQ(FailCodeOf([&] { SplitPage(file_, root); }), fail::kSplitTooFew);
}

TEST_F(RecordTreeTest, FirstRootSplitMakesALevelOneRootWithTheEmptyKeyFirst) {
  int n = 0;
  while (FetchRoot(file_)->level == 0) Insert(Key(n++), 995);
  EXPECT_EQ(n, 16);  // 15 records of 1000 bytes and the empty key fit
  const auto index = IndexOf(file_.header.root_page);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].first, "");
  EXPECT_EQ(index[1].first, KeysOf(index[1].second).front());
  EXPECT_EQ(Check().levels, 2);
  EXPECT_EQ(AllKeys().size(), 16u);
}

TEST_F(RecordTreeTest, DeletingTheFirstRecordOfALeafReplacesItsIndexRecord) {
  for (int i = 0; i < 40; ++i) Insert(Key(i), 995);
  WriteAndDropCache();
  const auto before = IndexOf(file_.header.root_page);
  ASSERT_GE(before.size(), 3u);
  const std::string first = before[1].first;
  const std::vector<std::string> leaf = KeysOf(before[1].second);
  ASSERT_EQ(leaf.front(), first);
  Delete(first);
  const auto after = IndexOf(file_.header.root_page);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[1].first, leaf[1]);
  EXPECT_EQ(KeysOf(after[1].second).front(), leaf[1]);
  EXPECT_EQ(AllKeys().size(), 39u);
  WriteAndDropCache();
  EXPECT_EQ(AllKeys().size(), 39u);
}

TEST_F(RecordTreeTest, DeletingTheLastRecordOfALeafFreesIt) {
  for (int i = 0; i < 60; ++i) Insert(Key(i), 995);
  WriteAndDropCache();
  const int pages = Check().pages;
  const auto before = IndexOf(file_.header.root_page);
  ASSERT_GE(before.size(), 3u);
  // Empty the second leaf from its last record down.
  std::vector<std::string> leaf = KeysOf(before[1].second);
  while (!leaf.empty()) {
    Delete(leaf.back());
    leaf.pop_back();
  }
  const auto after = IndexOf(file_.header.root_page);
  ASSERT_EQ(after.size(), before.size() - 1);
  EXPECT_EQ(after[1].first, before[2].first);
  EXPECT_EQ(Check().pages, pages - 1);
  // The check also finds every slot of the regions held by a page: the
  // freed one was filled from the end of its region.
  WriteAndDropCache();
  EXPECT_EQ(Check().pages, pages - 1);
}

// Deleting the first record of many leaves, each followed by a record with
// a much longer key: the new index records no longer fit their parents,
// which split while the deletions repair the index.
TEST_F(RecordTreeTest, LongerIndexKeysSplitParentsDuringRepair) {
  for (int i = 0; i < 120; ++i) Insert(Key(i, 3000), 4000);
  std::vector<std::string> firsts;  // the first keys of leaves but the first
  const std::function<void(int32_t)> collect = [&](int32_t page) {
    const auto entries = IndexOf(page);
    const bool above_leaves = LevelOf(page) == 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (above_leaves && !entries[i].first.empty()) {
        firsts.push_back(entries[i].first);
      } else if (!above_leaves) {
        collect(entries[i].second);
      }
    }
  };
  collect(file_.header.root_page);
  ASSERT_GE(firsts.size(), 20u);
  const int pages = Check().pages;
  const int levels = Check().levels;
  for (const std::string& first : firsts) {
    Insert(first + "+" + std::string(4000, 'y'));
    Delete(first);
    ASSERT_EQ(Check().error, "") << first.substr(0, 5);
  }
  EXPECT_EQ(AllKeys().size(), 120u);
  EXPECT_GT(Check().pages, pages);
  EXPECT_GT(Check().levels, levels);
  WriteAndDropCache();
  EXPECT_EQ(AllKeys().size(), 120u);
}

// A three-level tree: 100 records with 2500-byte keys.
class MovePageTest : public RecordTreeTest {
 protected:
  void SetUp() override {
    RecordTreeTest::SetUp();
    for (int i = 0; i < 100; ++i) Insert(Key(i, 2500));
    ASSERT_GE(Check().levels, 3);
  }
};

TEST_F(MovePageTest, MovesRootIndexPageAndLeaf) {
  const std::vector<PtfRecord> records = Check().records;
  const int32_t root = file_.header.root_page;
  MovePage(file_, root, root);  // nothing
  EXPECT_EQ(file_.header.root_page, root);
  MovePage(file_, root, -1000);
  EXPECT_EQ(file_.header.root_page, -1000);
  EXPECT_EQ(file_.cache().Find(-1000)->level, 2);
  EXPECT_EQ(file_.cache().Find(root), nullptr);

  const int32_t index_page = IndexOf(-1000).back().second;
  MovePage(file_, index_page, -1001);
  EXPECT_EQ(IndexOf(-1000).back().second, -1001);

  int32_t parent = -1001;
  while (LevelOf(parent) > 1) parent = IndexOf(parent).back().second;
  const int32_t leaf = IndexOf(parent).back().second;
  MovePage(file_, leaf, -1002);
  EXPECT_EQ(IndexOf(parent).back().second, -1002);
  EXPECT_EQ(file_.cache().Find(-1002)->level, 0);
  EXPECT_EQ(Check().records, records);
  // Placing every page on disk moves each of them again.
  WriteAndDropCache();
  EXPECT_EQ(Check().records, records);
}

TEST_F(MovePageTest, PagesOutsideTheTreeCannotMove) {
  PtfPageCache& cache = file_.cache();
  PtfPage* empty = cache.CreatePage(-500);
  empty->records = TreeFactoryOf(file_).Empty();
  EXPECT_EQ(FailCodeOf([&] { MovePage(file_, -500, -501); }),
            fail::kMoveEmptyPage);
  PtfPage* stray = cache.CreatePage(-600);
  stray->records = TreeFactoryOf(file_).Empty();
  TreeOf(stray).Insert(Rec(Key(50, 2500) + "x"));
  EXPECT_EQ(FailCodeOf([&] { MovePage(file_, -600, -601); }),
            fail::kMoveParentNotFound);
}

TEST_F(RecordTreeTest, TreeReadBackFromTheFile) {
  for (int i = 0; i < 300; ++i) Insert(Key(i * 7 % 300, 5 + i % 40), i * 13);
  const std::vector<PtfRecord> records = Check().records;
  WriteAndDropCache();
  EXPECT_GE(file_.header.root_page, 0);
  EXPECT_EQ(file_.cache().dirty_count(), 0u);
  EXPECT_EQ(Check().records, records);
  // Changes after reading back, written again.
  // Key(i) went in at step i x 43 mod 300 (43 x 7 = 1 mod 300).
  for (int i = 0; i < 300; i += 3) Delete(Key(i, 5 + i * 43 % 300 % 40));
  EXPECT_EQ(AllKeys().size(), 200u);
  WriteAndDropCache();
  EXPECT_EQ(AllKeys().size(), 200u);
}

// A file committed while its root still had its temporary number: the
// number is not handed out again when the root splits.
TEST_F(RecordTreeTest, TemporaryRootNumberFromTheFileIsNotReused) {
  PtfHeader header;
  header.magic = kMagic;
  header.change_count = 3;
  header.root_page = -1;
  std::vector<uint8_t> bytes(kHeaderSize);
  StoreHeader(header, bytes);
  fs_.SetBytes("old.ptf", bytes);
  PtfFile file(&fs_, &access_, std::make_unique<PageTreeFactory>());
  ASSERT_EQ(file.Open("old.ptf", kCreateReadWrite, ""), 0);
  HeaderOnlyAccess::SetMode(file, AccessMode::kWrite);
  for (int i = 0; i < 40; ++i) InsertRecord(file, Rec(Key(i), 995));
  const testing::TreeReport report = testing::CheckRecordTree(file);
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.records.size(), 41u);
}

TEST_F(RecordTreeTest, FileWithoutPageTreesIsRefused) {
  PtfFile plain(&fs_, &access_);
  ASSERT_EQ(plain.Open("p.ptf", kCreateReadWrite, ""), 0);
  EXPECT_EQ(FailCodeOf([&] { FetchRoot(plain); }), fail::kNotPageTreeFile);
}

}  // namespace
}  // namespace ptf
