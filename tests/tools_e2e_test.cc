// The tools as programs: ptf-sample's files and its refusal to overwrite,
// ptf-dump's output, errors, and that it never changes a file, even while
// the product holds the file open.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/record_layout.h"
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
constexpr char kRepair[] = MCB_REPAIR_PATH;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether `text` is one JSON document; `rows` receives the length of its
// "rows" array.
bool ParseJson(const std::string& text, Json::ArrayIndex* rows,
               std::string* problem) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  if (!reader->parse(text.data(), text.data() + text.size(), &document,
                     problem)) {
    return false;
  }
  *rows = document["rows"].size();
  return true;
}

// The records of a CSV text (fields in double quotes may hold commas,
// line ends and doubled quotes) as their field counts; nothing when the
// text ends inside a quoted field or without a line end.
std::optional<std::vector<size_t>> CsvFieldCounts(const std::string& text) {
  std::vector<size_t> counts;
  size_t fields = 1;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      ++fields;
    } else if (c == '\n') {
      counts.push_back(fields);
      fields = 1;
    }
  }
  if (quoted || (!text.empty() && text.back() != '\n')) return std::nullopt;
  return counts;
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
  if (ptf::tools::ListStoredTables(&engine, file, "", &names, &fail_code) !=
      0) {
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
  const std::string empty = dir_.Name("EMPTY.PTF");
  WriteFile(empty, "");
  const std::string directory = dir_.Name("DIR.PTF");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // The size of a PTF file, but no PTF header: enciphered, damaged or not
  // a PTF file at all.
  const std::string blocks = dir_.Name("BLOCKS.PTF");
  WriteFile(blocks, std::string(4096, 'x'));
  const std::string odd = dir_.Name("ODD.PTF");
  WriteFile(odd, std::string(1000, 'x'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{empty},
       1,
       "cannot read " + empty +
           ": the file is empty (0 bytes), not a PTF file"},
      {{empty, "MCB"},
       1,
       "cannot open table MCB in " + empty +
           ": the file is empty (0 bytes), not a PTF file"},
      {{directory}, 1, "it is a directory, not a PTF file"},
      {{directory, "MCB", "--csv"}, 1, "it is a directory, not a PTF file"},
      {{blocks},
       1,
       "Invalid Data File (the file may be enciphered with an owner "
       "password: give it with --password; or it is damaged or not a PTF "
       "file)"},
      {{blocks, "MCB", "--password", "x"},
       1,
       "Invalid Data File (the password may be wrong"},
      {{odd},
       1,
       "Invalid Data File (not a PTF file: no PTF file is 1000 "
       "bytes long)"},
      {{newfile_, "--password"}, 2, "give --password once, with the password"},
      {{dir_.Name("MISSING.PTF")}, 1, "File Not Found"},
      {{newfile_, "ORDERS"},
       1,
       "cannot open table ORDERS in " + newfile_ +
           ": File Not Found (run ptf-dump " + newfile_ +
           " to list its tables)"},
      // A missing file gets no hint to list its tables.
      {{dir_.Name("MISSING.PTF"), "MCB"}, 1, "File Not Found\n"},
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
  EXPECT_NE(dump.err.find("cannot read " + plain + ": Invalid Data File"),
            std::string::npos)
      << dump.err;
  EXPECT_EQ(FileBytes(plain), plain_bytes);
}

// A file with an owner password is read with --password; without it, or
// with a wrong one, the error says what may be the matter.
TEST_F(ToolsEndToEndTest, DumpReadsAnEncipheredFileWithItsPassword) {
  const std::string secret = dir_.Name("SECRET.PTF");
  {
    static McbTables tables(&ptf::PtfDriverEntry);
    fileaccess::StoreFixed(secret + "\\!MCB", McbName.data(), McbName.size());
    fileaccess::FileDescriptor* mcb = tables.Mcb();
    mcb->owner = fileaccess::TextRef::Nul("Pa55word");
    mcb->attributes |= fileaccess::kTableEncrypt;
    fileaccess::DispatchOperation(fileaccess::DriverOp::kCREATE, mcb);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0) << fileaccess::ERROR();
    fileaccess::Open(mcb, 0x22);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
    for (int32_t recno = 1; recno <= 3; ++recno) {
      fileaccess::ClearRecord(mcb->record_layout, mcb->record_buffer,
                              mcb->record_length);
      SetRecno(mcb, recno);
      fileaccess::DispatchOperation(fileaccess::DriverOp::kADD, mcb);
      ASSERT_EQ(fileaccess::ERRORCODE(), 0);
    }
    fileaccess::Close(mcb);
    fileaccess::RunThreadTeardown();
  }
  // The file is enciphered on disk: no plain header.
  ASSERT_EQ(FileBytes(secret).find("MCB"), std::string::npos);

  const ProcessResult list =
      RunProgram(kDump, {secret, "--password", "Pa55word"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("1 table"), std::string::npos) << list.out;
  const ProcessResult csv =
      RunProgram(kDump, {secret, "MCB", "--csv", "--password", "Pa55word"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(Count(csv.out, "\n"), 4u) << csv.out;
  EXPECT_EQ(csv.out.substr(csv.out.find('\n') + 1, 2), "1,");

  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{secret},
       "cannot read " + secret +
           ": Invalid Data File (the file may be enciphered with an "
           "owner password: give it with --password"},
      {{secret, "MCB"}, "give it with --password"},
      {{secret, "--password", "pa55word"},
       "Invalid Data File (the password may be wrong"},
  };
  for (const auto& c : refused) {
    const ProcessResult dump = RunProgram(kDump, c.args);
    EXPECT_EQ(dump.exit_code, 1);
    EXPECT_NE(dump.err.find(c.message), std::string::npos) << dump.err;
    EXPECT_EQ(dump.out, "");
  }
}

// When reading stops at a damaged page, the rows written so far stay a
// whole JSON document or CSV table, and the reason goes to standard error.
TEST_F(ToolsEndToEndTest, DumpClosesItsOutputWhenAPageIsDamaged) {
  const ProcessResult whole = RunProgram(kDump, {newfile_, "MCB", "--json"});
  ASSERT_EQ(whole.exit_code, 0);
  const std::string bytes = FileBytes(newfile_);
  const std::string damaged = dir_.Name("DAMAGED.PTF");
  // Find a page that the open does not need but a later row does: damage
  // one 256-byte unit after the other, from the end of the file.
  ProcessResult json;
  for (size_t at = bytes.size() - 256; at >= 512; at -= 256) {
    std::string copy = bytes;
    copy.replace(at, 256, std::string(256, '\x5A'));
    WriteFile(damaged, copy);
    json = RunProgram(kDump, {damaged, "MCB", "--json"});
    if (json.exit_code != 0 && Count(json.out, "{\"MCB:RECNO\":") > 0) break;
  }
  ASSERT_EQ(json.exit_code, 1) << "no page was found to damage";
  const size_t shown = Count(json.out, "{\"MCB:RECNO\":");
  ASSERT_GT(shown, 0u);
  ASSERT_LT(shown, 60u);
  Json::ArrayIndex rows = 0;
  std::string problem;
  EXPECT_TRUE(ParseJson(json.out, &rows, &problem)) << problem << json.out;
  EXPECT_EQ(rows, shown);
  EXPECT_NE(json.err.find("cannot read the rows of MCB after " +
                          std::to_string(shown) + " of 60: File System Error"),
            std::string::npos)
      << json.err;
  // The whole file parses too (the test's parser accepts the output).
  ASSERT_TRUE(ParseJson(whole.out, &rows, &problem)) << problem;
  EXPECT_EQ(rows, 60u);

  const ProcessResult csv = RunProgram(kDump, {damaged, "MCB", "--csv"});
  EXPECT_EQ(csv.exit_code, 1);
  const std::optional<std::vector<size_t>> records = CsvFieldCounts(csv.out);
  ASSERT_TRUE(records.has_value()) << csv.out;
  ASSERT_EQ(records->size(), shown + 1);  // the header and the rows
  for (const size_t fields : *records) EXPECT_EQ(fields, records->front());
  EXPECT_NE(csv.err.find("File System Error"), std::string::npos) << csv.err;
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
// added with its keys in a commit of its own (the digests were taken from
// files made that way); only where the pages lie may change.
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
      // Past the size up to which rows are added with their keys: appended
      // and the keys built afterwards.
      {2600, 3, "930d77e0d2e18778", "911b7afef8e36f62"},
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

    // The repair restores every partnered record's memos.
    const ProcessResult repaired = RunProgram(kRepair, {newfile, oldfile});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
    ExpectConsistent(newfile);
    const McbRecords after = ReadMcb(newfile, false);
    const McbRecords old_records = ReadMcb(oldfile, true);
    ASSERT_EQ(after.size(), static_cast<size_t>(c.rows));
    for (const auto& [recno, old_record] : old_records) {
      const auto found = after.find(recno);
      ASSERT_NE(found, after.end()) << recno;
      for (const auto& [suffix, text] : old_record.memos) {
        EXPECT_EQ(found->second.memos.at(suffix), text) << recno << suffix;
      }
    }
  }
}

}  // namespace
}  // namespace repair::e2e
