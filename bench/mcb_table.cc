/*
 * Builds deterministic MCB benchmark rows and memo texts from a row index, and runs PTF record
 * operations on them through PtfBench. PtfBench attaches one or two tables to a shared engine,
 * creating or opening each. Run calls an operation and then AfterOperation, as the driver frame
 * would. FillRow and SetMemos fill the first table's record and memo buffers, which the operation
 * passed to Run then reads. Failures end the process through Die instead of being returned.
 */
#include "bench/mcb_table.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "fileaccess/text.h"
#include "platform/file.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_open.h"
#include "repair/mcb_layouts.h"

namespace bench {

using fileaccess::DriverOp;
using fileaccess::FieldType;

// _exit skips stdio's exit flushing, so stderr is flushed by hand first.
void Die(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
  std::fflush(stderr);
  _exit(1);
}

// --- Rows --------------------------------------------------------------------

// A memo text of about `size` bytes for row `row`, version `version`.
std::string MemoText(uint32_t row, uint32_t memo, uint32_t version,
                     size_t size) {
  static const char* const kWords[] = {
      "cut",  "length", "width", "+",   "(",     ")",  "QTY",  "*",
      "0.5",  "panel",  "edge",  "MAX", "ROUND", "IF", "THEN", "ELSE",
      "rail", "stile",  "glass", "oak", "maple", "-",  "2",    "14"};
  // The seed mixes row, memo and version, so the same three arguments always give the same text
  // and each version of a memo gives another.
  uint64_t state = (row * 131ull + memo * 7ull + version * 1000003ull) *
                       0x9E3779B97F4A7C15ull +
                   1;
  // One 64-bit xorshift step (shifts 13, 7, 17) per call.
  auto random = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string text;
  text.reserve(size + 8);
  // Words are appended until the text reaches `size`, then it is cut by a random amount below
  // size/8. For 200 the length ends between 176 and 200; for 1500, between 1314 and 1500.
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
  }
  text.resize(size - random() % (size / 8));
  return text;
}

// Memo 0 gets 1500 bytes and every other memo 200.
size_t MemoSize(size_t memo) { return memo == 0 ? 1500 : 200; }

// Each value is a simple function of the index, so rows can be rebuilt or checked without storage.
// Row 125 gives recno 126, assembly 3, rank 26 and likeroot 1; row 1 gives itemname "ITEM 7919".
RowValues ValuesOf(uint32_t row) {
  RowValues v;
  v.recno = static_cast<int32_t>(row + 1);
  v.assembly = static_cast<int32_t>(row / 50 + 1);
  v.process = static_cast<int32_t>(row % 7 + 1);
  v.likeroot = static_cast<int32_t>(row / 200 + 1);
  v.rank = static_cast<int32_t>(row % 50 + 1);
  v.material = static_cast<int32_t>(row % 300 + 1);
  v.partgroup = static_cast<int32_t>(row % 40 + 1);
  v.location = static_cast<int32_t>(row % 12 + 1);
  v.basedon = static_cast<int32_t>(row / 3 + 1);
  v.resource = static_cast<int32_t>(row % 90 + 1);
  v.resgroup = static_cast<int32_t>(row % 9 + 1);
  v.rectype = row % 3 == 0 ? "P" : "M";
  v.itemname = "ITEM " + std::to_string(row * 7919 % 100000);
  v.quantity = std::to_string(row % 17 + 1);
  v.length = std::to_string(row % 2400) + ".5";
  v.width = std::to_string(row % 1200);
  return v;
}

// --- The engine's tables
// -------------------------------------------------------

namespace {

// A driver callback for the declarations that returns 0 for every operation, since the harness
// calls the engine directly.
fileaccess::DriverValue NoDriver(fileaccess::DriverOp,
                                 fileaccess::FileDescriptor*,
                                 fileaccess::OperationArgs) {
  return 0;
}

}  // namespace

PtfBench::PtfBench(const std::string& file, const std::string& lookup_file,
                   bool create)
    : engine_(platform::DefaultFileSystem()), tables_(Declarations()) {
  // The name variables are set before any attach. The lookup table's name is set even when
  // lookup_file is empty.
  fileaccess::StoreFixed(file + "\\!MCB", repair::McbName.data(),
                         repair::McbName.size());
  fileaccess::StoreFixed(lookup_file + "\\!MCB", repair::Mcb21P4P0Name.data(),
                         repair::Mcb21P4P0Name.size());
  // With no lookup file, tables_ptf_[1] stays null, and the destructor skips it.
  const size_t count = lookup_file.empty() ? 1 : 2;
  for (size_t i = 0; i < count; ++i) {
    tables_ptf_[i] = std::make_unique<ptf::PtfTable>(&engine_);
    if (ptf::AttachTable(tables_ptf_[i].get(), tables_.Table(i)) != 0) {
      Die("attach");
    }
    // Only the first table can be created, so a lookup table's file must already exist.
    if (i == 0 && create) {
      Check(ptf::CreateTable(tables_ptf_[0].get()), "create");
    } else {
      Check(ptf::OpenTable(tables_ptf_[i].get(), 0x42), "open");
    }
    // Ends the access begun by create or open, so each operation starts from a written-back state.
    Check(ptf::EndTableAccess(*tables_ptf_[i]), "write back");
  }
  // recno_key_ stays 0 if no key has the RECNO label.
  for (size_t k = 0; k < table().keys.size(); ++k) {
    if (table().keys[k].label == repair::kMcbRecnoKey) recno_key_ = k;
  }
}

PtfBench::~PtfBench() {
  for (auto& t : tables_ptf_) {
    if (t) ptf::CloseTable(t.get());
  }
}

// AfterOperation runs even when `op` fails; the operation's nonzero result wins over the
// housekeeping's.
int PtfBench::Run(size_t i, DriverOp code, const std::function<int()>& op,
                  bool streaming) {
  try {
    const int result = op();
    const int written = ptf::AfterOperation(table(i), code, streaming);
    return result != 0 ? result : written;
  } catch (const ptf::PtfFail& failure) {
    Die(std::string("PtfFail ") + std::to_string(failure.code()));
  }
}

// Copies 4 bytes in host order at the field's offset, whatever the field's declared size.
void PtfBench::SetField(size_t i, const char* label, int32_t value) {
  const ptf::PtfField& f = Field(i, label);
  std::memcpy(table(i).record_buffer + f.offset, &value, 4);
}

// Pads with spaces to the field size and cuts longer values to it.
void PtfBench::SetField(size_t i, const char* label, const std::string& value) {
  const ptf::PtfField& f = Field(i, label);
  std::string padded = value;
  padded.resize(f.size, ' ');
  std::memcpy(table(i).record_buffer + f.offset, padded.data(), f.size);
}

// Reads at the fixed kRecnoOffset rather than looking the field up by label.
int32_t PtfBench::Recno(size_t i) {
  int32_t v;
  std::memcpy(&v, table(i).record_buffer + repair::kRecnoOffset, 4);
  return v;
}

// Zeroing first and then blanking string fields leaves unset numbers at 0 and unset strings as
// spaces.
void PtfBench::FillRow(uint32_t row) {
  std::memset(table().record_buffer, 0, table().record_length);
  for (const ptf::PtfField& f : table().fields) {
    if (f.type == FieldType::kString) {
      std::memset(table().record_buffer + f.offset, ' ', f.size);
    }
  }
  const RowValues v = ValuesOf(row);
  SetField(0, "MCB:RECNO", v.recno);
  SetField(0, "MCB:ASSEMBLY", v.assembly);
  SetField(0, "MCB:PROCESS", v.process);
  SetField(0, "MCB:LIKEROOT", v.likeroot);
  SetField(0, "MCB:RANK", v.rank);
  SetField(0, "MCB:MATERIAL", v.material);
  SetField(0, "MCB:PARTGROUP", v.partgroup);
  SetField(0, "MCB:LOCATION", v.location);
  SetField(0, "MCB:BASEDON", v.basedon);
  SetField(0, "MCB:RESOURCE", v.resource);
  SetField(0, "MCB:RESGROUP", v.resgroup);
  SetField(0, "MCB:RECTYPE", v.rectype);
  SetField(0, "MCB:ITEMNAME", v.itemname);
  SetField(0, "MCB:QUANTITY", v.quantity);
  SetField(0, "MCB:LENGTH", v.length);
  SetField(0, "MCB:WIDTH", v.width);
}

// Texts longer than the memo buffer are cut; shorter ones are padded with spaces.
void PtfBench::SetMemos(uint32_t row, uint32_t version) {
  for (size_t m = 0; m < table().memos.size(); ++m) {
    ptf::PtfMemo& memo = table().memos[m];
    const std::string text = MemoText(row, m, version, MemoSize(m));
    std::memset(memo.value, ' ', memo.size);
    std::memcpy(memo.value, text.data(),
                std::min<size_t>(text.size(), memo.size));
  }
}

void PtfBench::Check(int rc, const char* what) {
  if (rc != 0) Die(std::string(what) + " failed with " + std::to_string(rc));
}

std::vector<fileaccess::TableDeclaration> PtfBench::Declarations() {
  // The second table has the current layout under the old table's name
  // variable.
  std::vector<fileaccess::TableDeclaration> both =
      repair::McbDeclarations(&NoDriver);
  // The copy keeps the MCB layout but restores the second table's own name.
  const fileaccess::TextRef lookup_name = both[repair::kMcb21P4P0Table].name;
  both[repair::kMcb21P4P0Table] = both[repair::kMcbTable];
  both[repair::kMcb21P4P0Table].name = lookup_name;
  return both;
}

// Linear search by label; an unknown label ends the process.
const ptf::PtfField& PtfBench::Field(size_t i, const char* label) {
  for (const ptf::PtfField& f : table(i).fields) {
    if (f.label == label) return f;
  }
  Die(std::string("no field ") + label);
}

// Each row is added in streaming mode, and the final Flush writes what streaming left pending.
void BuildPtf(const std::string& file, uint32_t rows) {
  PtfBench b(file, "", /*create=*/true);
  for (uint32_t row = 0; row < rows; ++row) {
    b.FillRow(row);
    b.SetMemos(row, 0);
    PtfBench::Check(
        b.Run(
            0, DriverOp::kADD, [&] { return ptf::Add(b.table()); }, true),
        "ADD");
  }
  PtfBench::Check(ptf::Flush(b.table()), "FLUSH");
}

}  // namespace bench
