// A table of the current MCB layout (39 keys, 8 memos) in a PTF file, as
// the benchmark programs make and use it: the values of its rows, the texts
// of their memos, and a harness that runs the engine's record operations on
// it directly (without the driver frame), followed by the housekeeping the
// frame does after each operation.
//
//   BuildPtf(file, 100000);                 // the rows, one ADD each
//   PtfBench b(file, "", /*create=*/false);   // the engine's table of `file`
//   b.Run(0, DriverOp::kNEXT, [&] { return ptf::Next(b.table()); });
#ifndef BENCH_MCB_TABLE_H_
#define BENCH_MCB_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/driver_interface.h"
#include "fileaccess/table_template.h"
#include "ptf/table/ptf_table.h"

namespace bench {

// Prints "PROGRAM: text" to stderr and ends the process with status 1.
[[noreturn]] void Die(const std::string& text);

// --- Rows --------------------------------------------------------------------

// A memo text of about `size` bytes for row `row`, version `version`.
std::string MemoText(uint32_t row, uint32_t memo, uint32_t version,
                     size_t size);

// The size of memo `memo`'s text: NOTES (the first) about 1.5 KB, the others
// about 200 bytes.
size_t MemoSize(size_t memo);

// The field values of row `row` for the columns that carry values (most
// keys get entries; the other fields stay blank).
struct RowValues {
  int32_t recno, assembly, process, likeroot, rank, material, partgroup,
      location, basedon, resource, resgroup;
  std::string rectype, itemname, quantity, length, width;
};

RowValues ValuesOf(uint32_t row);

// --- The engine's tables
// -------------------------------------------------------

// Tables of the MCB layout in one PTF file, run like the driver frame.
class PtfBench {
 public:
  // The MCB table of `file` and, unless `lookup_file` is empty, a second
  // one in `lookup_file` for lookups (the repair run's old file).
  PtfBench(const std::string& file, const std::string& lookup_file,
           bool create);
  ~PtfBench();
  PtfBench(const PtfBench&) = delete;
  PtfBench& operator=(const PtfBench&) = delete;

  ptf::PtfTable& table(size_t i = 0) { return *tables_ptf_[i]; }
  ptf::PtfKey& RecnoKey(size_t i = 0) { return table(i).keys[recno_key_]; }

  // Runs `op` and the housekeeping after it, like the frame.
  int Run(size_t i, fileaccess::DriverOp code, const std::function<int()>& op,
          bool streaming = false);

  void SetField(size_t i, const char* label, int32_t value);
  void SetField(size_t i, const char* label, const std::string& value);
  int32_t Recno(size_t i = 0);

  // The record buffer of the first table: blank, then the values of `row`.
  void FillRow(uint32_t row);
  // The memo buffers of the first table: the texts of `row`, `version`.
  void SetMemos(uint32_t row, uint32_t version);

  static void Check(int rc, const char* what);

 private:
  static std::vector<fileaccess::TableDeclaration> Declarations();
  const ptf::PtfField& Field(size_t i, const char* label);

  ptf::PtfEngine engine_;
  fileaccess::TableTemplate tables_;
  std::unique_ptr<ptf::PtfTable> tables_ptf_[2];
  size_t recno_key_ = 0;
};

// Makes `file` with one MCB table of `rows` rows (values of ValuesOf, memos
// of MemoText version 0), added in stream mode and flushed at the end.
void BuildPtf(const std::string& file, uint32_t rows);

}  // namespace bench

#endif  // BENCH_MCB_TABLE_H_
