// ptf-check as a program: it agrees with the engine on the files the tools
// and the engine make, reports each kind of damage with the part of the
// file it lies in, and never changes a file, not even one with a pending
// commit log.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ptf/commit/transaction_marker.h"
#include "ptf/keys/keys.h"
#include "ptf/keys/testing/key_rows.h"
#include "ptf/records/record_ops.h"
#include "ptf/records/testing/record_table.h"
#include "ptf/store/layout.h"
#include "ptf/table/ptf_table.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/record_node.h"
#include "ptf/tree/record_tree.h"
#include "tests/testing/child_process.h"
#include "tests/testing/mcb_files.h"

namespace repair::e2e {
namespace {

using ptf::testing::RecordTable;

constexpr char kSample[] = PTF_SAMPLE_PATH;
constexpr char kRepair[] = MCB_REPAIR_PATH;
constexpr char kCheck[] = PTF_CHECK_PATH;
constexpr char kPassword[] = "S3CRET";

void WriteBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A table T with a unique key, a DUP key and an OPT key (blank in every
// fifth row), a MEMO of three chunks and a BLOB of three chunks in some
// rows, and two rows deleted again. `owner` enciphers the file.
void MakeRecordFile(const std::string& file, const std::string& owner = "") {
  ptf::PtfEngine engine;
  RecordTable t(&engine, file + "\\!T");
  ASSERT_EQ(t.attach_result(), 0);
  t.table().owner = owner;
  ASSERT_EQ(t.Create(), 0);
  for (int32_t i = 1; i <= 40; ++i) {
    t.Set(i, i % 5 == 0 ? "" : "NAME" + std::to_string(i), i % 3);
    t.SetNote(std::string(520, static_cast<char>('a' + i % 26)) + "END");
    std::vector<uint8_t> blob(i % 4 == 0 ? 25000 : 0, static_cast<uint8_t>(i));
    ASSERT_EQ(ptf::SetBlobContents(t.table(), RecordTable::kData + 1, blob), 0);
    ASSERT_EQ(t.Add(), 0) << i;
  }
  for (uint32_t pointer : {t.Current(), t.Current() - 7}) {
    ASSERT_EQ(t.GetPointer(pointer), 0);
    ASSERT_EQ(t.Delete(), 0);
  }
  ASSERT_EQ(t.Close(), 0);
}

// A table D with a unique key on NUM and a dynamic index, built over NAME:
// its entries live in memory only, but its definition and status record
// are in the file.
void MakeDynamicIndexFile(const std::string& file) {
  using fileaccess::FieldType;
  ptf::PtfEngine engine;
  ptf::testing::TestDeclaration decl(
      {ptf::testing::Field(FieldType::kString, 10, "D:NAME"),
       ptf::testing::Field(FieldType::kLong, 4, "D:NUM")});
  decl.AddKey("D:NUMKEY", 0, {2});
  decl.AddKey("D:DYN", fileaccess::kKeyIndex, {});
  ptf::PtfTable t(&engine);
  ASSERT_EQ(ptf::testing::CreateOpenTable(t, decl.Descriptor(file + "\\!D")),
            0);
  for (int32_t i = 1; i <= 30; ++i) {
    std::vector<uint8_t> row(14, ' ');
    const std::string name = "N" + std::to_string(31 - i);
    std::copy(name.begin(), name.end(), row.begin());
    std::memcpy(row.data() + 10, &i, 4);
    ASSERT_EQ(ptf::testing::AddRow(t, row, /*append=*/false), 0);
  }
  engine.protocol().BeginWrite(*t.file);
  ASSERT_EQ(ptf::BuildDynamicIndex(t, t.keys[1], "D:NAME", {}), 0);
  ASSERT_EQ(ptf::EndTableAccess(t), 0);
  ASSERT_EQ(ptf::CloseTable(&t), 0);
}

// Changes records of `file` straight through the record tree: damage that
// leaves every page sound. `edit` gets the file and T's table number.
void EditRecords(
    const std::string& file,
    const std::function<void(ptf::PtfFile&, const ptf::StoredNumber&)>& edit,
    bool stage_only = false, const std::string& staged_copy = "") {
  ptf::PtfEngine engine;
  ptf::OpenFileList& files = engine.process_files();
  ptf::OpenFileEntry* entry = nullptr;
  ASSERT_EQ(files.Acquire(&engine, file, 0x42, "", &entry), 0);
  ptf::PtfFile& f = *entry->file;
  engine.protocol().BeginWrite(f);
  const std::optional<ptf::StoredNumber> table = ptf::FindTable(f, "T");
  ASSERT_TRUE(table.has_value());
  edit(f, *table);
  if (stage_only) {
    // The log is armed on disk: a copy now is a file whose writer died
    // after the first half of its commit.
    ASSERT_EQ(engine.protocol().Stage(f), 0);
    ASSERT_TRUE(CopyFile(file, staged_copy));
    ASSERT_EQ(engine.protocol().Finish(f), 0);
  }
  EXPECT_EQ(engine.protocol().Release(f), 0);
  files.Release(entry);
}

// The key of the first record of kind `kind` of `table` for which
// `accept` holds.
std::vector<uint8_t> FindKey(
    ptf::PtfFile& f, const ptf::StoredNumber& table, uint8_t kind,
    const std::function<bool(std::span<const uint8_t>)>& accept) {
  ptf::RecordPtr probe = ptf::MakeKindProbe(table, kind);
  for (const ptf::RecordNode* r = ptf::FindNext(f, *probe); r != nullptr;
       r = ptf::FindNext(f, *r)) {
    const auto key = r->key();
    if (key.size() < 5 || key[4] != kind) break;
    if (accept(key)) return {key.begin(), key.end()};
  }
  ADD_FAILURE() << "no record of kind " << int{kind};
  return {};
}

// Replaces the record with key `key` by one with `new_key` and the same
// data, changed by `change`.
void Rekey(ptf::PtfFile& f, const std::vector<uint8_t>& key,
           const std::function<void(std::vector<uint8_t>*,
                                    std::vector<uint8_t>*)>& change) {
  ptf::RecordPtr probe = ptf::MakeRecord(key);
  const ptf::RecordNode* found = ptf::FindExact(f, *probe);
  ASSERT_NE(found, nullptr);
  std::vector<uint8_t> new_key = key;
  std::vector<uint8_t> data(found->data().begin(), found->data().end());
  ptf::DeleteKey(f, key);
  change(&new_key, &data);
  ptf::InsertRecord(f, ptf::MakeRecord(new_key, data));
}

class PtfCheckTest : public ::testing::Test {
 protected:
  ProcessResult Check(const std::string& file,
                      std::vector<std::string> more = {}) {
    std::vector<std::string> args = {file};
    args.insert(args.end(), more.begin(), more.end());
    const std::string before = FileBytes(file);
    const int64_t modified = ModifiedNanos(file);
    ProcessResult result = RunProgram(kCheck, args);
    EXPECT_EQ(FileBytes(file), before) << "ptf-check changed " << file;
    EXPECT_EQ(ModifiedNanos(file), modified) << file;
    return result;
  }

  FastTempDir dir_;
};

TEST_F(PtfCheckTest, AgreesWithTheEngineOnFilesTheToolsMake) {
  const std::string newfile = dir_.Name("NEW.PTF");
  const std::string oldfile = dir_.Name("OLD.PTF");
  ProcessResult made = RunProgram(kSample, {newfile, oldfile, "--rows", "120"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string repaired = dir_.Name("REPAIRED.PTF");
  ASSERT_TRUE(CopyFile(newfile, repaired));
  made = RunProgram(kRepair, {repaired, oldfile});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const std::string records = dir_.Name("RECORDS.PTF");
  MakeRecordFile(records);
  const std::string secret = dir_.Name("SECRET.PTF");
  MakeRecordFile(secret, kPassword);
  const std::string dynamic = dir_.Name("DYNAMIC.PTF");
  MakeDynamicIndexFile(dynamic);

  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string tables;
  };
  const Case cases[] = {
      {newfile, {}, "MCB: 120 rows, SITES: 8 rows"},
      {oldfile, {}, "rows, SITES: 8 rows"},
      {repaired, {}, "MCB: 120 rows, SITES: 8 rows"},
      {records, {}, "T: 38 rows"},
      {secret, {"--password", kPassword}, "T: 38 rows"},
      {dynamic, {}, "D: 30 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ProcessResult checked = Check(c.file, c.args);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("\nconsistent\n"), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(c.tables), std::string::npos) << checked.out;
  }

  const ProcessResult json = Check(records, {"--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"consistent\": true"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"problems\": []"), std::string::npos) << json.out;

  // Without the password the enciphered file is no PTF file to the check.
  const ProcessResult wrong = Check(secret);
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.out.find("header: no PTF magic value"), std::string::npos)
      << wrong.out;
}

TEST_F(PtfCheckTest, ReportsEachDamageWithWhereItLies) {
  const std::string sound = dir_.Name("SOUND.PTF");
  MakeRecordFile(sound);
  const std::string sound_bytes = FileBytes(sound);
  const int32_t root = static_cast<int32_t>(
      ptf::LoadLe32(reinterpret_cast<const uint8_t*>(sound_bytes.data()) +
                    ptf::header_offset::kRootPage));

  using Bytes = std::function<void(std::string*)>;
  using Records = std::function<void(ptf::PtfFile&, const ptf::StoredNumber&)>;
  struct Case {
    const char* name;
    Bytes bytes;      // damage of the bytes, or
    Records records;  // damage of records through the tree
    std::string expected;
  };
  const auto flip = [](int64_t at) {
    return [at](std::string* b) { (*b)[at] = static_cast<char>(~(*b)[at]); };
  };
  const int64_t root_at = ptf::PagePosition(root);
  const Case cases[] = {
      {"magic", flip(ptf::header_offset::kMagic), nullptr,
       "header: no PTF magic value"},
      {"region table", flip(ptf::header_offset::kRegionEnd + 4 * 3), nullptr,
       "header: the region table"},
      {"root page, first body byte", flip(root_at + ptf::kPageHeaderSize),
       nullptr, "page "},
      {"root page, record count",
       flip(root_at + ptf::page_offset::kRecordCount), nullptr,
       "page " + std::to_string(root) + ": cannot be decoded"},
      {"truncated to half",
       [](std::string* b) { b->resize(b->size() / 2 / 256 * 256); }, nullptr,
       "(truncated)"},
      {"truncated within the header", [](std::string* b) { b->resize(100); },
       nullptr, "header: the file is 100 bytes long"},
      {"index entry removed", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         ptf::DeleteKey(
             f, FindKey(f, t, RecordTable::kIdKey, [](auto) { return true; }));
       },
       "table T, record "},
      {"index entry pointing at no row", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         // A DUP entry ends with its record number.
         Rekey(f,
               FindKey(f, t, RecordTable::kGrpKey, [](auto) { return true; }),
               [](std::vector<uint8_t>* key, std::vector<uint8_t>*) {
                 ptf::StoreBe32(key->data() + key->size() - 4, 999999);
               });
       },
       "table T, record 999999: an entry in key T:GRPKEY, but no such row"},
      {"index entry with another value", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         Rekey(f, FindKey(f, t, RecordTable::kIdKey, [](auto) { return true; }),
               [](std::vector<uint8_t>* key, std::vector<uint8_t>*) {
                 key->back() ^= 0x40;
               });
       },
       "does not hold the row's key value"},
      {"memo chunk renumbered", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         Rekey(f,
               FindKey(f, t, ptf::RecordKind::kMemoChunk,
                       [](auto key) { return key[11] == 1; }),
               [](std::vector<uint8_t>* key, std::vector<uint8_t>*) {
                 (*key)[11] = 5;
               });
       },
       "chunk 2 where chunk 1 belongs"},
      {"memo chunk shortened", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         Rekey(f,
               FindKey(f, t, ptf::RecordKind::kMemoChunk,
                       [](auto key) { return key[11] == 0; }),
               [](std::vector<uint8_t>*, std::vector<uint8_t>* data) {
                 data->pop_back();
               });
       },
       "chunk 0 holds 255 bytes but is not the last chunk"},
      {"definition removed", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         ptf::DeleteKey(f, FindKey(f, t, ptf::RecordKind::kDefinitionChunk,
                                   [](auto) { return true; }));
       },
       "table T: no definition chunks"},
      {"row count of the status record", nullptr,
       [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
         Rekey(f,
               FindKey(f, t, ptf::RecordKind::kIndexStatus,
                       [](auto key) { return key[5] == 0xF3; }),
               [](std::vector<uint8_t>*, std::vector<uint8_t>* data) {
                 (*data)[0] += 1;
               });
       },
       "table T: the index status counts 39 rows; the table holds 38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = dir_.Name("DAMAGED.PTF");
    std::string bytes = sound_bytes;
    if (c.bytes) c.bytes(&bytes);
    WriteBytes(damaged, bytes);
    if (c.records) EditRecords(damaged, c.records);
    const ProcessResult checked = Check(damaged);
    EXPECT_EQ(checked.exit_code, 1) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(c.expected), std::string::npos)
        << "expected \"" << c.expected << "\" in:\n"
        << checked.out;
    EXPECT_EQ(checked.out.find("\nconsistent\n"), std::string::npos);
  }
}

TEST_F(PtfCheckTest, ReportsAPendingCommitLogWithoutRecoveringIt) {
  const std::string file = dir_.Name("LIVE.PTF");
  MakeRecordFile(file);
  const std::string committed = dir_.Name("COMMITTED.PTF");
  EditRecords(
      file,
      [](ptf::PtfFile& f, const ptf::StoredNumber& t) {
        // A change that keeps the file consistent: the OPT key's entry of
        // a row goes and comes back.
        const auto key =
            FindKey(f, t, RecordTable::kNameKey, [](auto) { return true; });
        Rekey(f, key, [](auto*, auto*) {});
      },
      /*stage_only=*/true, committed);

  ProcessResult checked = Check(committed);
  EXPECT_EQ(checked.exit_code, 1) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("commit log: a committed commit log is pending"),
            std::string::npos)
      << checked.out;
  // The state after the log is sound: the log is the only problem.
  EXPECT_NE(checked.out.find("\n1 problem\n"), std::string::npos)
      << checked.out;
  checked = Check(committed, {"--json"});
  EXPECT_NE(checked.out.find("\"pending_log\": \"committed\""),
            std::string::npos)
      << checked.out;

  // A log whose state carries the marker of a multi-file transaction that
  // never completed (its control file, the default one, does not exist).
  const std::string unfinished = dir_.Name("UNFINISHED.PTF");
  EditRecords(
      file,
      [](ptf::PtfFile& f, const ptf::StoredNumber&) {
        const ptf::TransactionMarker marker{7, ptf::kDefaultTcfPlaceholder};
        ptf::InsertRecord(
            f, ptf::MakeRecord(ptf::kMarkerKey, ptf::EncodeMarker(marker)));
      },
      /*stage_only=*/true, unfinished);
  checked = Check(unfinished, {"--json"});
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_NE(checked.out.find("\"pending_log\": \"unfinished transaction\""),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("\"problem_count\": 1,"), std::string::npos)
      << checked.out;

  // The same log cut before its header copy is incomplete.
  std::string bytes = FileBytes(committed);
  const uint32_t log_end =
      ptf::LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) +
                    ptf::header_offset::kLogEnd);
  bytes.resize(log_end - ptf::kHeaderSize);
  const std::string incomplete = dir_.Name("INCOMPLETE.PTF");
  WriteBytes(incomplete, bytes);
  checked = Check(incomplete);
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_NE(checked.out.find("commit log: an incomplete commit log"),
            std::string::npos)
      << checked.out;
}

// Files the whole-file fuzzer found that once made the check loop forever
// (a walk from record to record in a tree whose keys are out of order came
// back to where it started): each ends in a report of problems.
TEST_F(PtfCheckTest, FilesWhoseKeysAreOutOfOrderEndInAReport) {
  for (const char* name : {"keys_out_of_order"}) {
    const std::string file = dir_.Name(std::string(name) + ".PTF");
    ASSERT_TRUE(CopyFile(std::string(CHECK_CORPUS_DIR) + "/" + name, file));
    const ProcessResult r = Check(file);
    EXPECT_EQ(r.exit_code, 1) << name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("problems"), std::string::npos) << name << r.out;
  }
}

TEST_F(PtfCheckTest, CommandLineAndUnreadableFiles) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {{}, 2, "Usage: ptf-check"},
      {{"a.ptf", "b.ptf"}, 2, "Usage: ptf-check"},
      {{"a.ptf", "--password"}, 2, "--password needs a value"},
      {{"a.ptf", "--csv"}, 2, "unknown option --csv"},
      {{dir_.Name("MISSING.PTF")}, 1, "File Not Found"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProgram(kCheck, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace repair::e2e
