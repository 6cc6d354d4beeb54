// The tools as programs: ptf-sample's files and its refusal to overwrite,
// ptf-dump's output, errors, and that it never changes a file, even while
// the product holds the file open.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "tests/testing/child_process.h"
#include "tests/testing/mcb_files.h"
#include "tools/field_values.h"
#include "tools/stored_table.h"

namespace repair::e2e {
namespace {

constexpr char kSample[] = PTF_SAMPLE_PATH;
constexpr char kDump[] = PTF_DUMP_PATH;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// FNV-1a, 64 bits: a digest of the contents of a sample pair.
class Digest {
 public:
  void Add(std::string_view bytes) {
    for (const char c : bytes) {
      value_ = (value_ ^ static_cast<uint8_t>(c)) * 0x100000001B3ULL;
    }
    // The length too, so that two parts cannot run into each other.
    const uint64_t size = bytes.size();
    for (int shift = 0; shift < 64; shift += 8) {
      value_ = (value_ ^ ((size >> shift) & 0xFF)) * 0x100000001B3ULL;
    }
  }
  void Add(uint64_t number) { Add(std::to_string(number)); }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  uint64_t value_ = 0xCBF29CE484222325ULL;
};

// A digest of what `file` holds for its programs: every table by name, its
// row and key entry counts, every row in record order (record number, the
// row's bytes, every memo) and the walk of every key (the record numbers in
// key order). Where the pages lie does not enter it. Adds a test failure
// and returns "" when something cannot be read.
std::string ContentsDigest(const std::string& file) {
  ptf::PtfEngine engine;
  std::vector<std::string> names;
  int fail_code = 0;
  if (ptf::tools::ListStoredTables(&engine, file, &names, &fail_code) != 0) {
    ADD_FAILURE() << "cannot list the tables of " << file;
    return "";
  }
  Digest digest;
  for (const std::string& name : names) {
    ptf::tools::StoredTable table(&engine);
    uint32_t rows = 0;
    if (table.Open(file, name) != 0 || table.RowCount(&rows) != 0) {
      ADD_FAILURE() << "cannot open " << name << " in " << file;
      return "";
    }
    digest.Add(name);
    digest.Add(rows);
    const auto walk = [&](bool whole_rows) {
      int rc = 0;
      while ((rc = table.Next()) == 0) {
        digest.Add(table.record_number());
        if (!whole_rows) continue;
        const auto row = table.row();
        digest.Add(std::string_view(reinterpret_cast<const char*>(row.data()),
                                    row.size()));
        for (const ptf::PtfMemo& memo : table.table().memos) {
          digest.Add(ptf::tools::MemoCell(memo).text);
        }
      }
      EXPECT_EQ(rc, fileaccess::kErrRecordNotAvailable) << name << " " << file;
    };
    walk(true);
    for (size_t key = 0; key < table.table().keys.size(); ++key) {
      uint32_t entries = 0;
      const auto k = static_cast<uint8_t>(key);
      if (table.KeyEntryCount(k, &entries) != 0 || table.StartKey(k) != 0) {
        ADD_FAILURE() << "cannot walk key " << key << " of " << name;
        return "";
      }
      digest.Add(entries);
      walk(false);
    }
  }
  return digest.Hex();
}

class ToolsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    newfile_ = dir_.Name("NEW.PTF");
    oldfile_ = dir_.Name("OLD.PTF");
    const ProcessResult made =
        RunProgram(kSample, {newfile_, oldfile_, "--rows", "60"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  FastTempDir dir_;
  std::string newfile_;
  std::string oldfile_;
};

TEST_F(ToolsEndToEndTest, DumpShowsTablesDefinitionsAndRows) {
  const ProcessResult list = RunProgram(kDump, {newfile_});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("2 tables"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  MCB           60     400      66    39      8"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  SITES          8      55       5     2      1"),
            std::string::npos)
      << list.out;

  const ProcessResult text = RunProgram(kDump, {oldfile_, "MCB"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("Record length 473, 55 fields, 24 keys, 7 memos"),
            std::string::npos);
  EXPECT_NE(text.out.find("MCB21P4P0:QUALOPCOUNT"), std::string::npos);
  EXPECT_NE(text.out.find("STRING(16)"), std::string::npos);
  EXPECT_NE(text.out.find("DUP OPT NOCASE  MCB21P4P0:RECTYPE, "
                          "MCB21P4P0:MATERIAL, MCB21P4P0:PARTGROUP, "
                          "MCB21P4P0:RESOURCE, MCB21P4P0:RESGROUP"),
            std::string::npos);

  // The SITES rows with their memo, the address of Brno in UTF-8.
  const ProcessResult csv = RunProgram(kDump, {newfile_, "sites", "--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "\"SITES:ID\",\"SITES:CODE\",\"SITES:NAME\",\"SITES:COUNTRY\","
            "\"SITES:ACTIVE\",\"SITES:ADDRESS\"");
  EXPECT_NE(csv.out.find("7,\"BRN\",\"Brno edging\",\"CZ\",1,\"Vidensk\xC3\xA1"
                         " 88\n619 00 Brno\nCzech Republic\"\n"),
            std::string::npos)
      << csv.out;

  const ProcessResult json = RunProgram(kDump, {newfile_, "MCB", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.substr(0, 9), "{\"file\":\"");
  EXPECT_NE(json.out.find("\"table\":\"MCB\",\"record_length\":400"),
            std::string::npos);
  EXPECT_EQ(Count(json.out, "{\"MCB:RECNO\":"), 60u);
  EXPECT_EQ(json.out.substr(json.out.size() - 4), "\n]}\n");
}

TEST_F(ToolsEndToEndTest, DumpNeverChangesTheFileEvenWhileItIsInUse) {
  // The product holds the table open for writing (others may read).
  static McbTables tables(&ptf::PtfDriverEntry);
  fileaccess::StoreFixed(newfile_ + "\\!MCB", McbName.data(), McbName.size());
  fileaccess::Open(tables.Mcb(), 0x22);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  const std::string bytes = FileBytes(newfile_);
  const int64_t modified = ModifiedNanos(newfile_);
  ASSERT_GT(modified, 0);

  const std::vector<std::vector<std::string>> runs = {
      {newfile_},
      {newfile_, "MCB"},
      {newfile_, "MCB", "--csv"},
      {newfile_, "SITES", "--json"},
      {newfile_, "--csv"},
  };
  for (const auto& args : runs) {
    const ProcessResult dump = RunProgram(kDump, args);
    EXPECT_EQ(dump.exit_code, 0) << args.size() << ": " << dump.err;
  }
  EXPECT_EQ(FileBytes(newfile_), bytes);
  EXPECT_EQ(ModifiedNanos(newfile_), modified);
  fileaccess::Close(tables.Mcb());
  fileaccess::RunThreadTeardown();
}

TEST_F(ToolsEndToEndTest, DumpReportsWhatItCannotShow) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{dir_.Name("MISSING.PTF")}, 1, "File Not Found"},
      {{newfile_, "ORDERS"},
       1,
       "cannot open table ORDERS in " + newfile_ +
           ": File Not Found (run ptf-dump " + newfile_ +
           " to list its tables)"},
      {{dir_.Name("MISSING.PTF"), "MCB"}, 1, "File Not Found"},
      {{}, 2, "Usage: ptf-dump FILE [TABLE] [--csv | --json]"},
      {{newfile_, "MCB", "--csv", "--json"}, 2, "not both"},
      {{newfile_, "MCB", "--xml"}, 2, "unknown option --xml"},
  };
  for (const Case& c : cases) {
    const ProcessResult dump = RunProgram(kDump, c.args);
    EXPECT_EQ(dump.exit_code, c.exit_code) << c.message;
    EXPECT_NE(dump.err.find(c.message), std::string::npos) << dump.err;
    EXPECT_EQ(dump.out, "") << c.message;
  }
  // A file that is not a PTF file.
  const std::string plain = dir_.Name("PLAIN.PTF");
  ASSERT_TRUE(CopyFile(PTF_DUMP_PATH, plain));
  const std::string plain_bytes = FileBytes(plain);
  const ProcessResult dump = RunProgram(kDump, {plain});
  EXPECT_EQ(dump.exit_code, 1);
  EXPECT_NE(dump.err.find("cannot read " + plain), std::string::npos)
      << dump.err;
  EXPECT_EQ(FileBytes(plain), plain_bytes);
}

TEST_F(ToolsEndToEndTest, SampleRefusesToOverwriteAndIsReproducible) {
  const std::string new_bytes = FileBytes(newfile_);
  const std::string old_bytes = FileBytes(oldfile_);
  const ProcessResult refused =
      RunProgram(kSample, {newfile_, oldfile_, "--rows", "5"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find(newfile_ + " exists; give --force to replace it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(FileBytes(newfile_), new_bytes);
  EXPECT_EQ(FileBytes(oldfile_), old_bytes);

  const auto contents = [](const std::string& newfile,
                           const std::string& oldfile) {
    return RunProgram(kDump, {newfile, "MCB", "--csv"}).out +
           RunProgram(kDump, {oldfile, "MCB", "--csv"}).out;
  };
  const std::string first = contents(newfile_, oldfile_);
  const std::string other_new = dir_.Name("B_NEW.PTF");
  const std::string other_old = dir_.Name("B_OLD.PTF");
  ASSERT_EQ(
      RunProgram(kSample, {other_new, other_old, "--rows", "60", "--seed", "1"})
          .exit_code,
      0);
  EXPECT_EQ(contents(other_new, other_old), first);
  const ProcessResult forced = RunProgram(
      kSample,
      {other_new, other_old, "--rows", "60", "--seed", "2", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(contents(other_new, other_old), first);

  for (const auto& args : std::vector<std::vector<std::string>>{
           {newfile_},
           {newfile_, newfile_, "--force"},
           {newfile_, oldfile_, "--rows", "-1"},
           {newfile_, oldfile_, "--rows", "ten"},
       }) {
    const ProcessResult bad = RunProgram(kSample, args);
    EXPECT_NE(bad.exit_code, 0) << args.size();
    EXPECT_FALSE(bad.err.empty());
  }
  EXPECT_EQ(FileBytes(newfile_), new_bytes);
}

// The contents of a sample for a seed, as they were when every row was
// added with its keys on its own (only where the pages lie may change).
TEST(SampleContentsTest, ASeedGivesTheSameRecordsAsEver) {
  struct Case {
    int rows;
    int seed;
    const char* new_digest;
    const char* old_digest;
  };
  const Case cases[] = {
      {60, 1, "3a4fcd6b8356bb89", "c8d517d5ee9c8d6a"},
      {700, 5, "2c2dc17338a88bc7", "1ba1f5b3042ede57"},
  };
  for (const Case& c : cases) {
    FastTempDir dir;
    const std::string newfile = dir.Name("NEW.PTF");
    const std::string oldfile = dir.Name("OLD.PTF");
    const ProcessResult made =
        RunProgram(kSample, {newfile, oldfile, "--rows", std::to_string(c.rows),
                             "--seed", std::to_string(c.seed)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(ContentsDigest(newfile), c.new_digest) << c.rows;
    EXPECT_EQ(ContentsDigest(oldfile), c.old_digest) << c.rows;
  }
}

}  // namespace
}  // namespace repair::e2e
