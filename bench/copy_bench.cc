// COPY of a table of the MCB layout (39 keys, 8 memos) into a new data
// file, beside SQLite copying the same rows into an attached database with
// INSERT INTO ... SELECT, and beside copying the data file with cp.
//
//   copy_bench [ROWS [DIRECTORY [ROUNDS [keep]]]]
//
// With "keep" the source files stay in DIRECTORY/copy_bench afterwards and
// a later run with the same ROWS uses them instead of making them again.
// ROWS (default 50000) rows are made once in each engine (not timed). Each
// round then runs, on a fresh target:
//   PTF      COPY of MCB into a new file (the engine's CopyTable: every
//            row, memo chunk and index entry renumbered and inserted, one
//            commit)
//   SQLite   ATTACH of a new database, the table and its 38 indexes made
//            there, INSERT INTO dst.mcb SELECT * FROM main.mcb, one
//            transaction (rollback journal, synchronous=FULL)
//   cp       the PTF file copied by cp(1) in a child process (no flush)
// and reports wall time, CPU time and the bytes passed to write calls
// (/proc/self/io "wchar"; for cp the file's size). The figures are the
// rounds' medians.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/mcb_table.h"
#include "bench/process_usage.h"
#include "bench/sql_mcb.h"
#include "platform/file.h"
#include "ptf/records/record_ops.h"
#include "ptf/table/table_copy.h"
#include "ptf/table/table_open.h"

extern char** environ;

namespace {

using bench::Die;
using bench::Exec;
using bench::PtfBench;
using bench::SqlSchema;
using bench::WrittenBytes;

struct Figures {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
  uint64_t bytes = 0;
  uint64_t flushes = 0;
};

// Runs `job` and measures it.
Figures Measure(const std::function<void()>& job) {
  const uint64_t bytes = WrittenBytes();
  const uint64_t flushes = platform::GetIoStats().flushes;
  const double cpu = bench::CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  job();
  Figures f;
  f.wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  f.cpu = bench::CpuSeconds() - cpu;
  f.bytes = WrittenBytes() - bytes;
  f.flushes = platform::GetIoStats().flushes - flushes;
  return f;
}

uint32_t PtfRows(const std::string& file) {
  PtfBench b(file, "", /*create=*/false);
  uint32_t n = 0;
  PtfBench::Check(b.Run(0, fileaccess::DriverOp::kRECORDSfile,
                        [&] { return ptf::RecordsFile(b.table(), &n); }),
                  "RECORDS");
  return n;
}

Figures CopyPtf(const std::string& source, const std::string& target) {
  std::filesystem::remove(target);
  PtfBench b(source, "", /*create=*/false);
  PtfBench::Check(ptf::CloseTable(&b.table()), "close");
  const Figures f = Measure([&] {
    PtfBench::Check(
        ptf::CopyTable(&b.table(), target + "\\!MCB", ptf::CopyKind::kCopy),
        "COPY");
  });
  return f;
}

// The statements that make the schema in the attached database `dst`.
std::vector<std::string> AttachedSchema(const SqlSchema& schema) {
  std::vector<std::string> out;
  for (std::string sql : schema.statements) {
    if (sql.rfind("CREATE TABLE ", 0) == 0) {
      sql.insert(sizeof("CREATE TABLE ") - 1, "dst.");
    } else if (sql.rfind("CREATE INDEX ", 0) == 0) {
      sql.insert(sizeof("CREATE INDEX ") - 1, "dst.");
    }
    out.push_back(sql);
  }
  return out;
}

Figures CopySqlite(const std::string& source, const std::string& target,
                   const SqlSchema& schema, uint32_t rows) {
  std::filesystem::remove(target);
  sqlite3* db = nullptr;
  bench::SqlCheck(sqlite3_open(source.c_str(), &db), db, "open");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "PRAGMA journal_mode=DELETE");
  const Figures f = Measure([&] {
    Exec(db, "ATTACH '" + target + "' AS dst");
    Exec(db, "PRAGMA dst.synchronous=FULL");
    Exec(db, "PRAGMA dst.journal_mode=DELETE");
    Exec(db, "BEGIN");
    for (const std::string& sql : AttachedSchema(schema)) Exec(db, sql);
    Exec(db, "INSERT INTO dst.mcb SELECT * FROM main.mcb");
    Exec(db, "COMMIT");
  });
  sqlite3_stmt* count = nullptr;
  bench::SqlCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM dst.mcb", -1,
                                     &count, nullptr),
                  db, "prepare");
  if (sqlite3_step(count) != SQLITE_ROW ||
      sqlite3_column_int64(count, 0) != rows) {
    Die("the SQLite copy lacks rows");
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  return f;
}

Figures CopyWithCp(const std::string& source, const std::string& target) {
  std::filesystem::remove(target);
  Figures f = Measure([&] {
    const char* argv[] = {"cp", source.c_str(), target.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr,
                     const_cast<char* const*>(argv), environ) != 0) {
      Die("cannot start cp");
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      Die("cp failed");
    }
  });
  f.bytes = std::filesystem::file_size(target);
  return f;
}

Figures Median(std::vector<Figures> all) {
  std::sort(all.begin(), all.end(),
            [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
  return all[all.size() / 2];
}

// One line of the table; the flushes are counted for the engine's own
// files only.
void Print(const char* what, const Figures& f, uint32_t rows,
           const Figures& sqlite, bool flushes_counted) {
  const std::string flushes =
      flushes_counted ? std::to_string(f.flushes) : std::string("-");
  std::printf("| %-7s | %7.2f | %7.2f | %9.1f | %8.2f | %7s | %5.2f |\n", what,
              f.wall, f.cpu, static_cast<double>(f.bytes) / 1e6,
              static_cast<double>(f.bytes) / rows / 1e3, flushes.c_str(),
              f.wall / sqlite.wall);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t rows =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))
               : 50000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base =
      argc > 2 ? argv[2] : (tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const bool keep = argc > 4 && std::string(argv[4]) == "keep";
  if (rows == 0) Die("no rows");
  const std::string dir = base + "/copy_bench";
  const std::string ptf_file = dir + "/mcb.ptf";
  const std::string ptf_copy = dir + "/copy.ptf";
  const std::string cp_copy = dir + "/cp.ptf";
  const std::string sql_file = dir + "/mcb.sqlite";
  const std::string sql_copy = dir + "/copy.sqlite";

  std::printf(
      "%u rows of the MCB layout (39 keys, 8 memos: NOTES ~1.5 KB, "
      "7 x ~200 bytes); SQLite %s; %d rounds\n",
      rows, sqlite3_libversion(), rounds);
  const bool reuse = keep && std::filesystem::exists(ptf_file) &&
                     std::filesystem::exists(sql_file) &&
                     PtfRows(ptf_file) == rows;
  if (!reuse) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  auto start = std::chrono::steady_clock::now();
  if (!reuse) bench::BuildPtf(ptf_file, rows);
  std::printf(
      "  PTF file ready in %.1f s, %ju bytes\n",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count(),
      static_cast<uintmax_t>(std::filesystem::file_size(ptf_file)));
  SqlSchema schema;
  {
    PtfBench b(ptf_file, "", /*create=*/false);
    schema = bench::MakeSchema(b.table());
  }
  start = std::chrono::steady_clock::now();
  if (!reuse) bench::BuildSqlite(sql_file, rows, schema);
  std::printf(
      "  SQLite file ready in %.1f s, %ju bytes\n",
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count(),
      static_cast<uintmax_t>(std::filesystem::file_size(sql_file)));

  std::vector<Figures> ptf;
  std::vector<Figures> sqlite;
  std::vector<Figures> cp;
  for (int round = 0; round < rounds; ++round) {
    ptf.push_back(CopyPtf(ptf_file, ptf_copy));
    if (PtfRows(ptf_copy) != rows) Die("the PTF copy lacks rows");
    sqlite.push_back(CopySqlite(sql_file, sql_copy, schema, rows));
    cp.push_back(CopyWithCp(ptf_file, cp_copy));
    std::printf("  round %d: PTF %.2f s, SQLite %.2f s, cp %.2f s\n", round + 1,
                ptf.back().wall, sqlite.back().wall, cp.back().wall);
  }
  std::printf("  copies: PTF %ju bytes, SQLite %ju bytes\n",
              static_cast<uintmax_t>(std::filesystem::file_size(ptf_copy)),
              static_cast<uintmax_t>(std::filesystem::file_size(sql_copy)));
  const Figures s = Median(sqlite);
  std::printf(
      "\n| copy | wall s | CPU s | MB written | KB/row | flushes | "
      "x SQLite |\n|---|---|---|---|---|---|---|\n");
  Print("PTF", Median(ptf), rows, s, true);
  Print("SQLite", s, rows, s, false);
  Print("cp", Median(cp), rows, s, false);
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
