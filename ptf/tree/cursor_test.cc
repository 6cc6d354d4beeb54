#include "ptf/tree/cursor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using testing::FailCodeOf;
using testing::HeaderOnlyAccess;
using testing::KeyText;
using testing::Probe;
using testing::Rec;

std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%04d", i);
  return buf;
}

class CursorTest : public testing::TreeTest {
 protected:
  // Puts `cursor` on the record `key` and locates it.
  RecordNode* SetOn(PtfCursor& cursor, const std::string& key) {
    CursorSet(cursor, Probe(key), false);
    return CursorLocate(cursor);
  }
  // Inserts records until the tree has two levels; returns their count.
  int FillTwoLeaves() {
    int n = 0;
    while (Check().levels < 2) Insert(Key(n++), 995);
    return n;
  }
  // The first key of the second leaf.
  std::string SecondLeafFirstKey() {
    PtfPage* root = file_.cache().FetchPage(file_.header.root_page);
    RecordNode* second = PageTree::Successor(TreeOf(root).First());
    return KeyText(second);
  }
};

TEST_F(CursorTest, StatesAndRelease) {
  Insert("a");
  Insert("b");
  PtfCursor cursor(&file_);
  EXPECT_EQ(CursorLocate(cursor), nullptr);  // empty
  CursorSet(cursor, Probe("b"), false);
  EXPECT_FALSE(cursor.located());
  EXPECT_EQ(KeyText(cursor.key_copy()), "b");
  EXPECT_EQ(KeyText(CursorLocate(cursor)), "b");
  EXPECT_TRUE(cursor.located());
  EXPECT_EQ(cursor.key_copy(), nullptr);
  CursorRelease(cursor);
  EXPECT_FALSE(cursor.located());
  EXPECT_EQ(CursorLocate(cursor), nullptr);
  // Set with insert first: the record goes in, the cursor finds it.
  CursorSet(cursor, Rec("c", 7), true);
  EXPECT_EQ(KeyText(cursor.key_copy()), "c");
  EXPECT_EQ(CursorLocate(cursor)->data().size(), 7u);
  // A cursor on the empty-key record has no record to give.
  EXPECT_EQ(SetOn(cursor, ""), nullptr);
  EXPECT_TRUE(cursor.located());
  // A key that is not there leaves the cursor empty.
  EXPECT_EQ(SetOn(cursor, "zz"), nullptr);
  EXPECT_FALSE(cursor.located());
}

TEST_F(CursorTest, DestroyedCursorLeavesItsPage) {
  Insert("a");
  PtfPage* root = FetchRoot(file_);
  {
    PtfCursor first(&file_);
    PtfCursor second(&file_);
    SetOn(first, "a");
    SetOn(second, "a");
    EXPECT_NE(root->cursors, nullptr);
  }
  EXPECT_EQ(root->cursors, nullptr);
}

TEST_F(CursorTest, CursorOnARecordDeletedElsewhereFindsNone) {
  for (const char* k : {"a", "b", "c"}) Insert(k);
  PtfCursor on_b(&file_);
  PtfCursor on_c(&file_);
  SetOn(on_b, "b");
  SetOn(on_c, "c");
  DeleteRecord(file_, Find("b"));
  EXPECT_FALSE(on_b.located());
  EXPECT_EQ(CursorLocate(on_b), nullptr);
  EXPECT_EQ(KeyText(CursorLocate(on_c)), "c");
}

TEST_F(CursorTest, CursorSurvivesSplitsMovesAndDroppedPages) {
  PtfCursor cursor(&file_);
  Insert(Key(500), 100);
  SetOn(cursor, Key(500));
  for (int i = 0; i < 200; ++i) Insert(Key(i * 5 + 1), 300);
  EXPECT_GE(Check().levels, 2);
  EXPECT_EQ(KeyText(CursorLocate(cursor)), Key(500));
  WriteAndDropCache();  // pages placed, renumbered and dropped
  EXPECT_FALSE(cursor.located());
  EXPECT_EQ(KeyText(CursorLocate(cursor)), Key(500));
  EXPECT_EQ(CursorLocate(cursor)->data().size(), 100u);
}

TEST_F(CursorTest, SequentialInsertsThroughACursor) {
  PtfCursor cursor(&file_);
  CursorInsert(cursor, Rec(Key(0), 10));  // not located: the general path
  for (int i = 1; i < 300; ++i) {
    CursorInsert(cursor, Rec(Key(i), 200));
    // On the new record and in its page, split or not: the next insertion
    // takes the straight path again.
    ASSERT_TRUE(cursor.located());
    ASSERT_EQ(KeyText(cursor.current()), Key(i));
    ASSERT_EQ(KeyText(CursorLocate(cursor)), Key(i));
  }
  // A key before the current record cannot go into the cursor's page
  // blindly; it still lands at its place.
  CursorInsert(cursor, Rec("a", 1));
  EXPECT_EQ(KeyText(CursorLocate(cursor)), "a");
  const std::vector<std::string> keys = AllKeys();
  ASSERT_EQ(keys.size(), 301u);
  EXPECT_EQ(keys.front(), "a");
  EXPECT_EQ(keys.back(), Key(299));
  EXPECT_GE(Check().levels, 2);
}

TEST_F(CursorTest, InsertRefusals) {
  PtfCursor cursor(&file_);
  HeaderOnlyAccess::SetMode(file_, AccessMode::kRead);
  EXPECT_EQ(FailCodeOf([&] { CursorInsert(cursor, Rec("a")); }),
            fail::kCursorInsertReadMode);
  HeaderOnlyAccess::SetMode(file_, AccessMode::kWrite);
  HeaderOnlyAccess::EndAccess(file_);
  access_.fail_with = 5;
  EXPECT_EQ(FailCodeOf([&] { CursorInsert(cursor, Rec("a")); }),
            fail::kCursorInsertAccess);
  EXPECT_EQ(FailCodeOf([&] { CursorLocate(cursor); }),
            fail::kCursorLocateAccess);
  access_.fail_with = 0;
  Insert("a");
  SetOn(cursor, "a");
  HeaderOnlyAccess::SetMode(file_, AccessMode::kRead);
  EXPECT_EQ(FailCodeOf([&] { CursorDelete(cursor); }),
            fail::kCursorDeleteReadMode);
  HeaderOnlyAccess::SetMode(file_, AccessMode::kWrite);
  EXPECT_EQ(AllKeys(), (std::vector<std::string>{"a"}));
}

TEST_F(CursorTest, DeleteInsideAPageStepsToThePredecessor) {
  for (const char* k : {"a", "b", "c"}) Insert(k);
  PtfCursor cursor(&file_);
  PtfCursor other(&file_);
  SetOn(cursor, "c");
  SetOn(other, "c");
  ASSERT_TRUE(CursorDelete(cursor));
  EXPECT_TRUE(cursor.located());
  EXPECT_EQ(KeyText(CursorLocate(cursor)), "b");
  EXPECT_EQ(CursorLocate(other), nullptr);  // its record is gone
  ASSERT_TRUE(CursorDelete(cursor));
  ASSERT_TRUE(CursorDelete(cursor));
  // Past the smallest record only the empty key is left.
  EXPECT_EQ(CursorLocate(cursor), nullptr);
  EXPECT_FALSE(CursorDelete(cursor));
  EXPECT_EQ(AllKeys(), std::vector<std::string>{});
}

TEST_F(CursorTest, DeleteOfAPagesFirstRecordGoesThroughTheTree) {
  FillTwoLeaves();
  const std::string first = SecondLeafFirstKey();
  const RecordNode* before = FindPrevious(file_, *Probe(first));
  const std::string previous = KeyText(before);
  PtfCursor cursor(&file_);
  SetOn(cursor, first);
  ASSERT_TRUE(CursorDelete(cursor));
  EXPECT_EQ(KeyText(CursorLocate(cursor)), previous);
  EXPECT_EQ(Find(first), nullptr);
  // The second leaf's index record now holds its new first key.
  EXPECT_NE(SecondLeafFirstKey(), first);
  Check();
}

// Deleting all records of a table from its last one backwards, as the
// record layer empties a table: each deletion leaves the cursor on the
// record before.
TEST_F(CursorTest, DeletingBackwardsEmptiesEveryPage) {
  for (int i = 0; i < 400; ++i) Insert(Key(i), 150);
  Insert("zz");  // a record of another kind that stays
  WriteAndDropCache();
  PtfCursor cursor(&file_);
  SetOn(cursor, Key(399));
  int deleted = 0;
  while (RecordNode* r = CursorLocate(cursor)) {
    ASSERT_EQ(KeyText(r), Key(399 - deleted));
    ASSERT_TRUE(CursorDelete(cursor));
    ++deleted;
  }
  EXPECT_EQ(deleted, 400);
  EXPECT_EQ(AllKeys(), std::vector<std::string>{"zz"});
  WriteAndDropCache();
  EXPECT_EQ(AllKeys(), std::vector<std::string>{"zz"});
}

}  // namespace
}  // namespace ptf
