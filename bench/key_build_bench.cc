// Benchmark of BUILD: a key over ROWS rows with one 12-byte STRING NOCASE
// component, and one with one LONG component, against SQLite's CREATE
// UNIQUE INDEX over the same data.
//
//   key_build_bench [ROWS [DIRECTORY [ptf]]]
//
// With "ptf" only the PTF builds run, in this process (for profiling).
//
// ROWS defaults to 1000000; the files are made in DIRECTORY (default
// $TMPDIR or /tmp) and removed at the end. The rows (a unique name in
// mixed case and a unique number, both in random order) are loaded into a
// PTF table with APPEND semantics (rows only, the keys' rebuild marks at
// the first row) and into an SQLite table. Each index is then built in a
// child process of its own, on a freshly opened file, so that the reported
// peak resident memory (getrusage) is that of the build alone. Reported:
// wall time, rows per second, peak memory, and PTF time / SQLite time.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/process_usage.h"
#include "fileaccess/descriptors.h"
#include "fileaccess/record_layout.h"
#include "ptf/keys/keys.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/table/testing/test_declaration.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"

namespace {

using fileaccess::FieldType;
using ptf::testing::Field;
using ptf::testing::TestDeclaration;

constexpr size_t kNameSize = 12;
constexpr size_t kRowSize = kNameSize + 4;
constexpr uint32_t kReadWriteDenyWrite = 0x22;

struct Rows {
  std::vector<std::string> names;
  std::vector<int32_t> numbers;
};

Rows MakeRows(size_t count) {
  std::mt19937_64 random(20240601);
  Rows rows;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), random);
  rows.names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // A unique stem (base 26 of a shuffled number) in mixed case, padded
    // with random letters to 12 characters.
    std::string name;
    uint32_t v = order[i];
    for (int d = 0; d < 5; ++d, v /= 26) {
      name += static_cast<char>(((random() & 1) ? 'a' : 'A') + v % 26);
    }
    while (name.size() < kNameSize) {
      name += static_cast<char>(((random() & 1) ? 'a' : 'A') + random() % 26);
    }
    rows.names.push_back(name);
  }
  std::shuffle(order.begin(), order.end(), random);
  rows.numbers.assign(order.begin(), order.end());
  for (int32_t& n : rows.numbers) n -= static_cast<int32_t>(count / 2);
  return rows;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

// The declaration of the benchmark's table: NAME STRING(12), NUM LONG, a
// NOCASE key over NAME and a key over NUM.
struct BenchTable {
  BenchTable()
      : decl({Field(FieldType::kString, kNameSize, "B:NAME"),
              Field(FieldType::kLong, 4, "B:NUM")}) {
    decl.AddKey("B:BYNAME", fileaccess::kKeyNocase, {1});
    decl.AddKey("B:BYNUM", 0, {2});
  }
  TestDeclaration decl;
};

// Loads the rows into a new PTF table as APPEND leaves them.
void LoadPtf(const std::string& name, const Rows& rows) {
  ptf::PtfEngine engine;
  BenchTable bench;
  ptf::PtfTable table(&engine);
  if (ptf::AttachTable(&table, bench.decl.Descriptor(name)) != 0 ||
      ptf::CreateTable(&table) != 0) {
    std::fprintf(stderr, "cannot create %s\n", name.c_str());
    std::exit(1);
  }
  ptf::PtfFile& file = *table.file;
  engine.protocol().BeginWrite(file);
  std::vector<uint8_t> row(kRowSize);
  uint32_t first = 0;
  for (size_t i = 0; i < rows.names.size(); ++i) {
    std::memcpy(row.data(), rows.names[i].data(), kNameSize);
    std::memcpy(row.data() + kNameSize, &rows.numbers[i], 4);
    const ptf::StoredNumber n = ptf::IssueNumber(file);
    if (first == 0) first = ptf::NumberValue(n);
    const ptf::RecordPtr probe = ptf::MakeDataProbe(table.table_number, n);
    ptf::CursorInsert(*table.row_insert_cursor,
                      ptf::MakeRecord(probe->key(), row));
    if (file.cache().dirty_count() >= 400) {
      if (ptf::EndTableAccess(table) != 0) {
        std::fprintf(stderr, "commit failed\n");
        std::exit(1);
      }
      engine.protocol().BeginWrite(file);
    }
  }
  ptf::WriteIndexStatus(*table.row_status_cursor,
                        {static_cast<uint32_t>(rows.names.size()), 0});
  for (ptf::PtfKey& key : table.keys) ptf::WriteKeyStatus(key, {0, first});
  if (ptf::EndTableAccess(table) != 0 || ptf::CloseTable(&table) != 0) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void LoadSqlite(const std::string& name, const Rows& rows) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(name.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, "CREATE TABLE t(name TEXT, num INTEGER)", nullptr,
                     nullptr, nullptr),
        db, "create");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert,
                           nullptr),
        db, "prepare");
  for (size_t i = 0; i < rows.names.size(); ++i) {
    sqlite3_bind_text(insert, 1, rows.names[i].data(), kNameSize,
                      SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, rows.numbers[i]);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kb = 0;
};

// Runs `work` in a child process and collects its time and peak memory.
Result InChild(const std::function<double()>& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Result r;
    const double cpu = bench::CpuSeconds();
    r.seconds = work();
    r.cpu_seconds = bench::CpuSeconds() - cpu;
    r.peak_kb = bench::PeakResidentKiB();
    if (write(pipe_fds[1], &r, sizeof r) != sizeof r) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  Result r;
  const bool got = read(pipe_fds[0], &r, sizeof r) == sizeof r;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  return r;
}

double BuildPtf(const std::string& name, size_t key, size_t rows) {
  ptf::PtfEngine engine;
  BenchTable bench;
  ptf::PtfTable table(&engine);
  if (ptf::AttachTable(&table, bench.decl.Descriptor(name)) != 0 ||
      ptf::OpenTable(&table, kReadWriteDenyWrite) != 0) {
    std::fprintf(stderr, "cannot open %s\n", name.c_str());
    _exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  int rc;
  try {
    rc = ptf::BuildKeyOperation(table, table.keys[key], {});
    if (rc == 0) rc = ptf::EndTableAccess(table);
  } catch (const ptf::PtfFail& f) {
    std::fprintf(stderr, "PtfFail %d\n", f.code());
    _exit(1);
  }
  const double seconds = Seconds(start);
  const ptf::IndexStatus status = ptf::ReadKeyStatus(table.keys[key]);
  if (rc != 0 || status.entry_count != rows || status.rebuild_mark != 0) {
    std::fprintf(stderr, "build failed: %d, %u entries, mark %u\n", rc,
                 status.entry_count, status.rebuild_mark);
    _exit(1);
  }
  ptf::CloseTable(&table);
  return seconds;
}

double BuildSqlite(const std::string& name, const char* sql) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(name.c_str(), &db), db, "open");
  const auto start = std::chrono::steady_clock::now();
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

void Report(const char* what, const Result& r, size_t rows) {
  std::printf("%-40s %7.3f s (cpu %6.3f s) %9.0f rows/s  peak %6.1f MB\n", what,
              r.seconds, r.cpu_seconds, rows / r.seconds, r.peak_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  }
  dir += "/key_build_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string ptf_name = dir + "/bench.PTF\\!B";
  const std::string sqlite_name = dir + "/bench.sqlite";

  std::printf("key_build_bench: %zu rows\n", rows);
  {
    // The rows are given back before the builds, so that the children's
    // peak memory is that of the builds.
    const Rows data = MakeRows(rows);
    auto start = std::chrono::steady_clock::now();
    LoadPtf(ptf_name, data);
    std::printf("PTF load (rows only)                     %8.3f s\n",
                Seconds(start));
    if (argc <= 3) {
      start = std::chrono::steady_clock::now();
      LoadSqlite(sqlite_name, data);
      std::printf("SQLite load                              %8.3f s\n",
                  Seconds(start));
    }
  }
  std::printf("peak memory before the builds: %.1f MB\n",
              bench::PeakResidentKiB() / 1024.0);

  struct Pair {
    const char* ptf_what;
    size_t key;
    const char* sqlite_what;
    const char* sql;
  };
  const Pair pairs[] = {
      {"PTF BUILD STRING(12) NOCASE", 0,
       "SQLite CREATE UNIQUE INDEX name NOCASE",
       "CREATE UNIQUE INDEX byname ON t(name COLLATE NOCASE)"},
      {"PTF BUILD LONG", 1, "SQLite CREATE UNIQUE INDEX num",
       "CREATE UNIQUE INDEX bynum ON t(num)"},
  };
  if (argc > 3 && std::string(argv[3]) == "ptf") {
    for (const Pair& p : pairs) {
      const auto start = std::chrono::steady_clock::now();
      BuildPtf(ptf_name, p.key, rows);
      std::printf("%-40s %7.3f s\n", p.ptf_what, Seconds(start));
    }
    std::filesystem::remove_all(dir);
    return 0;
  }
  for (const Pair& p : pairs) {
    const Result ours =
        InChild([&] { return BuildPtf(ptf_name, p.key, rows); });
    const Result theirs =
        InChild([&] { return BuildSqlite(sqlite_name, p.sql); });
    Report(p.ptf_what, ours, rows);
    Report(p.sqlite_what, theirs, rows);
    std::printf("  ratio PTF / SQLite: %.2f\n", ours.seconds / theirs.seconds);
  }
  std::printf("files: PTF %.1f MB, SQLite %.1f MB\n",
              std::filesystem::file_size(dir + "/bench.PTF") / 1048576.0,
              std::filesystem::file_size(sqlite_name) / 1048576.0);
  std::filesystem::remove_all(dir);
  return 0;
}
