// Keys kept up to date by ADD, APPEND, PUT and DELETE in real files: entries
// and counts, duplicate refusal with the undo of the keys already changed,
// OPT keys, rebuild marks, the duplicate test, probes, status records and
// the component text of dynamic indexes.
#include "ptf/keys/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fileaccess/error_texts.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/keys/testing/key_rows.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/table/testing/test_declaration.h"
#include "ptf/tree/record_tree.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::AddRow;
using testing::CreateOpenTable;
using testing::DeleteRow;
using testing::Entries;
using testing::Entry;
using testing::Field;
using testing::PutRow;
using testing::TestDeclaration;
using Bytes = std::vector<uint8_t>;

constexpr int kDuplicate = fileaccess::kErrCreatesDuplicateKey;

// Rows of three fields: A STRING(4), B STRING(4), N LONG.
Bytes Row(const std::string& a, const std::string& b, int32_t n = 0) {
  Bytes row(12, ' ');
  std::memcpy(row.data(), a.data(), std::min<size_t>(a.size(), 4));
  std::memcpy(row.data() + 4, b.data(), std::min<size_t>(b.size(), 4));
  std::memcpy(row.data() + 8, &n, 4);
  return row;
}

class KeysTest : public ::testing::Test {
 protected:
  KeysTest()
      : decl_({Field(FieldType::kString, 4, "T:A"),
               Field(FieldType::kString, 4, "T:B"),
               Field(FieldType::kLong, 4, "T:N")}) {}

  // Creates the table with the keys declared so far.
  void Create() {
    ASSERT_EQ(
        CreateOpenTable(table_, decl_.Descriptor(dir_.Name("k") + "\\!T")), 0);
  }
  ~KeysTest() override { CloseTable(&table_); }

  PtfKey& Key(size_t k) { return table_.keys[k]; }
  uint32_t Count(size_t k) { return ReadKeyStatus(Key(k)).entry_count; }
  uint32_t Mark(size_t k) { return ReadKeyStatus(Key(k)).rebuild_mark; }
  uint32_t Rows() { return RowCount(*table_.file, table_.table_number); }
  StoredNumber Add(const Bytes& row, bool append = false) {
    StoredNumber n{};
    EXPECT_EQ(AddRow(table_, row, append, &n), 0);
    return n;
  }
  // The entries of key k as (value, record number) in key order.
  std::vector<Entry> EntriesOf(size_t k) { return Entries(table_, Key(k)); }
  Entry EntryFor(size_t k, const Bytes& row, const StoredNumber& n) {
    return Entry{EncodeKey(table_, Key(k), row), NumberValue(n)};
  }

  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  TestDeclaration decl_;
  PtfTable table_{&engine_};
};

TEST_F(KeysTest, NocaseValuesClashUnlessTheKeyHasDup) {
  decl_.AddKey("T:BYDUP", fileaccess::kKeyNocase | fileaccess::kKeyDup, {1});
  decl_.AddKey("T:UNIQUE", fileaccess::kKeyNocase, {1});
  Create();
  const StoredNumber abc = Add(Row("abc", "x"));
  // The second key refuses ABC; the first key's new entry is taken out.
  EXPECT_EQ(AddRow(table_, Row("ABC", "y"), false), kDuplicate);
  EXPECT_EQ(EntriesOf(0), std::vector<Entry>{EntryFor(0, Row("abc", ""), abc)});
  EXPECT_EQ(Count(0), 1u);
  EXPECT_EQ(Count(1), 1u);
  EXPECT_EQ(Rows(), 1u);
  // Values that differ by more than case are welcome in both.
  const StoredNumber abd = Add(Row("ABD", "z"));
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Count(1), 2u);
  // With DUP equal values are ordered by record number.
  const StoredNumber other = Add(Row("zz", ""));
  ASSERT_EQ(PutRow(table_, other, Row("Abc", "")), kDuplicate);
  std::vector<Entry> dup_entries = EntriesOf(0);
  ASSERT_EQ(dup_entries.size(), 3u);
  EXPECT_EQ(dup_entries[0].record, NumberValue(abc));
  EXPECT_EQ(dup_entries[1].record, NumberValue(abd));
  EXPECT_EQ(dup_entries[2], EntryFor(0, Row("zz", ""), other));
}

TEST_F(KeysTest, PutThatDuplicatesALaterKeyRestoresTheEarlierKeys) {
  decl_.AddKey("T:KA", 0, {1});
  decl_.AddKey("T:KB", fileaccess::kKeyDup, {2});
  decl_.AddKey("T:KN", 0, {3});
  Create();
  Add(Row("a1", "b1", 1));
  const StoredNumber second = Add(Row("a2", "b2", 2));
  std::vector<std::vector<Entry>> before;
  for (size_t k = 0; k < 3; ++k) before.push_back(EntriesOf(k));

  // Keys 0 and 1 change, key 2 would duplicate row 1.
  EXPECT_EQ(PutRow(table_, second, Row("a9", "b9", 1)), kDuplicate);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(EntriesOf(k), before[k]) << "key " << k;
    EXPECT_EQ(Count(k), 2u) << "key " << k;
  }
  EXPECT_EQ(testing::ReadRow(table_, second), Row("a2", "b2", 2));

  // A PUT that keeps key 2's value moves the other entries.
  ASSERT_EQ(PutRow(table_, second, Row("a9", "b2", 2)), 0);
  EXPECT_EQ(EntriesOf(0).back(), EntryFor(0, Row("a9", ""), second));
  EXPECT_EQ(EntriesOf(1), before[1]);
  EXPECT_EQ(Count(0), 2u);
}

TEST_F(KeysTest, OptKeysHoldNoEntryForBlankRows) {
  decl_.AddKey("T:OPT", fileaccess::kKeyOpt | fileaccess::kKeyDup, {1, 2});
  Create();
  const StoredNumber blank = Add(Row("", ""));
  Add(Row("", "b"));
  const StoredNumber full = Add(Row("a", "b"));
  EXPECT_EQ(Rows(), 3u);
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(EntriesOf(0).size(), 2u);
  // PUT into and out of blank adds and removes the entry.
  ASSERT_EQ(PutRow(table_, blank, Row("c", "")), 0);
  ASSERT_EQ(PutRow(table_, full, Row("", "")), 0);
  EXPECT_EQ(Count(0), 2u);
  std::vector<uint32_t> records;
  for (const Entry& e : EntriesOf(0)) records.push_back(e.record);
  EXPECT_TRUE(std::find(records.begin(), records.end(), NumberValue(blank)) !=
              records.end());
  EXPECT_TRUE(std::find(records.begin(), records.end(), NumberValue(full)) ==
              records.end());
  // DELETE of a blank row and of one with an entry.
  DeleteRow(table_, full);
  DeleteRow(table_, blank);
  EXPECT_EQ(Count(0), 1u);
  EXPECT_EQ(EntriesOf(0).size(), 1u);
}

TEST_F(KeysTest, AppendAndIndexesLowerTheRebuildMarkInsteadOfEntries) {
  decl_.AddKey("T:KA", 0, {1});
  decl_.AddKey("T:IX", fileaccess::kKeyIndex, {2});
  Create();
  const StoredNumber first = Add(Row("a1", "b1"));
  const StoredNumber second = Add(Row("a2", "b2"));
  // The INDEX is not kept: its mark is the first row it misses.
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Count(1), 0u);
  EXPECT_EQ(Mark(0), 0u);
  EXPECT_EQ(Mark(1), NumberValue(first));

  StoredNumber appended[3];
  for (int i = 0; i < 3; ++i) {
    appended[i] = Add(Row("x" + std::to_string(i), ""), /*append=*/true);
  }
  EXPECT_EQ(Count(0), 2u);
  EXPECT_EQ(Mark(0), NumberValue(appended[0]));
  EXPECT_EQ(Mark(1), NumberValue(first));
  // Rows at or above the mark are left to BUILD, even by a normal PUT of
  // an INDEX; a row below the mark of a KEY is kept as usual.
  ASSERT_EQ(PutRow(table_, second, Row("a7", "b7")), 0);
  EXPECT_EQ(EntriesOf(0).back(), EntryFor(0, Row("a7", ""), second));
  EXPECT_EQ(Mark(1), NumberValue(first));
}

TEST_F(KeysTest, DuplicateTestAndProbes) {
  decl_.AddKey("T:KA", 0, {1});
  decl_.AddKey("T:KB", fileaccess::kKeyDup, {2});
  decl_.AddKey("T:OPT", fileaccess::kKeyOpt, {2});
  Create();
  const StoredNumber n = Add(Row("a", "b"));
  uint8_t* buffer = table_.record_buffer;
  const Bytes same = Row("a", "b");
  std::copy(same.begin(), same.end(), buffer);
  EXPECT_TRUE(HasDuplicate(table_, Key(0), false));
  table_.current_record = n;
  EXPECT_FALSE(HasDuplicate(table_, Key(0), true));
  table_.current_record = StoredNumberOf(NumberValue(n) + 1);
  EXPECT_TRUE(HasDuplicate(table_, Key(0), true));
  EXPECT_FALSE(HasDuplicate(table_, Key(1), false));  // DUP never clashes
  const Bytes blank = Row("q", "");
  std::copy(blank.begin(), blank.end(), buffer);
  EXPECT_FALSE(HasDuplicate(table_, Key(0), false));
  EXPECT_FALSE(HasDuplicate(table_, Key(2), false));  // blank for OPT

  // Probe shapes: 5 + size (+4 with DUP) key bytes, the record number last.
  const RecordPtr unique = MakeKeyProbe(table_, Key(0), same);
  EXPECT_EQ(unique->key_length, 5 + 4);
  EXPECT_EQ(unique->total_length(), 5 + 4 + 4);
  const RecordPtr dup = MakeKeyProbe(table_, Key(1), {});
  EXPECT_EQ(dup->key_length, 5 + 4 + 4);
  EXPECT_EQ(dup->total_length(), 5 + 4 + 4);
  SetEntryNumber(unique.get(), n);
  const RecordNode* found = FindExact(*table_.file, *unique);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(EntryNumberOf(*found), n);
  EXPECT_EQ(EntryNumberOf(*unique), n);
}

TEST_F(KeysTest, MissingStatusRecordReadsZeroAndIsMadeAnew) {
  decl_.AddKey("T:KA", 0, {1});
  Create();
  engine_.protocol().BeginWrite(*table_.file);
  const RecordPtr probe = MakeStatusProbe(table_.table_number, 0);
  DeleteKey(*table_.file, probe->key());
  EXPECT_EQ(Count(0), 0u);
  EXPECT_FALSE(WriteIndexStatus(*Key(0).status_cursor, {5, 6}));
  WriteKeyStatus(Key(0), {5, 6});
  EXPECT_EQ(Count(0), 5u);
  EXPECT_EQ(Mark(0), 6u);
  ASSERT_EQ(EndTableAccess(table_), 0);
  // Committed and found again by a fresh cursor.
  PtfCursor cursor(table_.file);
  CursorSet(cursor, MakeStatusProbe(table_.table_number, 0), false);
  EXPECT_EQ(ReadIndexStatus(cursor).entry_count, 5u);
  EXPECT_EQ(ReadIndexStatus(cursor).rebuild_mark, 6u);
}

TEST_F(KeysTest, DynamicComponentText) {
  decl_.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  decl_.AddKey("T:KA", 0, {1});
  Create();
  PtfKey& dyn = Key(0);
  ASSERT_TRUE(dyn.is_dynamic());
  EXPECT_EQ(SetDynamicComponents(table_, dyn, " -T:B, t:n"), 0);
  ASSERT_EQ(dyn.components.size(), 2u);
  EXPECT_EQ(dyn.components[0].field, 1u);
  EXPECT_TRUE(dyn.components[0].descending);
  EXPECT_EQ(dyn.components[1].field, 2u);
  EXPECT_FALSE(dyn.components[1].descending);

  struct Case {
    std::optional<std::string_view> text;
    int result;
  };
  const Case refused[] = {
      {std::nullopt, fileaccess::kErrInsufficientMemory},
      {" -T:B , t:n", fileaccess::kErrInvalidIndexString},  // blank at comma
      {"T:B,", fileaccess::kErrInvalidIndexString},         // empty item
      {"+T:X", fileaccess::kErrInvalidIndexString},         // no such field
      {"--T:B", fileaccess::kErrInvalidIndexString},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(SetDynamicComponents(table_, dyn, c.text), c.result)
        << (c.text ? *c.text : "none");
    EXPECT_EQ(dyn.components.size(), 2u);  // the old list stays
  }
  EXPECT_EQ(SetDynamicComponents(table_, dyn, ""), 0);
  EXPECT_EQ(dyn.components.size(), 2u);
  EXPECT_EQ(SetDynamicComponents(table_, dyn, "+t:a"), 0);
  EXPECT_EQ(dyn.components.size(), 1u);
  // Only a dynamic index takes components.
  EXPECT_EQ(SetDynamicComponents(table_, Key(1), "T:B"),
            fileaccess::kErrInvalidIndexString);
}

}  // namespace
}  // namespace ptf
