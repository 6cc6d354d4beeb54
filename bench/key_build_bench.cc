// Benchmark of BUILD: a key over ROWS rows with one 12-byte STRING NOCASE
// component, and one with one LONG component, against SQLite's CREATE
// UNIQUE INDEX over the same data; and a dynamic index over the LONG built
// with a filter expression against the same build without one.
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
//
// The filtered builds: BUILD of a dynamic index on NUM without a filter,
// with a filter that selects part of the rows as a program would, and with
// one that reads the same fields but keeps every row (so that the entries
// sorted and inserted are those of the unfiltered build and the difference
// is the filter's own cost). Each is run kFilterRounds times, alternating,
// in a child process of its own; the fastest run of each is reported with
// its ratios (wall time, and CPU time of that run) to the unfiltered build.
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
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/process_usage.h"
#include "fileaccess/descriptors.h"
#include "fileaccess/record_layout.h"
#include "ptf/driver/filter_evaluator.h"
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
// NOCASE key over NAME, a key over NUM and a dynamic index.
struct BenchTable {
  BenchTable()
      : decl({Field(FieldType::kString, kNameSize, "B:NAME"),
              Field(FieldType::kLong, 4, "B:NUM")}) {
    decl.AddKey("B:BYNAME", fileaccess::kKeyNocase, {1});
    decl.AddKey("B:BYNUM", 0, {2});
    decl.AddKey("B:DYN", fileaccess::kKeyIndex, {});
  }
  TestDeclaration decl;
};

constexpr size_t kDynamicKey = 2;
constexpr const char* kDynamicComponents = "B:NUM";
// Runs of each filtered build; the fastest counts.
constexpr int kFilterRounds = 3;
// A filter as a program would give it: a range, a text test and a
// computed test (about 81% of the rows pass), and one that reads the same
// fields but keeps every row of the benchmark's data.
constexpr const char* kSelectingFilter =
    "NUM > -400000 AND (NAME >= 'M' OR NUM * 2 >= 500)";
constexpr const char* kKeepAllFilter =
    "NUM > -2000000000 AND (NAME >= '' OR NUM * 2 >= 500)";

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
  uint32_t entries = 0;  // what `work` stored, e.g. the entries built
};

// Runs `work` in a child process and collects its time, the count it
// stores and the peak memory.
Result InChild(const std::function<double(uint32_t* entries)>& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Result r;
    const double cpu = bench::CpuSeconds();
    r.seconds = work(&r.entries);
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

// Opens the benchmark's table `name` for a build; ends the child process
// when it cannot.
void OpenForBuild(const std::string& name, BenchTable* bench,
                  ptf::PtfTable* table) {
  if (ptf::AttachTable(table, bench->decl.Descriptor(name)) != 0 ||
      ptf::OpenTable(table, kReadWriteDenyWrite) != 0) {
    std::fprintf(stderr, "cannot open %s\n", name.c_str());
    _exit(1);
  }
}

double BuildPtf(const std::string& name, size_t key, size_t rows) {
  ptf::PtfEngine engine;
  BenchTable bench;
  ptf::PtfTable table(&engine);
  OpenForBuild(name, &bench, &table);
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

// BUILD of the dynamic index on NUM, with `filter` unless it is empty.
// *entries gets the number of entries built.
double BuildDynamic(const std::string& name, const std::string& filter,
                    uint32_t* entries) {
  ptf::PtfEngine engine;
  BenchTable bench;
  ptf::PtfTable table(&engine);
  OpenForBuild(name, &bench, &table);
  ptf::PtfKey& key = table.keys[kDynamicKey];
  const auto start = std::chrono::steady_clock::now();
  ptf::BuildOptions options;
  std::unique_ptr<ptf::RowFilter> row_filter;
  if (!filter.empty()) {
    fileaccess::ExpressionStatus status;
    row_filter = ptf::CompileRowFilter(table, filter, &status);
    if (row_filter == nullptr) {
      std::fprintf(stderr, "filter does not compile: %s\n",
                   fileaccess::DescribeExpressionStatus(status).c_str());
      _exit(1);
    }
    options.filter = row_filter.get();
  }
  int rc;
  try {
    rc = ptf::BuildDynamicIndex(table, key, kDynamicComponents, options);
  } catch (const ptf::PtfFail& f) {
    std::fprintf(stderr, "PtfFail %d\n", f.code());
    _exit(1);
  }
  const double seconds = Seconds(start);
  if (rc != 0) {
    std::fprintf(stderr, "dynamic build failed: %d\n", rc);
    _exit(1);
  }
  *entries = ptf::ReadKeyStatus(key).entry_count;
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

// The filtered builds against the unfiltered one.
void CompareFilteredBuilds(const std::string& name, size_t rows) {
  struct Variant {
    const char* what;
    std::string filter;
    Result best;
  };
  Variant variants[] = {
      {"PTF BUILD dynamic LONG, no filter", "", {}},
      {"PTF BUILD dynamic LONG, filter", kSelectingFilter, {}},
      {"PTF BUILD dynamic LONG, filter keeps all", kKeepAllFilter, {}},
  };
  for (int round = 0; round < kFilterRounds; ++round) {
    for (Variant& v : variants) {
      const Result r = InChild([&](uint32_t* entries) {
        return BuildDynamic(name, v.filter, entries);
      });
      if (round == 0 || r.seconds < v.best.seconds) v.best = r;
    }
  }
  std::printf("filters: \"%s\" and \"%s\"\n", kSelectingFilter, kKeepAllFilter);
  for (const Variant& v : variants) {
    Report(v.what, v.best, rows);
    std::printf("  entries %u, ratio to no filter: %.3f (cpu %.3f)\n",
                v.best.entries, v.best.seconds / variants[0].best.seconds,
                v.best.cpu_seconds / variants[0].best.cpu_seconds);
  }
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
    for (const char* filter : {"", kSelectingFilter, kKeepAllFilter}) {
      uint32_t entries = 0;
      const double seconds = BuildDynamic(ptf_name, filter, &entries);
      std::printf("PTF BUILD dynamic LONG, filter \"%s\" %7.3f s, %u entries\n",
                  filter, seconds, entries);
    }
    std::filesystem::remove_all(dir);
    return 0;
  }
  for (const Pair& p : pairs) {
    const Result ours =
        InChild([&](uint32_t*) { return BuildPtf(ptf_name, p.key, rows); });
    const Result theirs =
        InChild([&](uint32_t*) { return BuildSqlite(sqlite_name, p.sql); });
    Report(p.ptf_what, ours, rows);
    Report(p.sqlite_what, theirs, rows);
    std::printf("  ratio PTF / SQLite: %.2f\n", ours.seconds / theirs.seconds);
  }
  CompareFilteredBuilds(ptf_name, rows);
  std::printf("files: PTF %.1f MB, SQLite %.1f MB\n",
              std::filesystem::file_size(dir + "/bench.PTF") / 1048576.0,
              std::filesystem::file_size(sqlite_name) / 1048576.0);
  std::filesystem::remove_all(dir);
  return 0;
}
