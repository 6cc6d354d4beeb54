/*
 * Checks the two MCB declarations against expected numbers: decoded field offsets, types and
 * sizes, key and memo counts and attributes, key components that lead back to the right fields,
 * cleared record buffers, the declaration text with the shared name, and the order in which
 * teardown destroys the tables. A recording driver appends each DESTROY it receives to a list
 * guarded by a mutex, and the fixture runs the thread teardown around each test so that records
 * left by one test are cleared before the next. A death test checks the same destroy order at
 * process exit through a driver that prints to stderr.
 */
#include "repair/mcb_layouts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/declaration_text.h"
#include "fileaccess/dispatch.h"
#include "fileaccess/record_layout.h"

namespace repair {
namespace {

using fileaccess::DecodeRecordLayout;
using fileaccess::DriverOp;
using fileaccess::DriverValue;
using fileaccess::FieldDescriptor;
using fileaccess::FileDescriptor;
using fileaccess::LayoutHeader;
using fileaccess::OperationArgs;
using fileaccess::TableDeclaration;
using fileaccess::TakeText;

// The driver may be called from a thread the test starts, so every access to the list takes this
// mutex.
std::mutex mu;
std::vector<std::string> destroyed;  // "<first key label>/<word>"

// Records only DESTROY calls and returns 0 for every operation. The first key's label names the
// table, so "MCB:RECNOKEY/1" marks the current layout being destroyed.
DriverValue RecordingDriver(DriverOp op, FileDescriptor* table,
                            OperationArgs args) {
  if (op == DriverOp::kDESTROY) {
    std::lock_guard<std::mutex> lock(mu);
    destroyed.push_back(TakeText(table->keys[0]->label) + "/" +
                        std::to_string(args.Int(0)));
  }
  return 0;
}

// A failed decode fails the test through EXPECT but still returns whatever fields were filled, so
// callers check the count before indexing.
std::vector<FieldDescriptor> Decode(const std::vector<uint8_t>& layout,
                                    LayoutHeader* header) {
  std::vector<FieldDescriptor> fields;
  EXPECT_TRUE(DecodeRecordLayout(layout, &fields, header).ok());
  return fields;
}

// Field offsets as the two layouts lay them out.
const uint32_t kMcbOffsets[] = {
    0,   4,   16,  17,  21,  25,  29,  33,  37,  41,  45,  46,  47,  48,
    112, 116, 120, 124, 128, 140, 152, 164, 176, 184, 196, 208, 209, 210,
    222, 223, 224, 228, 232, 240, 248, 252, 256, 268, 280, 292, 294, 306,
    318, 330, 342, 343, 344, 345, 346, 347, 348, 349, 350, 351, 352, 356,
    360, 364, 368, 372, 376, 380, 384, 388, 392, 396};
// Each offset is the previous offset plus that field's size: in the old layout ITEMNAME starts at
// 32 with 64 bytes, so LOCATION starts at 96; the nine QUAL fields are STRING(16), 16 apart, from
// 329 to 457.
const uint32_t kMcb21P4P0Offsets[] = {
    0,   4,   16,  17,  21,  25,  29,  30,  31,  32,  96,  100, 104, 108,
    120, 132, 144, 156, 164, 176, 188, 189, 190, 202, 203, 204, 208, 212,
    220, 228, 232, 236, 248, 260, 272, 274, 286, 298, 310, 322, 323, 324,
    325, 326, 327, 328, 329, 345, 361, 377, 393, 409, 425, 441, 457};

// Decodes each layout and compares it field by field with the expected offsets, counts and record
// lengths.
TEST(McbLayoutsTest, LayoutsDecodeToTheDeclaredFields) {
  struct Case {
    std::vector<uint8_t> layout;
    const uint32_t* offsets;
    size_t count;
    uint32_t record_length;
    const char* prefix;
    const char* last_label;
  };
  // 66 and 55 are the numbers of field rows in the two layouts, and the offset arrays hold that
  // many entries.
  const Case cases[] = {
      {McbRecordLayout(), kMcbOffsets, 66, kMcbRecordLength,
       "MCB:", "MCB:QUALNOTES"},
      {Mcb21P4P0RecordLayout(), kMcb21P4P0Offsets, 55, kMcb21P4P0RecordLength,
       "MCB21P4P0:", "MCB21P4P0:QUALOPCOUNT"},
  };
  for (const Case& c : cases) {
    LayoutHeader header;
    const std::vector<FieldDescriptor> f = Decode(c.layout, &header);
    ASSERT_EQ(f.size(), c.count);
    EXPECT_EQ(header.record_size, c.record_length);
    EXPECT_EQ(header.length, c.layout.size());
    for (size_t i = 0; i < f.size(); ++i) {
      SCOPED_TRACE(f[i].label);
      EXPECT_EQ(f[i].offset, c.offsets[i]);
      // rfind(prefix, 0) returns 0 only when the label begins with the prefix, so every field must
      // carry its own layout's prefix.
      EXPECT_EQ(f[i].label.rfind(c.prefix, 0), 0u);
      EXPECT_TRUE(f[i].external_name.empty());
      EXPECT_TRUE(f[i].picture.empty());
      EXPECT_TRUE(f[i].dimensions.empty());
      EXPECT_EQ(f[i].adjustment, 0);
    }
    EXPECT_EQ(f.back().label, c.last_label);
    // The last field must end exactly at the record length: 396 + 4 = 400 for MCB and 457 + 16 =
    // 473 for the old layout.
    EXPECT_EQ(f.back().offset + f.back().size, c.record_length);
    // Every entry carries the label flag alone: type, 0x02, [size], label.
    EXPECT_EQ(c.layout[fileaccess::kLayoutHeaderSize + 1],
              fileaccess::kEntryLabel);
  }
  // Spot checks by index: 0 is RECNO, 13 ITEMNAME, 22 CYCLESEXTRA and 39 DWELLTIME in MCB.
  LayoutHeader header;
  const auto mcb = Decode(McbRecordLayout(), &header);
  EXPECT_EQ(mcb[0].type, fileaccess::FieldType::kLong);
  EXPECT_EQ(mcb[13].label, "MCB:ITEMNAME");
  EXPECT_EQ(mcb[13].type, fileaccess::FieldType::kString);
  EXPECT_EQ(mcb[13].size, 64u);
  EXPECT_EQ(mcb[22].type, fileaccess::FieldType::kReal);
  EXPECT_EQ(mcb[39].type, fileaccess::FieldType::kShort);
  const auto old = Decode(Mcb21P4P0RecordLayout(), &header);
  // In the old layout the QUAL fields are STRING(16), while in MCB they are LONG.
  EXPECT_EQ(old[46].type, fileaccess::FieldType::kString);  // QUALPRUNE
  EXPECT_EQ(old[46].size, 16u);
}

// Key components are 1-based, so position c names fields[c - 1]; the check that c is above 0
// guards that index.
std::vector<std::string> ComponentLabels(const TableDeclaration& table,
                                         size_t key) {
  LayoutHeader header;
  const auto fields = Decode(table.record_layout, &header);
  std::vector<std::string> labels;
  for (int32_t c : table.keys[key].components) {
    EXPECT_GT(c, 0);
    labels.push_back(fields[static_cast<size_t>(c - 1)].label);
  }
  return labels;
}

// Builds both declarations with the recording driver and checks counts, attributes, names, record
// lengths, key components and memos.
TEST(McbLayoutsTest, DeclarationsCarryKeysMemosAndAttributes) {
  const auto decls = McbDeclarations(&RecordingDriver);
  ASSERT_EQ(decls.size(), 2u);
  const TableDeclaration& mcb = decls[kMcbTable];
  const TableDeclaration& old = decls[kMcb21P4P0Table];

  // 39 and 24 are the row counts of kMcbKeys and kMcb21P4P0Keys.
  EXPECT_EQ(mcb.keys.size(), 39u);
  EXPECT_EQ(old.keys.size(), 24u);
  EXPECT_EQ(mcb.memos.size(), 8u);
  EXPECT_EQ(old.memos.size(), 7u);
  for (const TableDeclaration* t : {&mcb, &old}) {
    EXPECT_EQ(t->driver_entry, &RecordingDriver);
    EXPECT_EQ(t->attributes, 0x14);
    EXPECT_EQ(t->name.length, 256);
    EXPECT_FALSE(fileaccess::HasText(t->driver_string));
    EXPECT_FALSE(fileaccess::HasText(t->owner));
    for (const auto& key : t->keys) {
      // These are the only three combinations the key rows use: kDup with kOpt, kOpt with kNocase,
      // and all three together.
      EXPECT_TRUE(key.attributes == 0x0003 || key.attributes == 0x0006 ||
                  key.attributes == 0x0007)
          << key.label;
      EXPECT_TRUE(key.name.empty());
    }
    for (const auto& memo : t->memos) EXPECT_EQ(memo.attributes, 0x01);
  }
  EXPECT_EQ(mcb.name.address, McbName.data());
  EXPECT_EQ(old.name.address, Mcb21P4P0Name.data());
  EXPECT_EQ(mcb.record_length, 400u);
  EXPECT_EQ(old.record_length, 473u);

  // The record number keys: unique, on RECNO alone.
  EXPECT_EQ(mcb.keys[0].label, kMcbRecnoKey);
  // The record number key has no kDup bit, so it alone is unique.
  EXPECT_EQ(mcb.keys[0].attributes, 0x0006u);
  EXPECT_EQ(mcb.keys[0].components, std::vector<int32_t>{1});
  EXPECT_EQ(old.keys[0].label, kMcb21P4P0RecnoKey);
  EXPECT_EQ(old.keys[0].components, std::vector<int32_t>{1});

  // Key 3 keeps its declared component order, not the field order.
  EXPECT_EQ(
      ComponentLabels(mcb, 2),
      (std::vector<std::string>{"MCB:RECTYPE", "MCB:MATERIAL", "MCB:PARTGROUP",
                                "MCB:RESOURCE", "MCB:RESGROUP"}));
  // Positions follow the declared component order, 12, 18, 17, 36, 35, not ascending field order:
  // PARTGROUP, at 17, comes after MATERIAL, at 18.
  EXPECT_EQ(mcb.keys[2].components, (std::vector<int32_t>{12, 18, 17, 36, 35}));
  EXPECT_EQ(
      ComponentLabels(old, 2),
      (std::vector<std::string>{"MCB21P4P0:RECTYPE", "MCB21P4P0:MATERIAL",
                                "MCB21P4P0:PARTGROUP", "MCB21P4P0:RESOURCE",
                                "MCB21P4P0:RESGROUP"}));
  EXPECT_EQ(ComponentLabels(mcb, 1),
            (std::vector<std::string>{"MCB:ASSEMBLY", "MCB:PROCESS",
                                      "MCB:LIKEROOT", "MCB:RANK"}));
  EXPECT_EQ(mcb.keys[38].label, "MCB:QUALNOTESRIKEY");
  EXPECT_EQ(ComponentLabels(mcb, 38),
            std::vector<std::string>{"MCB:QUALNOTES"});
  EXPECT_EQ(old.keys[23].label, "MCB21P4P0:USEHEIGHTPERSPECRIKEY");

  // Memo 3 differs: the new layout inserted EXPRRESOURCE.
  EXPECT_EQ(mcb.memos[2].label, "MCB:EXPRRESOURCE");
  // The old layout has no EXPRRESOURCE, so its third memo is EXPRMATERIAL.
  EXPECT_EQ(old.memos[2].label, "MCB21P4P0:EXPRMATERIAL");
  EXPECT_EQ(mcb.memos[0].size, 8192u);
  EXPECT_EQ(old.memos[0].size, 8192u);
  EXPECT_EQ(mcb.memos[7].size, 1024u);
}

// Runs the thread teardown before clearing the list, so that destroys of tables left by earlier
// tests land before the clear and not in this test's records.
class McbTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileaccess::RunThreadTeardown();
    std::lock_guard<std::mutex> lock(mu);
    destroyed.clear();
  }
  void TearDown() override { fileaccess::RunThreadTeardown(); }
};

// Every pair that kCopiedMemos lists must exist in both tables with equal sizes, so a memo copied
// from the old record fits the new one.
TEST_F(McbTablesTest, CopiedMemosPairUpWithEqualSizes) {
  McbTables tables(&RecordingDriver);
  FileDescriptor* mcb = tables.Mcb();
  FileDescriptor* old = tables.Mcb21P4P0();
  for (const MemoCopy& pair : kCopiedMemos) {
    const auto* to = fileaccess::FindMemo(*mcb, pair.mcb);
    const auto* from = fileaccess::FindMemo(*old, pair.mcb21p4p0);
    ASSERT_NE(to, nullptr) << pair.mcb;
    ASSERT_NE(from, nullptr) << pair.mcb21p4p0;
    EXPECT_EQ(to->size, from->size);
  }
  EXPECT_NE(fileaccess::FindKey(*mcb, kMcbRecnoKey), nullptr);
  EXPECT_NE(fileaccess::FindKey(*old, kMcb21P4P0RecnoKey), nullptr);
}

// A new record buffer starts cleared: STRING bytes are blanks and LONG bytes are zero, as the
// checks at offsets 48, 396 and 457 show.
TEST_F(McbTablesTest, RecordBuffersStartClearedAndExposeRecno) {
  McbTables tables(&RecordingDriver);
  FileDescriptor* mcb = tables.Mcb();
  FileDescriptor* old = tables.Mcb21P4P0();
  EXPECT_EQ(mcb->record_length, 400u);
  EXPECT_EQ(old->record_length, 473u);
  EXPECT_EQ(Recno(*mcb), 0);
  fileaccess::RecordBuffer buffer(*mcb);
  EXPECT_EQ(buffer.GetString(48, 64), "");  // ITEMNAME, blank-filled
  EXPECT_EQ(mcb->record_buffer[48], ' ');
  EXPECT_EQ(mcb->record_buffer[396], 0);    // QUALNOTES, a LONG
  EXPECT_EQ(old->record_buffer[457], ' ');  // QUALOPCOUNT, a STRING(16)

  SetRecno(mcb, 4711);
  SetRecno(old, Recno(*mcb));
  EXPECT_EQ(Recno(*old), 4711);
  // Expects the LONG stored with its low byte first: 4711 is 0x1267, so byte 0 holds 0x67.
  EXPECT_EQ(old->record_buffer[0], 4711 & 0xFF);
}

// Stores a name in the shared array, reads the declaration text, then stores again before any
// assertion, so a failing check cannot return early and leave the name set for other tests.
TEST_F(McbTablesTest, DeclarationTextShowsTheSharedName) {
  McbTables tables(&RecordingDriver);
  fileaccess::StoreFixed("NEW.PTF\\!MCB", McbName.data(), kMcbNameSize);
  const auto text = fileaccess::DeclarationText(*tables.Mcb(), kMcbDriverName);
  fileaccess::StoreFixed("", McbName.data(), kMcbNameSize);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, text->find('\n')),
            "FILE,DRIVER('PTF'),NAME('NEW.PTF\\!MCB'),CREATE,THREAD");
  EXPECT_NE(text->find("\nMCB:RECNOKEY KEY(+MCB:RECNO),OPT,NOCASE\n"),
            std::string::npos);
  EXPECT_NE(text->find("\nMCB:NOTES MEMO(8192)\n"), std::string::npos);
  EXPECT_NE(text->find("\nRECORD\nMCB:RECNO LONG\nMCB:WRITEDOPE STRING(12)\n"),
            std::string::npos);
}

// Opens both tables on another thread; when that thread ends, teardown destroys its copies in
// reverse template order, the old layout first.
TEST_F(McbTablesTest, ThreadEndDestroysOldLayoutThenCurrent) {
  McbTables tables(&RecordingDriver);
  std::thread([&] {
    fileaccess::Open(tables.Mcb(), 0x22);
    fileaccess::Open(tables.Mcb21P4P0(), 0x22);
  }).join();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"MCB21P4P0:RECNOKEY/1",
                                                 "MCB:RECNOKEY/1"}));
}

// Prints each DESTROY instead of recording it, because a death test runs in a child process and
// only its stderr reaches the parent's match.
DriverValue PrintingDriver(DriverOp op, FileDescriptor* table,
                           OperationArgs args) {
  if (op == DriverOp::kDESTROY) {
    fprintf(stderr, "destroy %s/%d\n", TakeText(table->keys[0]->label).c_str(),
            args.Int(0));
  }
  return 0;
}

// Mirrors main, where the tables are a function-local static. std::exit runs the main thread's
// teardown while the static is still alive, and the expected stderr fixes the destroy order: old
// layout first, then MCB.
TEST(McbTablesDeathTest, MainThreadTeardownRunsAtExit) {
  EXPECT_EXIT(
      {
        static McbTables tables(&PrintingDriver);
        fileaccess::Open(tables.Mcb(), 0x22);
        fileaccess::Open(tables.Mcb21P4P0(), 0x22);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "destroy MCB21P4P0:RECNOKEY/1\ndestroy MCB:RECNOKEY/1\n");
}

}  // namespace
}  // namespace repair
