// Open, create, close and remove of tables in real files: the MCB layouts of
// both releases, the compare of a declaration with the stored definition,
// files shared by several tables, the order of a file's records, damaged
// definitions and failed writes.
#include "ptf/table/table_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/error_state.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/fault_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_definition.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/testing/test_declaration.h"
#include "ptf/tree/record_tree.h"
#include "ptf/tree/testing/tree_check.h"
#include "repair/mcb_layouts.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::CreateLikeFrame;
using testing::DriverCode;
using testing::Field;
using testing::NoDriver;
using testing::OpenLikeFrame;
using testing::TestDeclaration;

// Equals kRemoveTableMode; kCreateTableMode is this value with the 0x100 bit added, which the
// header names the create path.
constexpr uint32_t kReadWrite = 0x42;  // read and write, deny none

// Members are built in declaration order, and that order matters: fs_ takes &faults_, and engine_
// takes &fs_. Every file the engine opens therefore goes through the fault layer, so a test can
// make writes fail without touching the engine.
class OpenTest : public ::testing::Test {
 protected:
  // Attaches `table` to `decl` under `name` and creates it like the frame.
  int Create(PtfTable& table, TestDeclaration& decl, const std::string& name) {
    // EXPECT rather than ASSERT because the helper returns a value; a failed attach is recorded,
    // and the create still runs and reports its own result.
    EXPECT_EQ(AttachTable(&table, decl.Descriptor(name)), 0);
    // CreateLikeFrame stands in for the driver frame, so a PtfFail or an error return leaves the
    // table as the frame would leave it.
    return CreateLikeFrame(&table);
  }

  int Open(PtfTable& table, TestDeclaration& decl, const std::string& name,
           uint32_t mode = kReadWrite) {
    // The error state is cleared before each open, so DriverCode and DriverErrorText read
    // afterwards describe only this open.
    fileaccess::ClearError();
    EXPECT_EQ(AttachTable(&table, decl.Descriptor(name)), 0);
    return OpenLikeFrame(&table, mode);
  }

  // Runs `change` on the open table's file in write mode and writes it back.
  void Change(PtfTable& table, const std::function<void(PtfFile&)>& change) {
    // The same BeginWrite that Sequence issues for a replacing open. EndTableAccess then commits
    // and calls EndWrite. A nonzero result, either the commit's or EndWrite's, stops the test
    // here.
    engine_.protocol().BeginWrite(*table.file);
    change(*table.file);
    ASSERT_EQ(EndTableAccess(table), 0);
  }

  // Replaces the data of the record whose key is the key of `probe`.
  static void Rewrite(PtfFile& file, const RecordNode& probe,
                      const std::function<void(std::vector<uint8_t>&)>& edit) {
    // The record is replaced by delete and reinsert under the same key. Both the data and the key
    // are copied out before DeleteRecord, so nothing is read through `found` after the record is
    // gone.
    RecordNode* found = FindExact(file, probe);
    ASSERT_NE(found, nullptr);
    std::vector<uint8_t> data(found->data().begin(), found->data().end());
    const std::vector<uint8_t> key(found->key().begin(), found->key().end());
    DeleteRecord(file, found);
    edit(data);
    InsertRecord(file, MakeRecord(key, data));
  }

  // A path inside the per-test temporary directory. Tests append a backslash, "!" and the table
  // name to it to form the full table name.
  std::string Name(const std::string& leaf) { return dir_.Name(leaf); }

  platform::ScopedTempDir dir_;
  platform::FaultInjector faults_;
  // Wraps the platform's default file system, so real files are written except where faults_ says
  // otherwise.
  platform::FaultFileSystem fs_{platform::DefaultFileSystem(), &faults_};
  PtfEngine engine_{&fs_};
};

// --- The MCB layouts
// ----------------------------------------------------------

TEST_F(OpenTest, McbLayoutsOfTheTwoReleases) {
  // One template holds the declarations of both MCB releases. kMcbTable and kMcb21P4P0Table pick
  // the two descriptors that are crossed below.
  fileaccess::TableTemplate tables(repair::McbDeclarations(&NoDriver));
  fileaccess::FileDescriptor* mcb = tables.Table(repair::kMcbTable);
  fileaccess::FileDescriptor* old = tables.Table(repair::kMcb21P4P0Table);
  const std::string new_file = Name("new.PTF") + "\\!MCB";
  const std::string old_file = Name("old") + "\\!mcb";
  // Writes `name` into the release's fixed-size name variable and returns the descriptor
  // unchanged. The name therefore has to be stored before AttachTable reads the descriptor.
  auto use = [](fileaccess::FileDescriptor* fd, const std::string& name,
                std::array<char, repair::kMcbNameSize>* variable) {
    fileaccess::StoreFixed(name, variable->data(), variable->size());
    return fd;
  };

  {  // Each file gets its own release's table.
    PtfTable a(&engine_);
    ASSERT_EQ(AttachTable(&a, use(mcb, new_file, &repair::McbName)), 0);
    ASSERT_EQ(CreateLikeFrame(&a), 0);
    EXPECT_EQ(a.full_name, new_file);
    // THREAD tables share files through the thread's list.
    EXPECT_EQ(ThreadOpenFiles().size(), 1u);
    // The THREAD table added nothing to the process-wide list.
    EXPECT_EQ(engine_.process_files().size(), 0u);
    EXPECT_EQ(CloseTable(&a), 0);
    PtfTable b(&engine_);
    ASSERT_EQ(AttachTable(&b, use(old, old_file, &repair::Mcb21P4P0Name)), 0);
    ASSERT_EQ(CreateLikeFrame(&b), 0);
    // The name is normalised: "old" plus "\!mcb" becomes "old.PTF" plus "\!MCB".
    EXPECT_EQ(b.full_name, Name("old.PTF") + "\\!MCB");
    EXPECT_EQ(CloseTable(&b), 0);
  }
  // The other release's declaration is refused: 66 fields against 55 is the
  // first difference, whichever way round.
  const struct {
    fileaccess::FileDescriptor* fd;
    std::array<char, repair::kMcbNameSize>* variable;
    std::string name;
  } crossed[] = {{old, &repair::Mcb21P4P0Name, new_file},
                 {mcb, &repair::McbName, old_file}};
  for (const auto& c : crossed) {
    SCOPED_TRACE(c.name);
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, use(c.fd, c.name, c.variable)), 0);
    // A crossed declaration fails at the first compared item, the field count. The table ends
    // closed, and the empty thread list shows its file was released again.
    EXPECT_EQ(OpenLikeFrame(&t, 0x22), 47);
    EXPECT_EQ(DriverCode(), "FILE : 0 : FIELDS : D00001");
    EXPECT_EQ(fileaccess::DriverErrorText(),
              "Component does not match physical file structure");
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(ThreadOpenFiles().size(), 0u);
  }
  // The same release's declaration opens.
  const struct {
    fileaccess::FileDescriptor* fd;
    std::array<char, repair::kMcbNameSize>* variable;
    std::string name;
  } same[] = {{mcb, &repair::McbName, new_file},
              {old, &repair::Mcb21P4P0Name, old_file}};
  for (const auto& c : same) {
    SCOPED_TRACE(c.name);
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, use(c.fd, c.name, c.variable)), 0);
    // With the matching release both files open. The tables were just created, so they hold no
    // rows. They still carry the charset that engine_ had when they were created.
    ASSERT_EQ(OpenLikeFrame(&t, 0x22), 0);
    EXPECT_EQ(RowCount(*t.file, t.table_number), 0u);
    EXPECT_EQ(t.Charset(), CharsetTables::PlatformDefaults());
    // saved_copy is sized to record_length by SetUpKeysAndMemos, on the open path as on create.
    EXPECT_EQ(t.saved_copy.size(), t.record_length);
    EXPECT_EQ(CloseTable(&t), 0);
  }
}

// --- Compare
// ----------------------------------------------------------------------

// A table declaration with every kind of compared item, and the changes a
// case makes to it.
struct Variant {
  std::string label_prefix = "T:";
  FieldType first_type = FieldType::kLong;
  uint8_t places = 2;
  uint32_t string_size = 10;
  // When dimensions are given, the string's element size is halved. With the default size 10 and
  // dims {2}, the field is 2 × 5 bytes: the total is unchanged and only DIM differs.
  std::vector<int32_t> string_dims;
  uint32_t key_attributes = fileaccess::kKeyDup;
  // The field number of the key's single component: 1 is A, 3 is S. The "a component's direction"
  // case passes -1 to change only the direction.
  int32_t component = 1;
  uint32_t memo_size = 100;
  uint8_t memo_attributes = 0;
  uint32_t blob_size = 0;
  bool extra_key = false;
  bool extra_memo = false;
  uint32_t record_length = 0;  // 0: the layout's
};

// Three fields (A as a 4-byte LONG or 2-byte SHORT, D as a 3-byte DECIMAL with `places`, S as a
// STRING), key K, memo M and blob B, plus the optional second key and memo. Switching A to SHORT
// also shrinks it. The expected code for that case is TYPE, not SIZE, so type is the difference
// reported.
std::unique_ptr<TestDeclaration> MakeDeclaration(const Variant& v) {
  const std::string& p = v.label_prefix;
  auto decl =
      std::make_unique<TestDeclaration>(std::vector<fileaccess::FieldSpec>{
          Field(v.first_type, v.first_type == FieldType::kShort ? 2 : 4,
                p + "A"),
          Field(FieldType::kDecimal, 3, p + "D", 0, {}, v.places),
          Field(FieldType::kString,
                v.string_dims.empty() ? v.string_size : v.string_size / 2,
                p + "S", 0, v.string_dims)});
  // A nonzero length overrides the layout's record length. The "a longer record in the file" case
  // stores 64 and still opens with the default declaration.
  if (v.record_length != 0) decl->SetRecordLength(v.record_length);
  decl->AddKey(p + "K", v.key_attributes, {v.component});
  if (v.extra_key) decl->AddKey(p + "K2", 0, {3});
  decl->AddMemo(p + "M", v.memo_size, v.memo_attributes);
  decl->AddMemo(p + "B", v.blob_size, fileaccess::kMemoBlob);
  if (v.extra_memo) decl->AddMemo(p + "M2", 10);
  return decl;
}

// Each case creates the table with the stored variant, closes it, then opens it with the declared
// variant and checks the result and the driver code.
TEST_F(OpenTest, CompareWithTheStoredDefinition) {
  struct Case {
    const char* what;
    Variant stored;
    Variant declared;
    bool decimal_check_off;
    int result;
    std::string code;
  };
  Variant base;
  auto with = [&](auto change) {
    Variant v = base;
    change(v);
    return v;
  };
  // Accepted differences: labels, PRIMARY either way, a longer stored record, and a BLOB's size.
  // Refused: NOCASE, places (unless the decimal check is off), a MEMO's size, BINARY, field type,
  // size, dimensions, key and memo counts, and a component's field or direction.
  const std::vector<Case> cases = {
      {"the same declaration", base, base, false, 0, ""},
      {"names differ", base, with([](Variant& v) { v.label_prefix = "X:"; }),
       false, 0, ""},
      {"PRIMARY in the program only", base,
       with([](Variant& v) { v.key_attributes |= fileaccess::kKeyPrimary; }),
       false, 0, ""},
      {"PRIMARY in the file only",
       with([](Variant& v) { v.key_attributes |= fileaccess::kKeyPrimary; }),
       base, false, 0, ""},
      {"NOCASE in the program only", base,
       with([](Variant& v) { v.key_attributes |= fileaccess::kKeyNocase; }),
       false, 47, "KEY : 1 : ATTRIBUTE : D00001"},
      {"DECIMAL places, DecimalCheck on", base,
       with([](Variant& v) { v.places = 3; }), false, 47,
       "FIELD : 2 : PLACES : D00001"},
      {"DECIMAL places, DecimalCheck off", base,
       with([](Variant& v) { v.places = 3; }), true, 0, ""},
      {"a longer record in the file",
       with([](Variant& v) { v.record_length = 64; }), base, false, 0, ""},
      {"a BLOB's size", base, with([](Variant& v) { v.blob_size = 500; }),
       false, 0, ""},
      {"a MEMO's size", base, with([](Variant& v) { v.memo_size = 200; }),
       false, 47, "MEMO/BLOB : 1 : SIZE : D00001"},
      {"BINARY", base,
       with([](Variant& v) { v.memo_attributes = fileaccess::kMemoBinary; }),
       false, 47, "MEMO/BLOB : 1 : BINARY : D00001"},
      {"a field's type", base,
       with([](Variant& v) { v.first_type = FieldType::kShort; }), false, 47,
       "FIELD : 1 : TYPE : D00001"},
      {"a field's size", base, with([](Variant& v) { v.string_size = 12; }),
       false, 47, "FIELD : 3 : SIZE : D00001"},
      {"a field's dimensions", base,
       with([](Variant& v) { v.string_dims = {2}; }), false, 47,
       "FIELD : 3 : DIM : D00001"},
      {"one key more", base, with([](Variant& v) { v.extra_key = true; }),
       false, 47, "FILE : 0 : KEYS : D00001"},
      {"one memo more", base, with([](Variant& v) { v.extra_memo = true; }),
       false, 47, "FILE : 0 : MEMOS : D00001"},
      {"a component's field", base, with([](Variant& v) { v.component = 3; }),
       false, 47, "COMPONENT : 1001 : FIELD : D00001"},
      {"a component's direction", base,
       with([](Variant& v) { v.component = -1; }), false, 47,
       "COMPONENT : 1001 : ASCENDING : D00001"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One file per case (c0, c1, ...), so no case opens a table created by an earlier one.
    const std::string name = Name("c" + std::to_string(n++)) + "\\!T";
    auto stored = MakeDeclaration(c.stored);
    {
      PtfTable t(&engine_);
      ASSERT_EQ(Create(t, *stored, name), 0);
      EXPECT_EQ(CloseTable(&t), 0);
    }
    auto declared = MakeDeclaration(c.declared);
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, declared->Descriptor(name)), 0);
    // Set after attach and before the open, since the compare reads it during the open.
    t.decimal_check_off = c.decimal_check_off;
    fileaccess::ClearError();
    EXPECT_EQ(OpenLikeFrame(&t, kReadWrite), c.result);
    // Only refusals carry a driver code to check. Accepted opens must leave the table open and
    // close with 0.
    if (c.result == 47) {
      EXPECT_EQ(DriverCode(), c.code);
    } else {
      EXPECT_TRUE(t.is_open());
      EXPECT_EQ(CloseTable(&t), 0);
    }
  }
}

TEST_F(OpenTest, NewerDefinitionVersionIsRefused) {
  auto decl = MakeDeclaration(Variant());
  const std::string name = Name("v") + "\\!T";
  {
    PtfTable t(&engine_);
    ASSERT_EQ(Create(t, *decl, name), 0);
    // The table has a BLOB: version 2.
    DefinitionStream s(t.file, t.table_number,
                       DefinitionStream::Mode::kCompare);
    EXPECT_EQ(s.GetWord(), kDefinitionVersionBlob);
    // Change writes the edit back, so the next open reads it from the file rather than from
    // pending changes.
    Change(t, [&](PtfFile& file) {
      // Sets the first byte of the first definition chunk to 3, one above the version 2 noted for
      // a table with a BLOB.
      Rewrite(file, *MakeChunkProbe(t.table_number, 0),
              [](std::vector<uint8_t>& data) { data[0] = 3; });
    });
    EXPECT_EQ(CloseTable(&t), 0);
  }
  PtfTable t(&engine_);
  // A newer version is refused with the same 47 as a layout mismatch; only the code names VERSION.
  EXPECT_EQ(Open(t, *decl, name), 47);
  EXPECT_EQ(DriverCode(), "FILE : 0 : VERSION : D00102");
  EXPECT_EQ(fileaccess::DriverErrorText(),
            "You are attempting to open a newer PTF file format than the "
            "driver supports");
}

// --- Files shared by tables
// -----------------------------------------------------

TEST_F(OpenTest, TablesShareTheirFileAndInterleaveInKeyOrder) {
  auto decl_a = MakeDeclaration(Variant());
  auto decl_b = MakeDeclaration(Variant());
  const std::string file_name = Name("multi.PTF");
  PtfTable a(&engine_);
  PtfTable b(&engine_);
  ASSERT_EQ(Create(a, *decl_a, file_name + "\\!A"), 0);
  ASSERT_EQ(Create(b, *decl_b, file_name + "\\!B"), 0);
  // Both tables share one PtfFile through one process-list entry with two users.
  ASSERT_EQ(a.file, b.file);
  ASSERT_EQ(engine_.process_files().size(), 1u);
  EXPECT_EQ(engine_.process_files().Find(&engine_, file_name)->users, 2u);
  // The second table created gets the higher table number.
  ASSERT_LT(NumberValue(a.table_number), NumberValue(b.table_number));

  // Rows, memo chunks and index entries of both tables, their numbers drawn
  // alternately from the one counter.
  std::map<uint32_t, std::vector<uint32_t>> rows;
  Change(a, [&](PtfFile& file) {
    for (int i = 0; i < 3; ++i) {
      for (PtfTable* t : {&a, &b}) {
        // One counter serves the whole file. Numbers alternate a, b, a, b, so each table's row
        // numbers have gaps.
        const StoredNumber recno = IssueNumber(file);
        rows[NumberValue(t->table_number)].push_back(NumberValue(recno));
        const RecordPtr row = MakeDataProbe(t->table_number, recno);
        InsertRecord(file, MakeRecord(row->key(), std::vector<uint8_t>(18)));
        const RecordPtr chunk =
            MakeMemoChunkProbe(t->table_number, recno, 0, 0);
        InsertRecord(file, MakeRecord(chunk->key(), std::vector<uint8_t>{'m'}));
        // The entry's key is the table number, key number 0 and four bytes ending in `i`, so the
        // three entries of a table sort by i. Its data is the row number.
        std::vector<uint8_t> entry(t->table_number.begin(),
                                   t->table_number.end());
        entry.push_back(0);  // key 0
        entry.insert(entry.end(), {0x80, 0, 0, static_cast<uint8_t>(i)});
        InsertRecord(file, MakeRecord(entry, recno));
      }
    }
  });

  // Walk every record: the groups come in the order of the record kinds,
  // table by table, and the name records last.
  const testing::TreeReport report = testing::CheckRecordTree(*a.file);
  ASSERT_EQ(report.error, "");
  std::vector<std::string> groups;
  for (const PtfRecord& r : report.records) {
    const auto key = r.view().key();
    if (key.empty()) continue;
    std::string group;
    if (key[0] == RecordKind::kTableName) {
      group = "names";
    } else {
      // The first four key bytes, read big-endian, are the table number. A whole table's records
      // therefore sort before the next table's, and name records, kind kTableName in the first
      // byte, come after both.
      group = std::to_string(LoadBe32(key.data())) + ":";
      const uint8_t kind = key[kKindOffset];
      // Every kind up to kLastIndexEntry is collapsed into "index"; any other kind keeps its
      // number.
      group += kind <= RecordKind::kLastIndexEntry ? std::string("index")
                                                   : std::to_string(kind);
    }
    // Consecutive records of the same group merge, so `groups` lists runs. A table whose kinds
    // interleaved would show repeated groups.
    if (groups.empty() || groups.back() != group) groups.push_back(group);
  }
  const std::string ta = std::to_string(NumberValue(a.table_number)) + ":";
  const std::string tb = std::to_string(NumberValue(b.table_number)) + ":";
  const std::vector<std::string> expected = {
      ta + "index", ta + "243",   ta + "246", ta + "250", ta + "251",
      ta + "252",   tb + "index", tb + "243", tb + "246", tb + "250",
      tb + "251",   tb + "252",   "names"};
  EXPECT_EQ(groups, expected);
  engine_.protocol().Release(*a.file);
  // Record numbers of each table grow, with gaps where the other took one.
  for (PtfTable* t : {&a, &b}) {
    std::vector<uint32_t> walked;
    for (RecordNode* r = FirstRow(*t->file, t->table_number); r != nullptr;
         r = NextRow(*t->file, t->table_number, RowNumberOf(*r))) {
      walked.push_back(NumberValue(RowNumberOf(*r)));
    }
    EXPECT_EQ(walked, rows[NumberValue(t->table_number)]);
    // With alternating issue, a table's consecutive rows differ by 2. For example, a gets 1, 3, 5
    // and b gets 2, 4, 6.
    EXPECT_EQ(walked[1] - walked[0], 2u);
  }
  engine_.protocol().Release(*a.file);

  // The file stays open until its last table closes.
  EXPECT_EQ(CloseTable(&a), 0);
  // Closing a only drops a user; the entry and the open file stay for b.
  EXPECT_EQ(engine_.process_files().size(), 1u);
  EXPECT_TRUE(b.file->open_ok());
  EXPECT_EQ(ListTableNames(*b.file), (std::vector<std::string>{"A", "B"}));
  engine_.protocol().Release(*b.file);
  EXPECT_EQ(CloseTable(&b), 0);
  EXPECT_EQ(engine_.process_files().size(), 0u);

  // A second open of a shared file in another mode merges the modes.
  PtfTable r(&engine_);
  PtfTable w(&engine_);
  // 0x40 opens read only. A table open only for reading can share a file with one opened
  // read-write next.
  ASSERT_EQ(Open(r, *decl_a, file_name + "\\!A", 0x40), 0);  // read only
  ASSERT_EQ(Open(w, *decl_b, file_name + "\\!B", kReadWrite), 0);
  EXPECT_EQ(r.file, w.file);
  // The shared file's access bits end as read-write after the second open.
  EXPECT_EQ(w.file->open_mode & open_mode::kAccessMask,
            open_mode::kAccessReadWrite);
  EXPECT_EQ(CloseTable(&w), 0);
  EXPECT_EQ(CloseTable(&r), 0);
}

// --- Failures
// -------------------------------------------------------------------------

TEST_F(OpenTest, RefusedOpens) {
  auto decl = MakeDeclaration(Variant());
  const std::string file_name = Name("f.PTF");
  {
    PtfTable t(&engine_);
    ASSERT_EQ(Create(t, *decl, file_name + "\\!A"), 0);
    EXPECT_EQ(CloseTable(&t), 0);
  }
  // Per the header's return values: 2 when either the table or the file is missing, 5 for
  // write-only access, and 45 for an empty table name after "!".
  const struct {
    std::string name;
    uint32_t mode;
    int result;
  } cases[] = {
      {file_name + "\\!NOSUCH", kReadWrite, 2},    // table not in the file
      {Name("none.PTF") + "\\!A", kReadWrite, 2},  // no such file
      {file_name + "\\!A", 0x41, 5},               // write only
      {file_name + "\\!", kReadWrite, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtfTable t(&engine_);
    EXPECT_EQ(Open(t, *decl, c.name, c.mode), c.result);
    // Every refusal leaves the table closed and the process list empty, so the file opened on the
    // way was released again.
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(engine_.process_files().size(), 0u);
  }
}

TEST_F(OpenTest, DamagedDefinitionFailsTheOpen) {
  auto decl = MakeDeclaration(Variant());
  // An empty declaration declares no record and no memo. DeclaresLayout is then false, and the
  // open loads the stored definition instead of comparing it.
  TestDeclaration bare({});  // no record, no memo: the definition is loaded
  const std::string name = Name("d.PTF") + "\\!T";
  const struct {
    const char* what;
    std::function<void(PtfFile&, const StoredNumber&)> damage;
    TestDeclaration* opener;
    int code;
  } cases[] = {
      {"the only chunk lost",
       [](PtfFile& file, const StoredNumber& t) {
         DeleteRecord(file, FindExact(file, *MakeChunkProbe(t, 0)));
       },
       decl.get(), fail::kDefinitionTruncated},
      {"a chunk cut short",
       [](PtfFile& file, const StoredNumber& t) {
         Rewrite(file, *MakeChunkProbe(t, 0),
                 [](std::vector<uint8_t>& data) { data.resize(40); });
       },
       decl.get(), fail::kDefinitionTruncated},
      {"huge counts",
       [](PtfFile& file, const StoredNumber& t) {
         // Used with `bare`, since these counts are met while the definition is loaded.
         Rewrite(file, *MakeChunkProbe(t, 0),
                 [](std::vector<uint8_t>& data) { data[4] = data[5] = 0xFF; });
       },
       &bare, fail::kDefinitionItemBad},
      {"a name record holding no table number",
       [](PtfFile& file, const StoredNumber&) {
         // The name record's data is replaced by four 0xFF bytes, so FindTable meets a damaged
         // name record before any definition is read.
         Rewrite(file, *MakeNameProbe("T"),
                 [](std::vector<uint8_t>& data) { data.assign(4, 0xFF); });
       },
       decl.get(), fail::kNameRecordBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      PtfTable t(&engine_);
      // Create replaces the previous case's damaged table of the same name, so each case starts
      // from a sound table.
      ASSERT_EQ(Create(t, *decl, name), 0);
      Change(t, [&](PtfFile& file) { c.damage(file, t.table_number); });
      EXPECT_EQ(CloseTable(&t), 0);
    }
    PtfTable t(&engine_);
    // The open reports 90, while damage_code keeps the particular fail code set by MarkDamaged.
    EXPECT_EQ(Open(t, *c.opener, name), 90);
    EXPECT_EQ(t.damage_code, c.code);
    EXPECT_FALSE(t.is_open());
    EXPECT_EQ(engine_.process_files().size(), 0u);
    // REMOVE meets the same damage, and leaves the table closed.
    PtfTable r(&engine_);
    ASSERT_EQ(AttachTable(&r, c.opener->Descriptor(name)), 0);
    // RemoveTable marks the table damaged, closes it without writing and throws again. FailCodeOf
    // captures the code of that rethrown failure.
    EXPECT_EQ(testing::FailCodeOf([&] { RemoveTable(&r); }), c.code);
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(engine_.process_files().size(), 0u);
  }
}

TEST_F(OpenTest, FailedWriteLeavesNoTable) {
  auto decl = MakeDeclaration(Variant());
  const std::string name = Name("w.PTF") + "\\!T";
  {
    PtfTable t(&engine_);
    // Writes fail from the first one on, so the create's records cannot be written back.
    faults_.FailWritesFrom(1);
    EXPECT_NE(Create(t, *decl, name), 0);
    // The failed create still ends with the table closed.
    EXPECT_FALSE(t.is_open());
    faults_.Reset();
  }
  EXPECT_EQ(engine_.process_files().size(), 0u);
  PtfTable t(&engine_);
  // Nothing of the failed create remained, so the table is not found.
  EXPECT_EQ(Open(t, *decl, name), 2);
  PtfTable again(&engine_);
  // With writes working again, the same name can be created.
  EXPECT_EQ(Create(again, *decl, name), 0);
  EXPECT_EQ(CloseTable(&again), 0);
}

TEST_F(OpenTest, ThreadTablesUseTheirThreadsList) {
  auto decl = MakeDeclaration(Variant());
  const std::string name = Name("th.PTF") + "\\!T";
  {
    PtfTable t(&engine_);
    ASSERT_EQ(Create(t, *decl, name), 0);
    EXPECT_EQ(CloseTable(&t), 0);
  }
  // A THREAD table of this thread and one of another thread: each thread
  // has its own PtfFile for the same name; the process list stays empty.
  auto thread_decl = MakeDeclaration(Variant());
  fileaccess::FileDescriptor* fd = thread_decl->Descriptor(name);
  // The THREAD attribute sends the table to its thread's list of open files instead of the process
  // list.
  fd->attributes |= fileaccess::kTableThread;
  PtfTable mine(&engine_);
  ASSERT_EQ(AttachTable(&mine, fd), 0);
  ASSERT_EQ(OpenLikeFrame(&mine, 0x40), 0);
  EXPECT_EQ(ThreadOpenFiles().size(), 1u);
  const PtfFile* other_file = nullptr;
  size_t other_list = 0;
  // The other thread opens the same name. It gets a PtfFile of its own and a list of its own with
  // one entry.
  std::thread other([&] {
    auto decl_there = MakeDeclaration(Variant());
    fileaccess::FileDescriptor* there = decl_there->Descriptor(name);
    there->attributes |= fileaccess::kTableThread;
    PtfTable t(&engine_);
    // If the attach or open fails, other_file stays null, which the EXPECT_NE below reports.
    if (AttachTable(&t, there) != 0 || OpenLikeFrame(&t, 0x40) != 0) return;
    other_file = t.file;
    other_list = ThreadOpenFiles().size();
    CloseTable(&t);
  });
  // Join before reading other_file and other_list, which the thread wrote.
  other.join();
  EXPECT_NE(other_file, nullptr);
  // Compared as a pointer value only; the other table was already closed inside the thread.
  EXPECT_NE(other_file, mine.file);
  EXPECT_EQ(other_list, 1u);
  EXPECT_EQ(engine_.process_files().size(), 0u);
  EXPECT_EQ(CloseTable(&mine), 0);
  EXPECT_EQ(ThreadOpenFiles().size(), 0u);
}

// --- Create, remove, character sets
// ---------------------------------------------------

TEST_F(OpenTest, CreateReplacesRemoveDeletes) {
  auto decl = MakeDeclaration(Variant());
  const std::string file_name = Name("r.PTF");
  StoredNumber first{};
  StoredNumber row{};
  {
    PtfTable t(&engine_);
    ASSERT_EQ(Create(t, *decl, file_name + "\\!A"), 0);
    first = t.table_number;
    Change(t, [&](PtfFile& file) {
      row = IssueNumber(file);
      InsertRecord(file, MakeRecord(MakeDataProbe(first, row)->key(),
                                    std::vector<uint8_t>(18)));
    });
    EXPECT_EQ(CloseTable(&t), 0);
    // A second table in the file keeps the file alive when A is removed later.
    PtfTable b(&engine_);
    ASSERT_EQ(Create(b, *decl, file_name + "\\!B"), 0);
    EXPECT_EQ(CloseTable(&b), 0);
  }
  {  // CREATE again: a new number, the old table's records gone.
    PtfTable t(&engine_);
    // Creating A again removes its old records. The old number finds neither the inserted row nor
    // any first row.
    ASSERT_EQ(Create(t, *decl, file_name + "\\!A"), 0);
    EXPECT_NE(t.table_number, first);
    EXPECT_EQ(RowByNumber(*t.file, first, row), nullptr);
    EXPECT_EQ(FirstRow(*t.file, first), nullptr);
    EXPECT_EQ(CloseTable(&t), 0);
  }
  {  // A REMOVE refused by the compare leaves the table alone.
    Variant other;
    // A memo size differing from the stored 100 makes the compare refuse the open.
    other.memo_size = 7;
    auto wrong = MakeDeclaration(other);
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, wrong->Descriptor(file_name + "\\!A")), 0);
    // The replacing open deletes the name record only after the compare accepts the table, so the
    // refused REMOVE leaves A openable.
    EXPECT_EQ(RemoveTable(&t), 47);
    EXPECT_FALSE(t.is_open());
    PtfTable check(&engine_);
    EXPECT_EQ(Open(check, *decl, file_name + "\\!A"), 0);
    EXPECT_EQ(CloseTable(&check), 0);
  }
  {  // REMOVE of A keeps B and the file.
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, decl->Descriptor(file_name + "\\!A")), 0);
    // B remains in the file, so NextTableName finds a name and the file is kept.
    ASSERT_EQ(RemoveTable(&t), 0);
    EXPECT_FALSE(t.is_open());
    PtfTable gone(&engine_);
    EXPECT_EQ(Open(gone, *decl, file_name + "\\!A"), 2);
    PtfTable kept(&engine_);
    EXPECT_EQ(Open(kept, *decl, file_name + "\\!B"), 0);
    EXPECT_EQ(ListTableNames(*kept.file), std::vector<std::string>{"B"});
    EXPECT_EQ(CloseTable(&kept), 0);
    EXPECT_TRUE(std::filesystem::exists(file_name));
  }
  {  // REMOVE of the last table deletes the file.
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, decl->Descriptor(file_name + "\\!B")), 0);
    // B was the last table, so after the close the physical file is deleted.
    ASSERT_EQ(RemoveTable(&t), 0);
    EXPECT_FALSE(std::filesystem::exists(file_name));
  }
}

TEST_F(OpenTest, CharacterSetRecord) {
  auto decl = MakeDeclaration(Variant());
  const std::string name = Name("cs") + "\\!T";
  // The engine's weight for 'x' is changed before the create, so the stored tables differ from the
  // defaults of the fresh engine below.
  engine_.current_charset.bytes[CharsetTables::kWeightsOffset + 'x'] = 0x90;
  {
    PtfTable t(&engine_);
    ASSERT_EQ(AttachTable(&t, decl->Descriptor(name)), 0);
    // The OEM attribute is set after attach and before create, so InsertCharsetRecord stores the
    // OEM flag.
    t.attributes |= TableAttr::kOem;
    ASSERT_EQ(CreateLikeFrame(&t), 0);
    EXPECT_EQ(CloseTable(&t), 0);
  }
  // Another engine, with the default tables, opens the table on the stored
  // ones, and OEM as stored whatever the declaration says.
  PtfEngine fresh(&fs_);
  {
    PtfTable t(&fresh);
    ASSERT_EQ(Open(t, *decl, name), 0);
    // The stored record's weight for 'x' is used, not the fresh engine's.
    EXPECT_EQ(t.Charset().Weight('x'), 0x90);
    // OEM comes from the stored flag, although this declaration never set it.
    EXPECT_TRUE(t.is_oem());
    Change(t, [&](PtfFile& file) {
      DeleteRecord(file, FindExact(file, *MakeCharsetProbe(t.table_number)));
    });
    EXPECT_EQ(CloseTable(&t), 0);
  }
  // Without the record the table is on the engine's current tables.
  PtfTable t(&fresh);
  ASSERT_EQ(Open(t, *decl, name), 0);
  // With no charset record, ReadCharsetRecord returns early. The table then uses the engine's own
  // current_charset object, the same address.
  EXPECT_EQ(&t.Charset(), &fresh.current_charset);
  // Nothing sets OEM without the record, and the declaration does not.
  EXPECT_FALSE(t.is_oem());
  EXPECT_EQ(CloseTable(&t), 0);
}

}  // namespace
}  // namespace ptf
