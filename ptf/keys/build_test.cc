// BUILD of keys in real files: builds from the rebuild mark, duplicates left
// out and picked up again, a sort that spills several runs checked against
// a model, sorts that fail (the key stays truthful and a later BUILD
// completes it), progress and cancel, FULLBUILD, access, dynamic indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fileaccess/error_texts.h"
#include "platform/fault_file.h"
#include "platform/forwarding_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/keys/keys.h"
#include "ptf/keys/testing/key_rows.h"
#include "ptf/sort/testing/temp_file_probe.h"
#include "ptf/table/table_attach.h"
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
constexpr size_t kNameSize = 12;

// Rows: NAME STRING(12), NUM LONG.
Bytes Row(const std::string& name, int32_t num) {
  Bytes row(kNameSize + 4, ' ');
  std::memcpy(row.data(), name.data(), std::min(name.size(), kNameSize));
  std::memcpy(row.data() + kNameSize, &num, 4);
  return row;
}

// Counts the rows a build judges, accepting those whose NUM is even when
// `even_only`.
class CountingFilter final : public RowFilter {
 public:
  explicit CountingFilter(bool even_only = false) : even_only_(even_only) {}
  bool Accept(const PtfTable& table) override {
    ++seen;
    int32_t num;
    std::memcpy(&num, table.record_buffer + kNameSize, 4);
    return !even_only_ || num % 2 == 0;
  }
  int seen = 0;

 private:
  bool even_only_;
};

// A file system whose temporary files fail every read from the n-th on.
class FailingTempReads final : public platform::ForwardingFileSystem {
 public:
  explicit FailingTempReads(platform::FileSystem* base)
      : ForwardingFileSystem(base) {}
  // From the n-th read of a temporary file on (0: never), reads fail; the
  // first failing read calls `on_fail` when given.
  void FailReadsFrom(int n, std::function<void()> on_fail = nullptr) {
    fail_from_ = n;
    reads_ = 0;
    on_fail_ = std::move(on_fail);
  }
  const std::vector<std::string>& temp_names() const { return names_; }

  int CreateTempFile(std::unique_ptr<platform::File>* file,
                     std::string* name) override {
    std::unique_ptr<platform::File> inner;
    if (const int e = target()->CreateTempFile(&inner, name)) return e;
    names_.push_back(*name);
    *file = std::make_unique<TempFile>(std::move(inner), this);
    return 0;
  }

 private:
  class TempFile final : public platform::ForwardingFile {
   public:
    TempFile(std::unique_ptr<platform::File> inner, FailingTempReads* fs)
        : ForwardingFile(std::move(inner)), fs_(fs) {}
    int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
      if (fs_->fail_from_ > 0 && ++fs_->reads_ >= fs_->fail_from_) {
        if (fs_->on_fail_) {
          fs_->on_fail_();
          fs_->on_fail_ = nullptr;
        }
        *got = 0;
        return platform::kErrReadFault;
      }
      return ForwardingFile::ReadAt(pos, buf, len, got);
    }

   private:
    FailingTempReads* fs_;
  };

  std::vector<std::string> names_;
  int fail_from_ = 0;
  int reads_ = 0;
  std::function<void()> on_fail_;
};

bool AnyExists(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return std::filesystem::exists(n);
  });
}

// A table with a NOCASE unique key over NAME and a DUP key over NUM,
// descending, on a file system of the test's choice.
class BuildTest : public ::testing::Test {
 protected:
  explicit BuildTest(platform::FileSystem* fs = platform::DefaultFileSystem(),
                     uint8_t attributes = fileaccess::kTableCreate)
      : engine_(fs),
        decl_({Field(FieldType::kString, kNameSize, "T:NAME"),
               Field(FieldType::kLong, 4, "T:NUM")},
              attributes) {}
  ~BuildTest() override { CloseTable(&table_); }

  void Create() {
    ASSERT_EQ(CreateOpenTable(table_, decl_.Descriptor(Name())), 0);
  }
  std::string Name() { return dir_.Name("b") + "\\!T"; }

  void DeclareKeys() {
    decl_.AddKey("T:BYNAME", fileaccess::kKeyNocase, {1});
    decl_.AddKey("T:BYNUM", fileaccess::kKeyDup, {-2});
  }

  StoredNumber Add(const Bytes& row, bool append) {
    StoredNumber n{};
    EXPECT_EQ(AddRow(table_, row, append, &n), 0);
    return n;
  }
  // Appends the rows and commits; returns their record numbers.
  std::vector<StoredNumber> Append(const std::vector<Bytes>& rows) {
    std::vector<StoredNumber> numbers;
    for (const Bytes& row : rows) numbers.push_back(Add(row, true));
    EXPECT_EQ(EndTableAccess(table_), 0);
    return numbers;
  }

  PtfKey& Key(size_t k) { return table_.keys[k]; }
  IndexStatus Status(size_t k) { return ReadKeyStatus(Key(k)); }
  std::vector<Entry> EntriesOf(size_t k) { return Entries(table_, Key(k)); }

  // The entries key k must hold for `rows` (numbered `numbers`): for a key
  // without DUP one per value, that of the lowest record number; and the
  // lowest record number left out (0: none).
  std::vector<Entry> Model(size_t k, const std::vector<Bytes>& rows,
                           const std::vector<StoredNumber>& numbers,
                           uint32_t* lowest_left_out = nullptr) {
    std::vector<Entry> all;
    for (size_t i = 0; i < rows.size(); ++i) {
      all.push_back(
          Entry{EncodeKey(table_, Key(k), rows[i]), NumberValue(numbers[i])});
    }
    std::sort(all.begin(), all.end());
    if (Key(k).has_dup()) return all;
    std::vector<Entry> kept;
    uint32_t lowest = 0;
    for (const Entry& e : all) {
      if (!kept.empty() && kept.back().value == e.value) {
        if (lowest == 0 || e.record < lowest) lowest = e.record;
        continue;
      }
      kept.push_back(e);
    }
    if (lowest_left_out != nullptr) *lowest_left_out = lowest;
    return kept;
  }

  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  TestDeclaration decl_;
  PtfTable table_{&engine_};
};

TEST_F(BuildTest, BuildFromTheMarkScansOnlyTheAppendedRows) {
  DeclareKeys();
  Create();
  std::vector<Bytes> rows;
  std::vector<StoredNumber> numbers;
  for (int i = 0; i < 100; ++i) {
    rows.push_back(Row("n" + std::to_string(i), i));
    numbers.push_back(Add(rows.back(), false));
  }
  ASSERT_EQ(EndTableAccess(table_), 0);
  std::vector<Bytes> more;
  for (int i = 100; i < 110; ++i)
    more.push_back(Row("n" + std::to_string(i), i));
  const std::vector<StoredNumber> appended = Append(more);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Status(k).rebuild_mark, NumberValue(appended[0]));
    EXPECT_EQ(Status(k).entry_count, 100u);
  }
  rows.insert(rows.end(), more.begin(), more.end());
  numbers.insert(numbers.end(), appended.begin(), appended.end());

  CountingFilter filter;
  BuildOptions options;
  options.filter = &filter;
  ASSERT_EQ(BuildAllKeys(table_, false, options), 0);
  EXPECT_EQ(filter.seen, 2 * 10);  // two keys, rows 101 to 110 each
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Status(k).rebuild_mark, 0u);
    EXPECT_EQ(Status(k).entry_count, 110u);
    EXPECT_EQ(EntriesOf(k), Model(k, rows, numbers)) << "key " << k;
  }
  // A complete key is not scanned again.
  filter.seen = 0;
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), options), 0);
  EXPECT_EQ(filter.seen, 0);
}

TEST_F(BuildTest, DuplicatesAreLeftOutAndPickedUpByALaterBuild) {
  DeclareKeys();
  Create();
  const std::vector<Bytes> rows = {Row("b", 1), Row("A", 2), Row("a", 3),
                                   Row("c", 4), Row("B", 5)};
  const std::vector<StoredNumber> n = Append(rows);
  uint32_t lowest = 0;
  const std::vector<Entry> model = Model(0, rows, n, &lowest);
  ASSERT_EQ(lowest, NumberValue(n[2]));

  EXPECT_EQ(BuildKeyOperation(table_, Key(0), {}), kDuplicate);
  EXPECT_EQ(EntriesOf(0), model);  // the lowest record of each value
  EXPECT_EQ(Status(0).entry_count, 3u);
  EXPECT_EQ(Status(0).rebuild_mark, NumberValue(n[2]));

  // Still a duplicate: the later BUILD starts at the mark and says so.
  CountingFilter filter;
  BuildOptions options;
  options.filter = &filter;
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), options), kDuplicate);
  EXPECT_EQ(filter.seen, 3);  // rows 3 to 5
  EXPECT_EQ(Status(0).rebuild_mark, NumberValue(n[2]));

  // Once the duplicates are gone the key completes.
  DeleteRow(table_, n[2]);
  ASSERT_EQ(PutRow(table_, n[4], Row("e", 5)), 0);
  ASSERT_EQ(EndTableAccess(table_), 0);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(Status(0).rebuild_mark, 0u);
  EXPECT_EQ(EntriesOf(0), Model(0, {rows[0], rows[1], rows[3], Row("e", 5)},
                                {n[0], n[1], n[3], n[4]}));
  EXPECT_EQ(Status(0).entry_count, 4u);
}

TEST_F(BuildTest, FilterAndOptKeepRowsOutOfTheIndex) {
  decl_.AddKey("T:EVEN", fileaccess::kKeyIndex | fileaccess::kKeyDup, {2});
  decl_.AddKey("T:OPT", fileaccess::kKeyOpt | fileaccess::kKeyDup, {1});
  Create();
  const std::vector<StoredNumber> n =
      Append({Row("x", 1), Row("", 2), Row("y", 3), Row("", 4)});
  CountingFilter even(/*even_only=*/true);
  BuildOptions options;
  options.filter = &even;
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), options), 0);
  EXPECT_EQ(Status(0).entry_count, 2u);
  EXPECT_EQ(EntriesOf(0), Model(0, {Row("", 2), Row("", 4)}, {n[1], n[3]}));
  ASSERT_EQ(BuildKeyOperation(table_, Key(1), {}), 0);
  EXPECT_EQ(Status(1).entry_count, 2u);
  EXPECT_EQ(RowCount(*table_.file, table_.table_number), 4u);
}

TEST_F(BuildTest, FullBuildRemakesKeysWithTheCurrentCharset) {
  DeclareKeys();
  Create();
  const std::vector<Bytes> rows = {Row("b", 1), Row("A", 2)};
  const std::vector<StoredNumber> n = Append(rows);
  ASSERT_EQ(BuildAllKeys(table_, false, {}), 0);
  // New tables: 'A' weighs more than 'B'.
  engine_.current_charset.bytes[CharsetTables::kWeightsOffset + 'A'] = 0xF0;
  table_.state_flags |= EngineFlag::kFullBuild;
  ASSERT_EQ(BuildAllKeys(table_, /*pack=*/true, {}), 0);
  EXPECT_FALSE(table_.full_build());
  ASSERT_NE(table_.charset, nullptr);
  EXPECT_EQ(*table_.charset, engine_.current_charset);
  const std::vector<Entry> entries = EntriesOf(0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].record, NumberValue(n[0]));  // B before A now
  EXPECT_EQ(Status(0).entry_count, 2u);
  EXPECT_EQ(Status(1).entry_count, 2u);

  // The stored tables are found again when the table is opened anew.
  ASSERT_EQ(CloseTable(&table_), 0);
  engine_.current_charset = CharsetTables::PlatformDefaults();
  ASSERT_EQ(OpenTable(&table_, 0x42), 0);
  ASSERT_NE(table_.charset, nullptr);
  EXPECT_EQ(table_.charset->Weight('A'), 0xF0);
}

class OemBuildTest : public BuildTest {
 protected:
  OemBuildTest()
      : BuildTest(platform::DefaultFileSystem(),
                  fileaccess::kTableCreate | fileaccess::kTableOem) {}
};

TEST_F(OemBuildTest, BuildMakesTheEntriesThatAddMakes) {
  DeclareKeys();
  Create();
  ASSERT_TRUE(table_.is_oem());
  // Names with characters that differ in the two code pages.
  for (const char* name : {"\xC4rger", "\xE9t\xE9", "Zoo", "\xD6l"}) {
    Add(Row(name, 1), false);
  }
  ASSERT_EQ(EndTableAccess(table_), 0);
  const std::vector<Entry> by_add = EntriesOf(0);
  ASSERT_EQ(by_add.size(), 4u);
  table_.state_flags |= EngineFlag::kFullBuild;
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(EntriesOf(0), by_add);
}

TEST_F(BuildTest, AccessAndTablesThatAreNotOpen) {
  DeclareKeys();
  Create();
  Append({Row("a", 1), Row("b", 2)});
  ASSERT_EQ(CloseTable(&table_), 0);
  // Not open: opened for the build and closed after it.
  table_.state_flags |= EngineFlag::kFullBuild;
  ASSERT_EQ(BuildAllKeys(table_, false, {}), 0);
  EXPECT_FALSE(table_.is_open());
  EXPECT_FALSE(table_.full_build());
  ASSERT_EQ(OpenTable(&table_, 0x40), 0);  // read only, deny none
  EXPECT_EQ(Status(0).entry_count, 2u);
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), {}),
            fileaccess::kErrAccessDenied);
}

class ProgressLog final : public BuildProgress {
 public:
  uint32_t Interval() const override { return interval; }
  bool Report(uint32_t percent) override {
    reports.push_back(percent);
    return cancel_at != 0 && reports.size() >= cancel_at;
  }
  bool End() override {
    ++ends;
    return cancel_at_end;
  }
  uint32_t interval = 25;
  size_t cancel_at = 0;
  bool cancel_at_end = false;
  std::vector<uint32_t> reports;
  int ends = 0;
};

TEST(BuildPercentTest, PositionAndRows) {
  EXPECT_EQ(BuildPercent(1, 1, 0, 100), 0u);
  EXPECT_EQ(BuildPercent(1, 1, 50, 100), 50u);
  EXPECT_EQ(BuildPercent(2, 4, 50, 100), 25u + 12u);
  EXPECT_EQ(BuildPercent(4, 4, 100, 100), 100u);
  EXPECT_EQ(BuildPercent(3, 200, 10, 10), 1u);  // over 100 keys: no rows
  EXPECT_EQ(BuildPercent(1, 2, 5, 0), 0u);
}

TEST_F(BuildTest, ProgressReportsAndCancel) {
  DeclareKeys();
  Create();
  std::vector<Bytes> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(Row("r" + std::to_string(i), i));
  const std::vector<StoredNumber> n = Append(rows);

  ProgressLog log;
  BuildOptions options;
  options.progress = &log;
  ASSERT_EQ(BuildAllKeys(table_, false, options), 0);
  EXPECT_EQ(log.reports,
            (std::vector<uint32_t>{12, 25, 37, 50, 62, 75, 87, 100}));
  EXPECT_EQ(log.ends, 1);

  // A cancel during the scan ends the build with 93; the key still says
  // from where it must be built.
  ProgressLog cancel;
  cancel.cancel_at = 2;
  options.progress = &cancel;
  table_.state_flags |= EngineFlag::kFullBuild;
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), options),
            fileaccess::kErrBuildCancelled);
  EXPECT_EQ(Status(0).rebuild_mark, 1u);
  EXPECT_EQ(Status(0).entry_count, 0u);
  EXPECT_TRUE(EntriesOf(0).empty());
  // The end notification can cancel a build that succeeded.
  ProgressLog at_end;
  at_end.cancel_at_end = true;
  options.progress = &at_end;
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), options),
            fileaccess::kErrBuildCancelled);
  EXPECT_EQ(EntriesOf(0), Model(0, rows, n));
  EXPECT_EQ(Status(0).rebuild_mark, 0u);
}

TEST_F(BuildTest, DynamicIndexBuildsInItsPrivateRecordSet) {
  decl_.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  Create();
  const std::vector<Bytes> rows = {Row("a", 2), Row("b", 7), Row("c", 2)};
  const std::vector<StoredNumber> n = Append(rows);
  // Without components nothing is built.
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(Key(0).records, Key(0).private_records.get());

  CountingFilter filter;
  BuildOptions options;
  options.filter = &filter;
  ASSERT_EQ(BuildDynamicIndex(table_, Key(0), " -T:NUM, t:name", options), 0);
  EXPECT_EQ(filter.seen, 3);
  std::vector<uint32_t> order;
  for (const Entry& e : EntriesOf(0)) order.push_back(e.record);
  EXPECT_EQ(order, (std::vector<uint32_t>{NumberValue(n[1]), NumberValue(n[0]),
                                          NumberValue(n[2])}));
  EXPECT_EQ(Status(0).entry_count, 3u);
  // Nothing of it reaches the table's file.
  const RecordPtr probe = MakeKindProbe(table_.table_number, 0);
  EXPECT_FALSE(
      IsTableRecord(FindNext(*table_.file, *probe), table_.table_number, 0));
  // Built again, it starts from an empty record set.
  ASSERT_EQ(BuildDynamicIndex(table_, Key(0), "T:NAME", {}), 0);
  EXPECT_EQ(EntriesOf(0).size(), 3u);
  EXPECT_EQ(Status(0).entry_count, 3u);
  EXPECT_EQ(BuildDynamicIndex(table_, Key(0), "T:NAME ,T:NUM", {}),
            fileaccess::kErrInvalidIndexString);
}

// --- Large builds and failing sorts -----------------------------------------

// Rows in random order whose names repeat (in varying case) now and then,
// or with `unique` names that differ by more than case.
std::vector<Bytes> ManyRows(size_t count, uint32_t seed, bool unique = false) {
  std::mt19937 random(seed);
  std::vector<Bytes> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    if (unique) {
      name = std::to_string(1000000 + (i * 7919) % count);
      name += (random() % 2) ? 'k' : 'K';
    } else {
      const size_t length = 1 + random() % kNameSize;
      for (size_t c = 0; c < length; ++c) {
        const char base = (random() % 2) ? 'a' : 'A';
        name += static_cast<char>(base + random() % 6);
      }
    }
    rows.push_back(Row(name, static_cast<int32_t>(random() % 1000) - 500));
  }
  return rows;
}

class SpillTest : public BuildTest {
 protected:
  SpillTest() : BuildTest(&probe_) {}
  ptf::testing::TempFileProbe probe_{platform::DefaultFileSystem()};
};

TEST_F(SpillTest, LargeBuildSpillsRunsAndMatchesTheModel) {
  DeclareKeys();
  Create();
  // 200,000 items of 16 bytes: four runs of the sorter.
  const std::vector<Bytes> rows = ManyRows(200000, 7);
  const std::vector<StoredNumber> n = Append(rows);
  EXPECT_EQ(BuildAllKeys(table_, false, {}), kDuplicate);
  ASSERT_EQ(probe_.temp_names().size(), 1u);
  EXPECT_FALSE(AnyExists(probe_.temp_names()));

  uint32_t lowest = 0;
  const std::vector<Entry> by_name = Model(0, rows, n, &lowest);
  ASSERT_NE(lowest, 0u);
  EXPECT_EQ(EntriesOf(0), by_name);
  EXPECT_EQ(Status(0).entry_count, by_name.size());
  EXPECT_EQ(Status(0).rebuild_mark, lowest);
  // The build stopped at the first failure: the second key was not built.
  EXPECT_EQ(Status(1).entry_count, 0u);
  ASSERT_EQ(BuildKeyOperation(table_, Key(1), {}), 0);
  EXPECT_EQ(EntriesOf(1), Model(1, rows, n));
  EXPECT_EQ(Status(1).entry_count, rows.size());
  EXPECT_EQ(Status(1).rebuild_mark, 0u);
}

TEST_F(SpillTest, SortThatCannotMakeItsFileLeavesTheKeyTruthful) {
  DeclareKeys();
  Create();
  const std::vector<Bytes> rows = ManyRows(70000, 11, /*unique=*/true);
  std::vector<Bytes> first(rows.begin(), rows.begin() + 100);
  std::vector<StoredNumber> n = Append(first);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  std::vector<Bytes> rest(rows.begin() + 100, rows.end());
  const std::vector<StoredNumber> m = Append(rest);
  n.insert(n.end(), m.begin(), m.end());

  probe_.set_fail_create(true);
  table_.state_flags |= EngineFlag::kFullBuild;
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), {}),
            fileaccess::kErrFileSystemError);
  EXPECT_FALSE(table_.full_build());
  // FULLBUILD deleted every entry; the status says so, committed.
  EXPECT_EQ(Status(0).entry_count, 0u);
  EXPECT_EQ(Status(0).rebuild_mark, 1u);
  EXPECT_TRUE(EntriesOf(0).empty());
  ASSERT_EQ(CloseTable(&table_), 0);
  ASSERT_EQ(OpenTable(&table_, 0x42), 0);
  EXPECT_EQ(Status(0).rebuild_mark, 1u);

  probe_.set_fail_create(false);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(EntriesOf(0), Model(0, rows, n));
  EXPECT_EQ(Status(0).entry_count, rows.size());
  EXPECT_EQ(Status(0).rebuild_mark, 0u);
  EXPECT_FALSE(AnyExists(probe_.temp_names()));
}

class FaultySortTest : public BuildTest {
 protected:
  FaultySortTest() : BuildTest(&reads_) {}
  platform::FaultInjector faults_;
  platform::FaultFileSystem faulty_{platform::DefaultFileSystem(), &faults_};
  FailingTempReads reads_{&faulty_};
};

TEST_F(FaultySortTest, FullDiskFailsTheBuildAndALaterBuildCompletes) {
  DeclareKeys();
  Create();
  const std::vector<Bytes> rows = ManyRows(70000, 3, /*unique=*/true);
  const std::vector<StoredNumber> n = Append(rows);
  faults_.FailWritesFrom(1);
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), {}),
            fileaccess::kErrFileSystemError);
  faults_.Reset();
  EXPECT_FALSE(AnyExists(reads_.temp_names()));
  // Nothing could be written: the key is as the APPENDs left it.
  EXPECT_EQ(Status(0).rebuild_mark, NumberValue(n[0]));
  EXPECT_EQ(Status(0).entry_count, 0u);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(EntriesOf(0), Model(0, rows, n));
}

TEST_F(FaultySortTest, ReadFailureInTheMergeTakesTheNewEntriesOut) {
  DeclareKeys();
  Create();
  std::vector<Bytes> rows = ManyRows(70000, 5, /*unique=*/true);
  std::vector<Bytes> early(rows.begin(), rows.begin() + 1000);
  std::vector<StoredNumber> n = Append(early);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  std::vector<Bytes> late(rows.begin() + 1000, rows.end());
  const std::vector<StoredNumber> m = Append(late);
  n.insert(n.end(), m.begin(), m.end());

  // The merge has read far enough to insert entries when its reads fail.
  reads_.FailReadsFrom(200);
  EXPECT_EQ(BuildKeyOperation(table_, Key(0), {}),
            fileaccess::kErrFileSystemError);
  EXPECT_EQ(Status(0).rebuild_mark, NumberValue(m[0]));
  EXPECT_EQ(Status(0).entry_count, 1000u);
  EXPECT_EQ(EntriesOf(0), Model(0, early, {n.begin(), n.begin() + 1000}));
  EXPECT_FALSE(AnyExists(reads_.temp_names()));

  reads_.FailReadsFrom(0);
  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(EntriesOf(0), Model(0, rows, n));
  EXPECT_EQ(Status(0).entry_count, rows.size());
}

TEST_F(FaultySortTest, CommitsOnTheWayLeaveTheKeyTruthful) {
  DeclareKeys();
  Create();
  const std::vector<Bytes> rows = ManyRows(100000, 9, /*unique=*/true);
  const std::vector<StoredNumber> n = Append(rows);
  // Deep into the merge, after commits of the entries so far, the sort
  // fails and so does every later write: what the disk keeps is the state
  // of the last commit on the way.
  reads_.FailReadsFrom(2500, [this] { faults_.FailWritesFrom(1); });
  EXPECT_NE(BuildKeyOperation(table_, Key(0), {}), 0);
  faults_.Reset();
  reads_.FailReadsFrom(0);
  CloseTable(&table_);
  ASSERT_EQ(OpenTable(&table_, 0x42), 0);
  const size_t on_disk = EntriesOf(0).size();
  EXPECT_GT(on_disk, 0u);
  EXPECT_LT(on_disk, rows.size());
  EXPECT_EQ(Status(0).entry_count, on_disk);
  EXPECT_EQ(Status(0).rebuild_mark, NumberValue(n[0]));

  ASSERT_EQ(BuildKeyOperation(table_, Key(0), {}), 0);
  EXPECT_EQ(EntriesOf(0), Model(0, rows, n));
  EXPECT_EQ(Status(0).entry_count, rows.size());
  EXPECT_EQ(Status(0).rebuild_mark, 0u);
}

}  // namespace
}  // namespace ptf
