#include "ptf/tree/ordered_append.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using testing::AsBytes;
using testing::FailCodeOf;
using testing::Rec;

// "<prefix><n, four digits>".
std::string Numbered(const std::string& prefix, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", n);
  return prefix + digits;
}

// Data lengths spread from 0 to about 900 bytes, so that leaves end both
// on their size and on their record count.
size_t DataLength(int n) { return static_cast<size_t>(n * 37 % 900); }

std::vector<std::string> Keys(const std::string& prefix, int count) {
  std::vector<std::string> keys;
  for (int n = 0; n < count; ++n) keys.push_back(Numbered(prefix, n));
  return keys;
}

// Two files given the same records before the run: `file_` takes the run
// through OrderedAppend, `general_` through InsertRecord. Both must end with
// the same records, and `file_` with a valid tree, in memory and read back.
class OrderedAppendTest : public testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(general_.Open("g.ptf", kCreateReadWrite, ""), 0);
    testing::HeaderOnlyAccess::SetMode(general_, AccessMode::kWrite);
  }

  void Existing(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      InsertRecord(file_, Rec(key, key.size() * 3));
      InsertRecord(general_, Rec(key, key.size() * 3));
    }
  }

  void Append(const std::string& lower, const std::vector<std::string>& keys) {
    OrderedAppend append(&file_, AsBytes(lower));
    for (size_t i = 0; i < keys.size(); ++i) {
      const RecordPtr record = Rec(keys[i], DataLength(static_cast<int>(i)));
      append.Add(record->view());
    }
    append.Finish();
    for (size_t i = 0; i < keys.size(); ++i) {
      InsertRecord(general_, Rec(keys[i], DataLength(static_cast<int>(i))));
    }
  }

  void ExpectSameAsGeneral() {
    const testing::TreeReport general = testing::CheckRecordTree(general_);
    const testing::TreeReport report = Check();
    ASSERT_EQ(report.records.size(), general.records.size());
    for (size_t i = 0; i < report.records.size(); ++i) {
      ASSERT_EQ(report.records[i], general.records[i])
          << "record " << i << ": " << testing::KeyText(report.records[i])
          << " against " << testing::KeyText(general.records[i]);
    }
    // Pages still packed are encoded, placed (and so moved) and read back.
    WriteAndDropCache();
    const testing::TreeReport reread = Check();
    EXPECT_EQ(reread.records, general.records);
  }

  testing::MemoryFileSystem general_fs_;
  testing::HeaderOnlyAccess general_access_;
  PtfFile general_{&general_fs_, &general_access_,
                   std::make_unique<PageTreeFactory>()};
};

struct Case {
  const char* name;
  std::vector<std::string> existing;
  std::vector<std::string> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> BothSides() {
  std::vector<std::string> keys = Keys("a", 1500);
  for (const std::string& key : Keys("c", 1500)) keys.push_back(key);
  return keys;
}

class OrderedAppendCases : public OrderedAppendTest,
                           public ::testing::WithParamInterface<Case> {};

TEST_P(OrderedAppendCases, GivesTheRecordsInsertionWouldGive) {
  Existing(GetParam().existing);
  Append("b", GetParam().run);
  ExpectSameAsGeneral();
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, OrderedAppendCases,
    ::testing::Values(
        Case{"NewFileManyLeaves", {}, Keys("b", 3000)},
        Case{"Nothing", {"a1", "c1"}, {}},
        Case{"OneRecord", {"a1", "c1"}, {"b1"}},
        Case{"TwoRecords", {"a1", "c1"}, {"b1", "b2"}},
        // Records after the gap in its own leaf, and more leaves on both
        // sides of it, several levels deep.
        Case{"BetweenInOneLeaf", {"a1", "a2", "c1", "c2"}, Keys("b", 2000)},
        Case{"BetweenManyLeaves", BothSides(), Keys("b", 2000)},
        Case{"AfterEverything", Keys("a", 800), Keys("b", 800)},
        // Records that do not follow the run go in one at a time: one not
        // above the last added, one below the gap, one at the gap's end
        // and one beyond it.
        Case{"OutOfOrder",
             {"a1", "c1", "d1"},
             {"b0001", "b0003", "b0002", "a2", "b0004", "c1x", "e1", "b0005"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(OrderedAppendTest, FailsAsInsertionWould) {
  Existing({"a1", "c1"});
  // A key present beyond the gap: the duplicate is found when it goes in.
  EXPECT_EQ(FailCodeOf([&] {
              OrderedAppend append(&file_, AsBytes("b"));
              append.Add(Rec("b1")->view());
              append.Add(Rec("c1")->view());
              append.Finish();
            }),
            fail::kDuplicateKey);
  // A record too long for any page.
  EXPECT_EQ(FailCodeOf([&] {
              OrderedAppend append(&file_, AsBytes("b"));
              append.Add(Rec("b2", 15080)->view());
              append.Finish();
            }),
            fail::kSplitTooFew);
  testing::HeaderOnlyAccess::SetMode(file_, AccessMode::kRead);
  EXPECT_EQ(FailCodeOf([&] { OrderedAppend append(&file_, AsBytes("b")); }),
            fail::kInsertReadMode);
}

// The packed pages become page trees when the tree next searches or
// changes them: later insertions, deletions and cursors work on them.
TEST_F(OrderedAppendTest, PackedPagesTakeLaterChanges) {
  Existing({"a1", "c1"});
  Append("b", Keys("b", 500));
  InsertRecord(file_, Rec("b0100x", 10));
  InsertRecord(general_, Rec("b0100x", 10));
  for (int n = 0; n < 500; n += 7) {
    DeleteKey(file_, AsBytes(Numbered("b", n)));
    DeleteKey(general_, AsBytes(Numbered("b", n)));
  }
  ExpectSameAsGeneral();
}

}  // namespace
}  // namespace ptf
