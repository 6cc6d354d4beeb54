// The record layer of tables: name splitting, the table directory, row
// walks and the deletion of a table's records.
#include "ptf/table/table_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using testing::FailCodeOf;

// Stands in for the engine's name service. The current directory is fixed at "/work/cur", and only
// full paths listed in `directories` count as directories, so the directory probes in SplitName
// are decided here.
class FakeNames final : public NameService {
 public:
  std::string CurrentDirectory() override { return "/work/cur"; }
  bool IsDirectory(const std::string& path) override {
    return directories.count(path) != 0;
  }
  // Entries must match the completed path exactly as AbsolutePath writes it.
  std::set<std::string> directories;
};

// One declared name and its expected result code; for code 0 it also holds the physical name, the
// table name and the FullTableName.
struct SplitCase {
  std::string declared;
  int result;
  std::string physical;
  std::string table;
  std::string full;
};

TEST(SplitNameTest, Examples) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: on Windows a backslash separates directories";
#endif
  FakeNames names;
  // In these literals "\\!" is a backslash followed by '!', which is the separator.
  names.directories = {"/tmp/x/A\\!B", "/tmp"};
  // No data path is set, so relative names complete behind "/work/cur".
  PtfEngine engine(platform::DefaultFileSystem(), &names);
  // A directory path that leaves room for a four-letter name and ".PTF" up
  // to the platform's limit: the name of kMaxPathName - 1 characters
  // passes, one of kMaxPathName does not. Paths of 260 characters and more
  // are ordinary.
  const std::string long_dir =
      "/" + std::string(platform::kMaxPathName - 10, 'd');
  // The directory is 320 characters long, so its completed names run past 260 characters.
  const std::string deep_dir = "/" + std::string(319, 'e');
  // long_dir has kMaxPathName - 9 characters, so "/fgh" plus ".PTF" makes kMaxPathName - 1, which
  // is accepted, while "/fghi" reaches kMaxPathName and gets 45. "\!T" leaves an empty path,
  // "/data/x\!" an empty table name, and 256 'T's exceed kMaxTableName.
  const std::vector<SplitCase> cases = {
      {"/data/ORDERS.PTF\\!lines", 0, "/data/ORDERS.PTF", "LINES",
       "/data/ORDERS.PTF\\!LINES"},
      {"/data/ORDERS", 0, "/data/ORDERS.PTF", "UNNAMED", "/data/ORDERS.PTF"},
      {"/tmp/x/A\\!B/F\\!T", 0, "/tmp/x/A\\!B/F.PTF", "T",
       "/tmp/x/A\\!B/F.PTF\\!T"},
      // Only the component holding the separator is probed: /tmp is a
      // directory, /tmp\!t is not.
      {"/tmp\\!t", 0, "/tmp.PTF", "T", "/tmp.PTF\\!T"},
      {"rel/f\\!Mcb", 0, "/work/cur/rel/f.PTF", "MCB",
       "/work/cur/rel/f.PTF\\!MCB"},
      {"./a/../b.dat\\!x", 0, "/work/cur/b.dat", "X", "/work/cur/b.dat\\!X"},
      {"/data//x.d/f", 0, "/data/x.d/f.PTF", "UNNAMED", "/data/x.d/f.PTF"},
      {"/data/a\\!b\\!c", 0, "/data/a.PTF", "B\\!C", "/data/a.PTF\\!B\\!C"},
      {deep_dir + "/f\\!mcb", 0, deep_dir + "/f.PTF", "MCB",
       deep_dir + "/f.PTF\\!MCB"},
      {long_dir + "/fgh", 0, long_dir + "/fgh.PTF", "UNNAMED",
       long_dir + "/fgh.PTF"},
      {long_dir + "/fghi", 45, "", "", ""},
      {"", 45, "", "", ""},
      {"\\!T", 45, "", "", ""},
      {"/data/x\\!", 45, "", "", ""},
      {"/data/", 45, "", "", ""},
      {"/data/x\\!" + std::string(256, 'T'), 45, "", "", ""},
      {std::string("/data/a\0b", 9), 45, "", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.declared);
    // The outputs are preset so that a success which skipped writing one would show "?".
    std::string physical = "?";
    std::string table = "?";
    ASSERT_EQ(SplitName(engine, c.declared, &physical, &table), c.result);
    // Refused names are checked by their result code alone.
    if (c.result != 0) continue;
    EXPECT_EQ(physical, c.physical);
    EXPECT_EQ(table, c.table);
    // The upper-cased table name and the completed physical name must rebuild the expected full
    // name.
    EXPECT_EQ(FullTableName(physical, table), c.full);
  }

  // An absolute data path replaces the current directory as the base for relative names.
  engine.data_path = "/dp";
  std::string physical;
  std::string table;
  ASSERT_EQ(SplitName(engine, "f\\!t", &physical, &table), 0);
  EXPECT_EQ(physical, "/dp/f.PTF");
}

TEST(SplitNameTest, ProbesRealDirectories) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: on Windows a backslash separates directories";
#endif
  platform::ScopedTempDir dir;
  // Creates a real directory whose name holds the separator, probed through the default engine.
  std::filesystem::create_directory(dir.Name("A\\!B"));
  PtfEngine engine;
  std::string physical;
  std::string table;
  ASSERT_EQ(SplitName(engine, dir.Name("A\\!B/F\\!T"), &physical, &table), 0);
  EXPECT_EQ(physical, dir.Name("A\\!B/F.PTF"));
  EXPECT_EQ(table, "T");
  // Without the directory the first separator splits.
  ASSERT_EQ(SplitName(engine, dir.Name("C\\!D/F\\!T"), &physical, &table), 0);
  EXPECT_EQ(physical, dir.Name("C.PTF"));
  // The table name keeps the rest of the declared name, with its '/' and second separator.
  EXPECT_EQ(table, "D/F\\!T");
}

// Uses the tree fixture, which supplies the open file `file_` and Check(); Check's report lists
// every record and the page count.
class DirectoryTest : public testing::TreeTest {
 protected:
  // Inserts a row of `table` with record number `record`.
  void InsertRow(const StoredNumber& table, uint32_t record) {
    const RecordPtr probe = MakeDataProbe(table, StoredNumberOf(record));
    // The 3 data bytes are just the record number's low byte; only the keys matter to these walks.
    const std::vector<uint8_t> data(3, static_cast<uint8_t>(record));
    InsertRecord(file_, MakeRecord(probe->key(), data));
  }

  std::vector<uint32_t> RowsForward(const StoredNumber& table) {
    std::vector<uint32_t> rows;
    for (RecordNode* r = FirstRow(file_, table); r != nullptr;
         r = NextRow(file_, table, RowNumberOf(*r))) {
      rows.push_back(NumberValue(RowNumberOf(*r)));
    }
    return rows;
  }

  std::vector<uint32_t> RowsBackward(const StoredNumber& table) {
    std::vector<uint32_t> rows;
    for (RecordNode* r = LastRow(file_, table); r != nullptr;
         r = PreviousRow(file_, table, RowNumberOf(*r))) {
      rows.push_back(NumberValue(RowNumberOf(*r)));
    }
    return rows;
  }

  // Counts every record of any kind whose key starts with the table's four bytes.
  size_t RecordsWithPrefix(const StoredNumber& table) {
    size_t n = 0;
    for (const PtfRecord& r : Check().records) {
      const auto key = r.view().key();
      if (key.size() >= 4 &&
          std::equal(table.begin(), table.end(), key.begin())) {
        ++n;
      }
    }
    return n;
  }
};

TEST_F(DirectoryTest, NamesAndNumbers) {
  const StoredNumber orders = CreateTableEntry(file_, "ORDERS");
  const StoredNumber lines = CreateTableEntry(file_, "LINES");
  const StoredNumber unnamed = CreateTableEntry(file_, "UNNAMED");
  // On a fresh file the issued numbers are 1, 2 and 3, in creation order.
  EXPECT_EQ(NumberValue(orders), 1u);
  EXPECT_EQ(NumberValue(lines), 2u);
  EXPECT_EQ(NumberValue(unnamed), 3u);
  EXPECT_EQ(FindTable(file_, "LINES"), lines);
  EXPECT_FALSE(FindTable(file_, "LINE").has_value());
  EXPECT_FALSE(FindTable(file_, "LINESX").has_value());
  // The names come back in the byte order of their keys.
  EXPECT_EQ(ListTableNames(file_),
            (std::vector<std::string>{"LINES", "ORDERS", "UNNAMED"}));
  EXPECT_EQ(NextTableName(file_, "LINES"), "ORDERS");
  EXPECT_FALSE(NextTableName(file_, "UNNAMED").has_value());

  // Row numbers come from the same counter as table numbers.
  const StoredNumber row = IssueNumber(file_);
  // 4 follows the three table numbers already issued.
  EXPECT_EQ(NumberValue(row), 4u);

  // Creating a table again replaces it: new number, old records gone.
  InsertRow(orders, 10);
  InsertRecord(file_, MakeStatusRecord(orders, RecordKind::kRowsIndex));
  const StoredNumber again = CreateTableEntry(file_, "ORDERS");
  // The old table 1 loses its row and its status record, and the name now maps to 5.
  EXPECT_EQ(NumberValue(again), 5u);
  EXPECT_EQ(FindTable(file_, "ORDERS"), again);
  EXPECT_EQ(RecordsWithPrefix(orders), 0u);
  // Replacing a table does not add a second ORDERS name.
  EXPECT_EQ(ListTableNames(file_).size(), 3u);
}

TEST_F(DirectoryTest, DamagedNameRecordsFail) {
  // Too short, the number 0, and a number that begins like a name record.
  const std::vector<std::vector<uint8_t>> bad = {
      {0, 1}, {0, 0, 0, 0}, {0xFE, 0, 0, 1}};
  // The three data values are too short, the number 0, and a high byte of 0xFE; each must make
  // FindTable fail with kNameRecordBad.
  for (size_t i = 0; i < bad.size(); ++i) {
    const std::string name = "BAD" + std::to_string(i);
    const RecordPtr probe = MakeNameProbe(name);
    InsertRecord(file_, MakeRecord(probe->key(), bad[i]));
    EXPECT_EQ(FailCodeOf([&] { FindTable(file_, name); }),
              fail::kNameRecordBad);
  }
  // CREATE replaces a damaged name record and deletes nothing else.
  const StoredNumber good = CreateTableEntry(file_, "GOOD");
  // BAD2's data is not a valid number, so recreating it deletes no table's records, and GOOD keeps
  // its number.
  const StoredNumber replaced = CreateTableEntry(file_, "BAD2");
  EXPECT_EQ(FindTable(file_, "BAD2"), replaced);
  EXPECT_EQ(FindTable(file_, "GOOD"), good);
}

TEST_F(DirectoryTest, RowWalksStayInsideTheirTable) {
  const StoredNumber a = StoredNumberOf(1);
  const StoredNumber b = StoredNumberOf(2);
  const StoredNumber c = StoredNumberOf(3);
  // The rows are inserted out of order; the big-endian numbers make both walks return them sorted.
  for (uint32_t r : {20u, 5u, 300u, 7u}) InsertRow(b, r);
  InsertRow(c, 1);
  // Other kinds of table b around its rows.
  InsertRecord(file_, MakeStatusRecord(b, RecordKind::kRowsIndex));
  // A 6-byte key of table 2 with kind byte 0 sorts before the rows, and the status record sorts
  // after them. Together they check that the walks stop at the row boundaries.
  InsertRecord(file_, MakeRecord(std::vector<uint8_t>{0, 0, 0, 2, 0, 'k'},
                                 std::vector<uint8_t>{0, 0, 0, 5}));

  EXPECT_EQ(RowsForward(b), (std::vector<uint32_t>{5, 7, 20, 300}));
  EXPECT_EQ(RowsBackward(b), (std::vector<uint32_t>{300, 20, 7, 5}));
  // Table 1 has no records, so both walks start next to records of other tables and return
  // nothing.
  EXPECT_TRUE(RowsForward(a).empty());
  EXPECT_TRUE(RowsBackward(a).empty());
  EXPECT_EQ(RowsForward(c), (std::vector<uint32_t>{1}));
  EXPECT_NE(RowByNumber(file_, b, StoredNumberOf(20)), nullptr);
  EXPECT_EQ(RowByNumber(file_, b, StoredNumberOf(21)), nullptr);
  // A walk resumes from a number that is no longer there.
  RecordNode* next = NextRow(file_, b, StoredNumberOf(8));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(NumberValue(RowNumberOf(*next)), 20u);
}

TEST_F(DirectoryTest, DeleteTableRecordsAcrossPages) {
  const StoredNumber a = StoredNumberOf(1);
  const StoredNumber b = StoredNumberOf(2);
  const StoredNumber c = StoredNumberOf(3);
  // Enough rows of b for many pages, between rows of a and c.
  for (uint32_t r = 1; r <= 40; ++r) InsertRow(a, r);
  // 3000 rows with 40-byte data spread table 2 over many pages, between the 40 rows of table 1 and
  // the 40 rows of table 3.
  for (uint32_t r = 1; r <= 3000; ++r) {
    const RecordPtr probe = MakeDataProbe(b, StoredNumberOf(r));
    InsertRecord(file_, MakeRecord(probe->key(), std::vector<uint8_t>(40, 1)));
  }
  for (uint32_t r = 1; r <= 40; ++r) InsertRow(c, r);
  InsertRecord(file_, MakeStatusRecord(b, RecordKind::kRowsIndex));
  const testing::TreeReport before = Check();
  // More than five pages are required, so the deletion must cross page boundaries.
  ASSERT_GT(before.pages, 5);

  DeleteTableRecords(file_, b);
  EXPECT_EQ(RecordsWithPrefix(b), 0u);
  EXPECT_EQ(RecordsWithPrefix(a), 40u);
  EXPECT_EQ(RecordsWithPrefix(c), 40u);
  // Deleting a table that has no records changes nothing.
  DeleteTableRecords(file_, StoredNumberOf(9));
  EXPECT_EQ(RecordsWithPrefix(c), 40u);
}

TEST_F(DirectoryTest, CountsFromStatusRecords) {
  const StoredNumber t = StoredNumberOf(7);
  // With no status record yet, the count reads as 0 rather than failing.
  EXPECT_EQ(RowCount(file_, t), 0u);  // missing record
  RecordPtr rows = MakeStatusRecord(t, RecordKind::kRowsIndex);
  // The entry count is the first four data bytes, little-endian.
  StoreLe32(rows->mutable_data().data(), 12);
  InsertRecord(file_, std::move(rows));
  RecordPtr key2 = MakeStatusRecord(t, 2);
  StoreLe32(key2->mutable_data().data(), 9);
  InsertRecord(file_, std::move(key2));
  EXPECT_EQ(RowCount(file_, t), 12u);
  EXPECT_EQ(KeyEntryCount(file_, t, 2), 9u);
  // Key 1 has no status record, so its count is 0.
  EXPECT_EQ(KeyEntryCount(file_, t, 1), 0u);

  const RecordPtr probe = MakeStatusProbe(t, 3);
  // Two data bytes are fewer than the eight a status record needs, so reading its count fails.
  InsertRecord(file_, MakeRecord(probe->key(), std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(FailCodeOf([&] { KeyEntryCount(file_, t, 3); }),
            fail::kTableRecordShort);
}

}  // namespace
}  // namespace ptf
