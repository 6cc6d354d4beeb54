// The integrity check of a PTF file behind ptf-check: reads the whole file
// without changing it and lists every inconsistency found.
//
// The check works on two levels:
//  - the container, read straight from the file: the header and its region
//    table, a pending commit log (committed, incomplete, or belonging to a
//    multi-file transaction that never completed), every page reached from
//    the root (its slot, its image, its level, its size estimate, the key
//    order across pages, the index records against their children), and
//    the slots of the region table that the tree does not reach;
//  - the records, in key order as the tree walk meets them: the table
//    directory, each table's definition (loaded by the engine, as an open
//    of the table loads it), the rows against the index status counts,
//    every index entry against the row it points at (the key value encoded
//    by the engine's key coder) and every row against its entries, and the
//    memo and BLOB chunks of each row (complete, in sequence, full but for
//    the last).
// The engine is used for what it alone knows (the stored definitions and
// the key encoding); it opens the file read only, deny none. A committed
// pending log is read through, as every reader of the engine does: the
// check sees the state a reader sees, and reports the log.
//
// Damaged bytes never make the check crash, hang or read outside what it
// read: every length is tested before use, the tree walk visits a page at
// most once and only downward in level, and a PtfFail of the engine ends
// only the part of the check that raised it.
#ifndef TOOLS_FILE_CHECK_H_
#define TOOLS_FILE_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ptf/table/ptf_table.h"

namespace ptf::tools {

// What the check found of a pending commit log.
enum class PendingLog {
  kNone,        // no log pending
  kCommitted,   // complete: readers read through it, a writer replays it
  kIncomplete,  // cut short or damaged: a writer abandons it
  // It belongs to a multi-file transaction that never completed: a writer
  // abandons it.
  kUnfinishedTransaction,
};

// The name of a PendingLog state as the reports show it.
const char* PendingLogName(PendingLog log);

// One inconsistency. `where` names the part of the file: "header", "commit
// log", "page 12", "table MCB", "table MCB, record 4711", ...
struct CheckProblem {
  std::string where;
  std::string text;
};

struct CheckReport {
  std::string file;  // the completed file name
  PendingLog pending_log = PendingLog::kNone;
  uint64_t pages = 0;    // pages reached from the root
  uint64_t records = 0;  // records in the leaves
  // The tables of the directory, in key order, with their row counts as
  // the walk counted them.
  struct Table {
    std::string name;
    uint32_t number = 0;
    uint64_t rows = 0;
  };
  std::vector<Table> tables;
  std::vector<CheckProblem> problems;
  // Problems found beyond kMaxListedProblems, counted only.
  uint64_t problems_not_listed = 0;

  bool consistent() const {
    return problems.empty() && problems_not_listed == 0;
  }
};

// The most problems a report lists.
inline constexpr size_t kMaxListedProblems = 1000;

// Checks the PTF file `file` (completed as the engine completes names:
// ".PTF" added when it has none) with the owner password `password` (empty
// for a file without one). Returns 0 when the check ran (the report says
// whether the file is consistent) or the error code when the file cannot
// be opened for reading: 2 "File Not Found", 3, 5, 45. Never changes the
// file.
int CheckFile(PtfEngine* engine, const std::string& file,
              const std::string& password, CheckReport* report);

}  // namespace ptf::tools

#endif  // TOOLS_FILE_CHECK_H_
