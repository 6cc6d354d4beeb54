// COPY and RENAME of tables and whole data files, on real files: the rows,
// keys, memos and counts of a copy checked by walking every key; renames
// within and across files; refused targets leaving both files as they
// were; a copy made while another station adds rows; and a rename across
// files stopped at every write and flush, as a crash and as a power loss.
#include "ptf/table/table_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/testing/crash_file_system.h"
#include "ptf/commit/testing/station_process.h"
#include "ptf/records/record_ops.h"
#include "ptf/records/testing/record_table.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/tree/record_tree.h"
#include "tools/file_check.h"

namespace ptf {
namespace {

using testing::RecordTable;

constexpr uint32_t kReadOnly = 0x40;

struct Row {
  int32_t id;
  std::string name;
  int32_t grp;
  std::string note;
  bool operator==(const Row&) const = default;
};

// What a table holds, read back through every order it has.
struct Contents {
  int open_result = 0;
  std::vector<Row> by_id;    // ID key
  std::vector<Row> by_grp;   // GRP key (DUP: record-number order in a value)
  std::vector<Row> by_name;  // NAME key
  std::vector<int32_t> ids_by_record;  // record order
  std::vector<uint32_t> record_numbers;
  uint32_t records = 0;
  uint32_t key_records[3] = {0, 0, 0};
};

Contents Read(const std::string& name) {
  PtfEngine engine;
  RecordTable t(&engine, name);
  Contents c;
  c.open_result = t.Open(kReadOnly);
  if (c.open_result != 0) return c;
  PtfTable& table = t.table();
  const auto walk = [&](std::vector<Row>* rows, std::optional<size_t> key) {
    if (key) {
      t.Run(fileaccess::DriverOp::kSETkey,
            [&] { return SetKey(table, t.key(*key)); });
    } else {
      t.Run(fileaccess::DriverOp::kSETfile, [&] { return SetFile(table); });
    }
    while (t.Next() == 0) {
      if (rows != nullptr) {
        rows->push_back({t.id(), t.name(), t.grp(), t.Note()});
      } else {
        c.ids_by_record.push_back(t.id());
        c.record_numbers.push_back(t.Current());
      }
    }
  };
  walk(&c.by_id, RecordTable::kIdKey);
  walk(&c.by_grp, RecordTable::kGrpKey);
  walk(&c.by_name, RecordTable::kNameKey);
  walk(nullptr, std::nullopt);
  c.records = t.Records();
  for (size_t k = 0; k < 3; ++k) c.key_records[k] = t.KeyRecords(k);
  EXPECT_EQ(t.Close(), 0);
  return c;
}

// The same table content; record numbers may differ but not their order.
void ExpectSameTable(const Contents& copy, const Contents& original) {
  ASSERT_EQ(copy.open_result, 0);
  EXPECT_EQ(copy.by_id, original.by_id);
  EXPECT_EQ(copy.by_grp, original.by_grp);
  EXPECT_EQ(copy.by_name, original.by_name);
  EXPECT_EQ(copy.ids_by_record, original.ids_by_record);
  EXPECT_EQ(copy.records, original.records);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(copy.key_records[k], original.key_records[k]) << "key " << k;
  }
}

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class TableCopyTest : public ::testing::Test {
 protected:
  // Adds rows `from`..`from + count - 1` to `name` (created when
  // `create`): NAME "rID", GRP ID mod 3, NOTE of a few hundred bytes.
  static void Fill(const std::string& name, int32_t from, int32_t count,
                   bool create = true) {
    PtfEngine engine;
    RecordTable t(&engine, name);
    // CREATE leaves the new table open.
    ASSERT_EQ(create ? t.Create() : t.Open(), 0);
    for (int32_t id = from; id < from + count; ++id) {
      t.Set(id, "r" + std::to_string(id), id % 3);
      t.SetNote("note " + std::to_string(id) + std::string(id % 400, 'x'));
      ASSERT_EQ(t.Add(), 0) << id;
    }
    ASSERT_EQ(t.Close(), 0);
  }

  // Deletes row `id` of `name`.
  static void DeleteRow(const std::string& name, int32_t id) {
    PtfEngine engine;
    RecordTable t(&engine, name);
    ASSERT_EQ(t.Open(), 0);
    t.Set(id, "", 0);
    ASSERT_EQ(t.Get(RecordTable::kIdKey), 0);
    ASSERT_EQ(t.Delete(), 0);
    ASSERT_EQ(t.Close(), 0);
  }

  // COPY or RENAME of the table `source` to `target` in an engine of its
  // own; returns the result.
  static int Run(const std::string& source, const std::string& target,
                 CopyKind kind) {
    PtfEngine engine;
    RecordTable t(&engine, source);
    EXPECT_EQ(t.attach_result(), 0);
    return CopyTable(&t.table(), target, kind);
  }

  static StoredNumber TableNumber(const std::string& file,
                                  const std::string& table) {
    PtfEngine engine;
    RecordTable t(&engine, file + "\\!" + table);
    EXPECT_EQ(t.Open(kReadOnly), 0);
    const StoredNumber n = t.table().table_number;
    EXPECT_NE(t.table().charset, nullptr) << "character-set record lost";
    EXPECT_EQ(t.Close(), 0);
    return n;
  }

  // COPY or RENAME of the table `source` to `target` on a file system that
  // crashes at its `n`th write or flush; with `power_loss` what was written
  // but not flushed is lost as well. Returns whether it crashed.
  static bool RunCrashingAt(uint64_t n, bool power_loss,
                            const std::string& source,
                            const std::string& target, CopyKind kind) {
    platform::FaultInjector faults;
    platform::FaultFileSystem fault_fs(platform::DefaultFileSystem(), &faults);
    testing::CrashFileSystem crash_fs(&fault_fs);
    bool crashed = false;
    {
      PtfEngine engine(&crash_fs);
      RecordTable t(&engine, source);
      crash_fs.CrashAt(n);
      try {
        EXPECT_EQ(CopyTable(&t.table(), target, kind), 0);
      } catch (const testing::SimulatedCrash&) {
        crashed = true;
        // The process is gone: its open table writes nothing more.
        MarkDamaged(t.table(), 1);
      }
    }
    if (power_loss && crashed) {
      EXPECT_EQ(faults.SimulatePowerLoss(), 0);
    }
    return crashed;
  }

  std::string File(const std::string& name) const { return dir_.Name(name); }

  platform::ScopedTempDir dir_;
};

// COPY of T of F into G, beside G's own table: the same rows in the same
// order under new record numbers, every key and memo and count as in F;
// F unchanged; later ADDs to the copy go on above the copied numbers.
TEST_F(TableCopyTest, CopyToAnotherFileKeepsRowsKeysMemosAndCounts) {
  const std::string f = File("F.PTF");
  const std::string g = File("G.PTF");
  Fill(f + "\\!T", 1, 250);
  Fill(f + "\\!U", 1, 20);
  Fill(f + "\\!T", 251, 50, /*create=*/false);
  DeleteRow(f + "\\!T", 7);
  Fill(g + "\\!OWN", 1, 30);
  const Contents original = Read(f + "\\!T");
  ASSERT_EQ(original.records, 299u);

  ASSERT_EQ(Run(f + "\\!T", g + "\\!t", CopyKind::kCopy), 0);

  const Contents copy = Read(g + "\\!T");
  ExpectSameTable(copy, original);
  // Every copied number is its original raised by one base, above the
  // numbers G had given out.
  const uint32_t base = copy.record_numbers[0] - original.record_numbers[0];
  EXPECT_GT(base, 30u);
  for (size_t i = 0; i < copy.record_numbers.size(); ++i) {
    EXPECT_EQ(copy.record_numbers[i], original.record_numbers[i] + base);
  }
  ExpectSameTable(Read(f + "\\!T"), original);
  EXPECT_EQ(Read(g + "\\!OWN").records, 30u);

  Fill(g + "\\!T", 1000, 1, /*create=*/false);
  const Contents added = Read(g + "\\!T");
  EXPECT_EQ(added.records, 300u);
  EXPECT_GT(added.record_numbers.back(), copy.record_numbers.back());
  EXPECT_EQ(added.ids_by_record.back(), 1000);
}

// Every record of the data file holding the table `name`, in key order,
// the empty-key record left out.
std::vector<PtfRecord> AllRecords(const std::string& name) {
  PtfEngine engine;
  RecordTable t(&engine, name);
  EXPECT_EQ(t.Open(kReadOnly), 0);
  std::vector<PtfRecord> records;
  if (t.table().file == nullptr) return records;
  PtfFile& file = *t.table().file;
  RecordPtr at = MakeRecord(0, 0);
  while (const RecordNode* next = FindNext(file, *at)) {
    records.push_back(PtfRecord{next->bytes, next->key_length, 0});
    at = CopyKey(*next);
  }
  EXPECT_EQ(t.Close(), 0);
  return records;
}

void ExpectConsistent(const std::string& file) {
  PtfEngine engine;
  tools::CheckReport report;
  ASSERT_EQ(tools::CheckFile(&engine, file, "", &report), 0);
  for (const tools::CheckProblem& problem : report.problems) {
    ADD_FAILURE() << file << ": " << problem.where << ": " << problem.text;
  }
  EXPECT_TRUE(report.consistent());
}

// COPY into another file packs the copies into new leaves; RENAME across
// files inserts them one by one. From equal sources into equal targets
// (a table whose records sort before the copy's, table names after them)
// both give the same records, byte for byte, in consistent files.
TEST_F(TableCopyTest, CopyGivesTheRecordsOfInsertionOneByOne) {
  const std::string f = File("F.PTF");
  const std::string f2 = File("F2.PTF");
  const std::string g = File("G.PTF");
  const std::string g2 = File("G2.PTF");
  Fill(f + "\\!T", 1, 400);
  Fill(f + "\\!U", 1, 20);
  DeleteRow(f + "\\!T", 9);
  Fill(g + "\\!OWN", 1, 60);
  Fill(g + "\\!ZZZ", 1, 3);
  std::filesystem::copy_file(f, f2);
  std::filesystem::copy_file(g, g2);

  ASSERT_EQ(Run(f + "\\!T", g + "\\!T", CopyKind::kCopy), 0);
  ASSERT_EQ(Run(f2 + "\\!T", g2 + "\\!T", CopyKind::kRename), 0);

  const std::vector<PtfRecord> copied = AllRecords(g + "\\!T");
  // Rows, memo chunks and three keys' entries of 399 rows, and G's own.
  EXPECT_GT(copied.size(), 4 * 399u);
  EXPECT_EQ(copied, AllRecords(g2 + "\\!T"));
  ExpectConsistent(g);
  ExpectConsistent(g2);
}

// COPY within one file, and onto a table that exists (which it replaces).
TEST_F(TableCopyTest, CopyWithinAFileAndOntoAnExistingTable) {
  const std::string f = File("F.PTF");
  Fill(f + "\\!T", 1, 120);
  Fill(f + "\\!OLD", 500, 10);
  const Contents original = Read(f + "\\!T");

  ASSERT_EQ(Run(f + "\\!T", f + "\\!T2", CopyKind::kCopy), 0);
  ExpectSameTable(Read(f + "\\!T2"), original);
  ASSERT_EQ(Run(f + "\\!T", f + "\\!OLD", CopyKind::kCopy), 0);
  ExpectSameTable(Read(f + "\\!OLD"), original);
  ExpectSameTable(Read(f + "\\!T"), original);
}

// RENAME within a file keeps the table's number, rows and character-set
// record; the old name is gone, the file's other table untouched.
TEST_F(TableCopyTest, RenameWithinAFileKeepsNumberAndRows) {
  const std::string f = File("F.PTF");
  Fill(f + "\\!T", 1, 80);
  Fill(f + "\\!U", 1, 5);
  const Contents original = Read(f + "\\!T");
  const StoredNumber number = TableNumber(f, "T");

  ASSERT_EQ(Run(f + "\\!T", f + "\\!V", CopyKind::kRename), 0);

  const Contents renamed = Read(f + "\\!V");
  ExpectSameTable(renamed, original);
  EXPECT_EQ(renamed.record_numbers, original.record_numbers);
  EXPECT_EQ(TableNumber(f, "V"), number);
  EXPECT_EQ(Read(f + "\\!T").open_result, 2);
  EXPECT_EQ(Read(f + "\\!U").records, 5u);
}

// RENAME across files moves every record: the table is in G, gone from F,
// and F's other table untouched.
TEST_F(TableCopyTest, RenameAcrossFilesMovesTheTable) {
  const std::string f = File("F.PTF");
  const std::string g = File("G.PTF");
  Fill(f + "\\!T", 1, 150);
  Fill(f + "\\!U", 1, 5);
  const Contents original = Read(f + "\\!T");

  ASSERT_EQ(Run(f + "\\!T", g + "\\!T2", CopyKind::kRename), 0);

  ExpectSameTable(Read(g + "\\!T2"), original);
  EXPECT_EQ(Read(f + "\\!T").open_result, 2);
  EXPECT_EQ(Read(f + "\\!U").records, 5u);
  TableNumber(g, "T2");  // its character-set record came along
}

// Refused targets: a clear code, both files as they were, no file made.
TEST_F(TableCopyTest, RefusedTargetsChangeNothing) {
  const std::string f = File("F.PTF");
  const std::string g = File("G.PTF");
  const std::string text = File("NOTES.TXT");
  Fill(f + "\\!T", 1, 40);
  Fill(f + "\\!U", 1, 3);
  Fill(g + "\\!T", 1, 2);
  std::ofstream(text) << "not a data file\n";
  const Contents original = Read(f + "\\!T");
  const std::vector<char> text_bytes = Bytes(text);

  struct Case {
    const char* what;
    std::string source;
    std::string target;
    CopyKind kind;
    int code;
  };
  const Case cases[] = {
      {"empty target", f + "\\!T", "", CopyKind::kCopy, 45},
      {"empty target", f + "\\!T", "", CopyKind::kRename, 45},
      {"empty table name", f + "\\!T", g + "\\!", CopyKind::kCopy, 45},
      {"missing directory", f + "\\!T", File("NO/DIR/X.PTF") + "\\!T",
       CopyKind::kCopy, 3},
      {"missing directory", f + "\\!T", File("NO/DIR/X.PTF") + "\\!T",
       CopyKind::kRename, 3},
      {"the source itself", f + "\\!T", f + "\\!T", CopyKind::kCopy, 5},
      {"the source itself", f + "\\!T", f + "\\!t", CopyKind::kRename, 5},
      {"the source by another path", f + "\\!T", File("NO/../F.PTF") + "\\!T",
       CopyKind::kCopy, 5},
      {"not a PTF file", f + "\\!T", text + "\\!T", CopyKind::kCopy, 36},
      {"not a PTF file", f + "\\!T", text + "\\!T", CopyKind::kRename, 36},
      {"onto an existing table", f + "\\!T", f + "\\!U", CopyKind::kRename, 5},
      {"onto an existing table", f + "\\!T", g + "\\!T", CopyKind::kRename, 5},
      {"missing source table", f + "\\!NONE", File("NEW.PTF") + "\\!T",
       CopyKind::kCopy, 2},
      {"missing source table", f + "\\!NONE", File("NEW.PTF") + "\\!T",
       CopyKind::kRename, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.what
                 << (c.kind == CopyKind::kCopy ? " COPY" : " RENAME"));
    EXPECT_EQ(Run(c.source, c.target, c.kind), c.code);
    ExpectSameTable(Read(f + "\\!T"), original);
    EXPECT_EQ(Read(f + "\\!U").records, 3u);
    EXPECT_EQ(Read(g + "\\!T").records, 2u);
    EXPECT_EQ(Bytes(text), text_bytes);
    EXPECT_FALSE(std::filesystem::exists(File("NEW.PTF")));
    EXPECT_FALSE(std::filesystem::exists(File("NO")));
  }
}

// Names without a table: the data file itself is copied (to the name with
// ".PTF" added, or into a directory) or moved; an existing target file is
// not replaced but receives the table.
TEST_F(TableCopyTest, WholeFileCopyAndMove) {
  const std::string f = File("F.PTF");
  Fill(f, 1, 60);
  Fill(f + "\\!EXTRA", 1, 4);
  const Contents original = Read(f);
  const std::vector<char> bytes = Bytes(f);

  ASSERT_EQ(Run(f, File("G"), CopyKind::kCopy), 0);
  EXPECT_EQ(Bytes(File("G.PTF")), bytes);
  ExpectSameTable(Read(File("G.PTF")), original);
  EXPECT_EQ(Read(File("G.PTF") + "\\!EXTRA").records, 4u);

  std::filesystem::create_directory(File("SUB"));
  ASSERT_EQ(Run(f, File("SUB"), CopyKind::kCopy), 0);
  EXPECT_EQ(Bytes(File("SUB/F.PTF")), bytes);

  // An existing data file keeps its own table and gets the copied one.
  const std::string h = File("H.PTF");
  Fill(h + "\\!OWN", 1, 3);
  ASSERT_EQ(Run(f, h, CopyKind::kCopy), 0);
  ExpectSameTable(Read(h), original);
  EXPECT_EQ(Read(h + "\\!OWN").records, 3u);
  EXPECT_EQ(Read(h + "\\!EXTRA").open_result, 2);

  ASSERT_EQ(Run(f, File("MOVED.PTF"), CopyKind::kRename), 0);
  EXPECT_FALSE(std::filesystem::exists(f));
  ExpectSameTable(Read(File("MOVED.PTF")), original);
  EXPECT_EQ(Read(File("MOVED.PTF") + "\\!EXTRA").records, 4u);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// A copy made while another station adds rows (one commit each) holds one
// committed state: the first n rows, counts and keys agreeing.
TEST_F(TableCopyTest, CopyWhileAnotherStationAdds) {
  const std::string f = File("F.PTF");
  Fill(f + "\\!T", 1, 400);
  testing::StationProcess station(RECORD_STATION, {f + "\\!T"});
  ASSERT_TRUE(station.started());
  station.WriteLine("open");
  ASSERT_EQ(station.ReadLine(20000).value_or("").substr(0, 5), "rc=0 ");
  station.WriteLine("addmany 300 401");

  int copies = 0;
  for (int round = 0; round < 4; ++round) {
    const std::string target = File("C" + std::to_string(round) + ".PTF");
    ASSERT_EQ(Run(f + "\\!T", target + "\\!T", CopyKind::kCopy), 0);
    const Contents copy = Read(target + "\\!T");
    ASSERT_EQ(copy.open_result, 0);
    const uint32_t n = copy.records;
    ASSERT_GE(n, 400u);
    ASSERT_EQ(copy.by_id.size(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(copy.by_id[i].id, static_cast<int32_t>(i + 1));
      ASSERT_EQ(copy.by_id[i].note.substr(0, 5), "note ");
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(copy.key_records[k], n);
    EXPECT_EQ(copy.by_grp.size(), n);
    EXPECT_EQ(copy.by_name.size(), n);
    std::printf("copy %d holds %u rows\n", round, n);
    ++copies;
  }
  EXPECT_EQ(station.ReadLine(60000).value_or("").substr(0, 5), "rc=0 ");
  EXPECT_EQ(copies, 4);
  EXPECT_EQ(Read(f + "\\!T").records, 700u);
}

// COPY into another file stopped at every write and flush, as a crash and
// as a power loss: the copy is whole in G or not there at all, and F and
// G's own table are as they were.
TEST_F(TableCopyTest, CopySurvivesACrashAtEveryWriteAndFlush) {
  const std::string f = File("F.PTF");
  const std::string g = File("G.PTF");
  const std::string g_clean = File("G.CLEAN");
  Fill(f + "\\!T", 1, 60);
  Fill(g + "\\!OWN", 1, 3);
  const Contents original = Read(f + "\\!T");
  std::filesystem::copy_file(g, g_clean);

  for (const bool power_loss : {false, true}) {
    int absent = 0;
    bool finished = false;
    for (uint64_t n = 1; !finished; ++n) {
      ASSERT_LE(n, 500u) << "the copy never ended";
      SCOPED_TRACE(::testing::Message()
                   << (power_loss ? "power loss" : "crash") << " at " << n);
      std::filesystem::copy_file(
          g_clean, g, std::filesystem::copy_options::overwrite_existing);
      const bool crashed = RunCrashingAt(n, power_loss, f + "\\!T", g + "\\!T2",
                                         CopyKind::kCopy);

      const Contents copy = Read(g + "\\!T2");
      if (copy.open_result == 0) {
        ExpectSameTable(copy, original);
      } else {
        EXPECT_TRUE(crashed) << "the copy is missing";
        ++absent;
      }
      ExpectSameTable(Read(f + "\\!T"), original);
      EXPECT_EQ(Read(g + "\\!OWN").records, 3u);
      finished = !crashed;
    }
    EXPECT_GT(absent, 0);
  }
}

// RENAME across files stopped at every write and flush it makes, once as a
// crash (what was written stays) and once as a power loss (only what was
// flushed stays): afterwards the table is whole in F, or in G, or in both,
// never lost and never half.
TEST_F(TableCopyTest, RenameAcrossFilesSurvivesACrashAtEveryWriteAndFlush) {
  const std::string f = File("F.PTF");
  const std::string g = File("G.PTF");
  const std::string f_clean = File("F.CLEAN");
  const std::string g_clean = File("G.CLEAN");
  Fill(f + "\\!T", 1, 60);
  Fill(f + "\\!U", 1, 3);
  Fill(g + "\\!OWN", 1, 3);
  const Contents original = Read(f + "\\!T");
  std::filesystem::copy_file(f, f_clean);
  std::filesystem::copy_file(g, g_clean);

  for (const bool power_loss : {false, true}) {
    int in_f = 0;
    int in_g = 0;
    int in_both = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << (power_loss ? "power loss" : "crash") << " at " << n);
      std::filesystem::copy_file(
          f_clean, f, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(
          g_clean, g, std::filesystem::copy_options::overwrite_existing);
      const bool crashed = RunCrashingAt(n, power_loss, f + "\\!T", g + "\\!T2",
                                         CopyKind::kRename);

      const Contents old_place = Read(f + "\\!T");
      const Contents new_place = Read(g + "\\!T2");
      const bool old_there = old_place.open_result == 0;
      const bool new_there = new_place.open_result == 0;
      ASSERT_TRUE(old_there || new_there) << "the table is lost";
      if (old_there) ExpectSameTable(old_place, original);
      if (new_there) ExpectSameTable(new_place, original);
      EXPECT_EQ(Read(f + "\\!U").records, 3u);
      EXPECT_EQ(Read(g + "\\!OWN").records, 3u);
      in_f += old_there && !new_there;
      in_g += new_there && !old_there;
      in_both += old_there && new_there;
      if (!crashed) {
        EXPECT_FALSE(old_there);
        break;
      }
      if (n > 500) FAIL() << "the rename never ended";
    }
    EXPECT_GT(in_f, 0);
    EXPECT_GT(in_g, 0);
    std::printf("%s: table in F only %d times, in G only %d, in both %d\n",
                power_loss ? "power loss" : "crash", in_f, in_g, in_both);
  }
}

}  // namespace
}  // namespace ptf
