// Benchmark of the record operations on a table of the current MCB layout
// (39 keys, 8 memos), side by side with SQLite doing the same work on an
// equivalent schema.
//
//   record_ops_bench [ROWS [DIRECTORY [ENGINES]]]
//
// ENGINES is "all" (the default), "ptf" or "sqlite".
// ROWS (default 50000) rows with a NOTES memo of about 1.5 KB and seven
// other memos of about 200 bytes are made once in each engine (not timed).
// Then each engine runs, in a process of its own (so that its peak memory
// is its own):
//   scan         every row in MCB:RECNOKEY order with its memos, each NEXT
//                an access of its own (PTF without STREAM; SQLite: one
//                statement)
//   scan-stream  the same in stream mode (PTF only)
//   get          every row once by MCB:RECNOKEY, in random order, in a copy
//                of the file (the repair run's old file)
//   scan+get     the scan in stream mode, and for each row a GET by key in
//                the copy: the repair run's walk
//   put-commit   PUTs that change only memos, each committed (PTF without
//                STREAM; SQLite in autocommit)
//   put-stream   the same in stream mode (PTF STREAM and FLUSH at the end;
//                SQLite in one transaction)
// SQLite runs twice: rollback journal with synchronous=FULL, and WAL with
// synchronous=FULL. Each phase reports operations per second, CPU per
// operation and, for the PUTs, the bytes written per operation; each engine
// its peak resident memory. The flush floor of a commit is the fdatasync
// latency (of a 4 KiB write, probed before and after the PUTs) times the
// flushes one PTF commit makes; the time the PUTs spent inside their own
// flushes is reported beside it.
// Then (PTF) 1 and then 8 stations, each a process of its own with the file
// opened shared, PUT with a commit each on rows of their own at the same
// time (kStationPuts each), in kStationRounds rounds; the total PUT rate of
// 8 stations is reported against that of one, with the median ratio.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/mcb_table.h"
#include "bench/process_usage.h"
#include "bench/sql_mcb.h"
#include "platform/file.h"
#include "ptf/records/record_ops.h"
#include "repair/mcb_layouts.h"

namespace {

using bench::BuildPtf;
using bench::BuildSqlite;
using bench::Die;
using bench::Exec;
using bench::MakeSchema;
using bench::MemoSize;
using bench::MemoText;
using bench::PtfBench;
using bench::RowValues;
using bench::SqlBench;
using bench::SqlSchema;
using bench::ValuesOf;
using bench::WrittenBytes;
using fileaccess::DriverOp;
using fileaccess::FieldType;

// --- Measuring ---------------------------------------------------------------

// Seconds spent in flushes by this process's files so far.
double FlushSeconds() {
  return static_cast<double>(platform::GetIoStats().flush_nanoseconds) / 1e9;
}

// One phase's measurement.
class Phase {
 public:
  Phase(const char* engine, const char* name, std::function<uint64_t()> bytes)
      : engine_(engine), name_(name), bytes_(std::move(bytes)) {
    bytes0_ = bytes_();
    cpu0_ = bench::CpuSeconds();
    start_ = std::chrono::steady_clock::now();
  }
  // Ends the phase after `ops` operations and prints its line.
  void End(uint64_t ops, bool show_bytes) {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
            .count();
    const double cpu = bench::CpuSeconds() - cpu0_;
    const uint64_t bytes = bytes_() - bytes0_;
    std::printf("  %-8s %-11s %9.0f ops/s  %8.1f us/op wall  %7.1f us/op cpu",
                engine_, name_, ops / wall, wall * 1e6 / ops, cpu * 1e6 / ops);
    if (show_bytes) {
      std::printf("  %9.0f bytes written/op", static_cast<double>(bytes) / ops);
    }
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  const char* engine_;
  const char* name_;
  std::function<uint64_t()> bytes_;
  uint64_t bytes0_ = 0;
  double cpu0_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// --- The flush floor --------------------------------------------------------

// The median latency of writing 4 KiB and flushing it, in seconds.
double FlushLatency(const std::string& dir) {
  const std::string name = dir + "/flush_probe";
  platform::FileSystem* fs = platform::DefaultFileSystem();
  std::unique_ptr<platform::File> file;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.disposition = platform::FileDisposition::kCreateAlways;
  if (fs->Open(name, options, &file) != 0) Die("flush probe");
  std::vector<uint8_t> block(4096, 0x5A);
  std::vector<double> samples;
  for (int i = 0; i < 100; ++i) {
    size_t written = 0;
    file->WriteAt(static_cast<uint64_t>(i % 16) * 4096, block.data(),
                  block.size(), &written);
    const auto start = std::chrono::steady_clock::now();
    file->Flush();
    samples.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  file.reset();
  fs->Delete(name);
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// --- PTF -------------------------------------------------------------------

void MeasurePtf(const std::string& file, const std::string& lookup_file,
                uint32_t rows, uint32_t commit_puts, uint32_t stream_puts,
                const std::string& dir) {
  PtfBench b(file, lookup_file, /*create=*/false);
  auto fs_bytes = [] { return platform::GetIoStats().bytes_written; };
  ptf::PtfTable& t = b.table();
  uint32_t count = 0;
  PtfBench::Check(ptf::RecordsFile(t, &count), "RECORDS");
  if (count != rows) Die("row count " + std::to_string(count));

  // Every row in key order, as the repair run walks it: SET(key, key) with
  // the key field cleared, NEXT until 33; with `streaming`, in stream mode
  // (as the repair run walks its new file) and FLUSH at the end.
  auto scan = [&](bool streaming, const std::function<void()>& per_row) {
    b.SetField(0, "MCB:RECNO", 0);
    ptf::SetKeyKey(t, b.RecnoKey());
    uint64_t seen = 0;
    int32_t last = 0;
    while (b.Run(
               0, DriverOp::kNEXT, [&] { return ptf::Next(t); }, streaming) ==
           0) {
      if (b.Recno() <= last) Die("scan out of order");
      last = b.Recno();
      if (t.memos[0].value[0] == ' ') Die("scan without NOTES");
      per_row();
      ++seen;
    }
    if (seen != rows) Die("scan saw " + std::to_string(seen));
    if (streaming) PtfBench::Check(ptf::Flush(t), "FLUSH");
  };
  {
    Phase p("PTF", "scan", fs_bytes);
    scan(false, [] {});
    p.End(rows, false);
  }
  {
    Phase p("PTF", "scan-stream", fs_bytes);
    scan(true, [] {});
    p.End(rows, false);
  }
  std::vector<uint32_t> order(rows);
  for (uint32_t i = 0; i < rows; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  {
    Phase p("PTF", "get", fs_bytes);
    for (const uint32_t row : order) {
      b.SetField(1, "MCB:RECNO", static_cast<int32_t>(row + 1));
      PtfBench::Check(
          b.Run(1, DriverOp::kGETfilekey,
                [&] { return ptf::GetFileKey(b.table(1), b.RecnoKey(1)); }),
          "GET");
    }
    p.End(rows, false);
  }
  {
    Phase p("PTF", "scan+get", fs_bytes);
    scan(true, [&] {
      b.SetField(1, "MCB:RECNO", b.Recno());
      PtfBench::Check(
          b.Run(1, DriverOp::kGETfilekey,
                [&] { return ptf::GetFileKey(b.table(1), b.RecnoKey(1)); }),
          "GET");
    });
    p.End(rows, false);
  }
  // PUTs of memos only: the row is read by key, its memos replaced.
  auto puts = [&](const char* name, uint32_t n, uint32_t version,
                  bool streaming) {
    double put_seconds = 0;
    const uint64_t flushes0 = platform::GetIoStats().flushes;
    const double flush_seconds0 = FlushSeconds();
    Phase p("PTF", name, fs_bytes);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t row = order[i % rows];
      b.SetField(0, "MCB:RECNO", static_cast<int32_t>(row + 1));
      PtfBench::Check(
          b.Run(
              0, DriverOp::kGETfilekey,
              [&] { return ptf::GetFileKey(t, b.RecnoKey()); }, streaming),
          "GET");
      b.SetMemos(row, version);
      const auto start = std::chrono::steady_clock::now();
      PtfBench::Check(b.Run(
                          0, DriverOp::kPUT,
                          [&] { return ptf::Put(t, streaming); }, streaming),
                      "PUT");
      put_seconds += std::chrono::duration<double>(
                         std::chrono::steady_clock::now() - start)
                         .count();
    }
    if (streaming) PtfBench::Check(ptf::Flush(t), "FLUSH");
    p.End(n, true);
    const double flushes =
        static_cast<double>(platform::GetIoStats().flushes - flushes0) / n;
    const double in_flushes = (FlushSeconds() - flush_seconds0) / n;
    std::printf(
        "  %-8s %-11s %9.0f PUT/s, the PUT alone  %.2f flushes/PUT, "
        "%.3f ms/PUT in them\n",
        "", "", n / put_seconds, flushes, in_flushes * 1e3);
    struct Result {
      double seconds, flushes, in_flushes;
    };
    return Result{put_seconds / n, flushes, in_flushes};
  };
  // The flush latency is probed right before and after the PUTs with a
  // commit each, since the disk's latency drifts with its other load.
  const double before = FlushLatency(dir);
  const auto commit = puts("put-commit", commit_puts, 1, false);
  const double after = FlushLatency(dir);
  puts("put-stream", stream_puts, 2, true);
  const double latency = (before + after) / 2;
  const double floor = latency * commit.flushes;
  std::printf(
      "  PTF PUT with commit: %.3f ms; flush floor %.2f flushes x %.3f ms "
      "(fdatasync of 4 KiB, %.3f before, %.3f after) = %.3f ms: ratio "
      "%.2f; against the time in its own flushes (%.3f ms): ratio %.2f\n",
      commit.seconds * 1e3, commit.flushes, latency * 1e3, before * 1e3,
      after * 1e3, floor * 1e3, commit.seconds / floor, commit.in_flushes * 1e3,
      commit.seconds / commit.in_flushes);
  std::fflush(stdout);
}

void MeasureSqlite(const char* label, const std::string& file,
                   const std::string& lookup_file, bool wal, uint32_t rows,
                   uint32_t commit_puts, uint32_t stream_puts,
                   const SqlSchema& schema) {
  SqlBench b(file, wal, schema);
  SqlBench lookup(lookup_file, wal, schema);
  auto bytes = [] { return WrittenBytes(); };
  auto scan = [&](const std::function<void(int32_t)>& per_row) {
    sqlite3_stmt* s = b.scan();
    sqlite3_reset(s);
    uint32_t seen = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      b.ReadColumns(s);
      if (b.memo(0).empty()) Die("scan without notes");
      per_row(sqlite3_column_int(s, 0));
      ++seen;
    }
    if (seen != rows) Die("sqlite scan saw " + std::to_string(seen));
  };
  {
    Phase p(label, "scan", bytes);
    scan([](int32_t) {});
    p.End(rows, false);
  }
  std::vector<uint32_t> order(rows);
  for (uint32_t i = 0; i < rows; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  {
    Phase p(label, "get", bytes);
    for (const uint32_t row : order) {
      lookup.Get(static_cast<int32_t>(row + 1));
    }
    p.End(rows, false);
  }
  {
    Phase p(label, "scan+get", bytes);
    scan([&](int32_t recno) { lookup.Get(recno); });
    p.End(rows, false);
  }
  {
    Phase p(label, "put-commit", bytes);
    for (uint32_t i = 0; i < commit_puts; ++i) {
      const uint32_t row = order[i % rows];
      b.Get(static_cast<int32_t>(row + 1));
      b.Put(row, 1);
    }
    p.End(commit_puts, true);
  }
  {
    Phase p(label, "put-stream", bytes);
    Exec(b.db(), "BEGIN");
    for (uint32_t i = 0; i < stream_puts; ++i) {
      const uint32_t row = order[i % rows];
      b.Get(static_cast<int32_t>(row + 1));
      b.Put(row, 2);
    }
    Exec(b.db(), "COMMIT");
    p.End(stream_puts, true);
  }
}

// PUTs with a commit each by each station.
constexpr uint32_t kStationPuts = 500;
// Rounds of 1 and 8 stations, alternately (the disk's latency drifts).
constexpr int kStationRounds = 3;

// `stations` processes open the shared file and, once all have opened it,
// each makes kStationPuts PUTs of memos with a commit each on rows of its
// own (station s takes rows s, s + stations, ...), with the memos of
// `version` + s, so that every PUT changes its row. Returns the total PUT
// rate from the start signal to the end of the last station.
double StationsPutRate(const std::string& file, uint32_t rows, int stations,
                       uint32_t version) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) Die("pipe");
  std::fflush(stdout);
  std::vector<pid_t> pids;
  for (int s = 0; s < stations; ++s) {
    const pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      PtfBench b(file, "", /*create=*/false);
      ptf::PtfTable& t = b.table();
      const char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(2);
      char c;
      // End of file on `go`: every station has opened the file.
      if (read(go[0], &c, 1) != 0) _exit(2);
      for (uint32_t i = 0; i < kStationPuts; ++i) {
        const uint32_t row = (static_cast<uint32_t>(s) + i * stations) % rows;
        b.SetField(0, "MCB:RECNO", static_cast<int32_t>(row + 1));
        PtfBench::Check(b.Run(0, DriverOp::kGETfilekey,
                              [&] { return ptf::GetFileKey(t, b.RecnoKey()); }),
                        "GET");
        b.SetMemos(row, version + static_cast<uint32_t>(s));
        PtfBench::Check(
            b.Run(0, DriverOp::kPUT, [&] { return ptf::Put(t, false); }),
            "PUT");
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  for (int s = 0; s < stations; ++s) {
    char c;
    if (read(ready[0], &c, 1) != 1) Die("a station did not open the file");
  }
  const auto start = std::chrono::steady_clock::now();
  close(go[1]);
  for (const pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      Die("a station failed");
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  close(ready[0]);
  return stations * kStationPuts / seconds;
}

// Runs `job` in a child process; prints the child's peak memory.
void InChild(const char* what, const std::function<void()>& job) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    job();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Die(std::string(what) + " failed");
  }
  std::printf("  %-20s peak resident memory %ld KiB\n", what, usage.ru_maxrss);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t rows =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))
               : 50000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base =
      argc > 2 ? argv[2] : (tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  if (rows == 0) Die("no rows");
  const std::string engines = argc > 3 ? argv[3] : "all";
  const bool run_ptf = engines == "all" || engines == "ptf";
  const bool run_sqlite = engines == "all" || engines == "sqlite";
  const std::string dir = base + "/record_ops_bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string ptf_file = dir + "/mcb.ptf";
  const std::string ptf_old = dir + "/mcb-old.ptf";
  const std::string sql_full = dir + "/mcb-rollback.sqlite";
  const std::string sql_wal = dir + "/mcb-wal.sqlite";
  const std::string sql_full_old = dir + "/mcb-rollback-old.sqlite";
  const std::string sql_wal_old = dir + "/mcb-wal-old.sqlite";
  const uint32_t commit_puts = std::min<uint32_t>(rows, 1000);
  const uint32_t stream_puts = std::min<uint32_t>(rows, 20000);

  std::printf(
      "%u rows of the MCB layout (39 keys, 8 memos: NOTES ~1.5 KB, "
      "7 x ~200 bytes); %u PUTs with commit, %u streaming\n",
      rows, commit_puts, stream_puts);
  std::printf("SQLite %s, default page cache\n", sqlite3_libversion());

  // The schema comes from the table as the engine sees it.
  SqlSchema schema;
  InChild("build PTF", [&] {
    const auto start = std::chrono::steady_clock::now();
    BuildPtf(ptf_file, rows);
    std::printf(
        "  PTF file made in %.1f s, %ju bytes\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count(),
        static_cast<uintmax_t>(std::filesystem::file_size(ptf_file)));
  });
  {
    PtfBench b(ptf_file, "", false);
    schema = MakeSchema(b.table());
  }
  if (run_sqlite)
    InChild("build SQLite", [&] {
      const auto start = std::chrono::steady_clock::now();
      BuildSqlite(sql_full, rows, schema);
      std::printf("  SQLite file made in %.1f s, %ju bytes\n",
                  std::chrono::duration<double>(
                      std::chrono::steady_clock::now() - start)
                      .count(),
                  static_cast<uintmax_t>(std::filesystem::file_size(sql_full)));
    });
  // The lookups of scan+get go to a copy, as the repair run's go to the old
  // file.
  std::filesystem::copy_file(ptf_file, ptf_old);
  if (run_sqlite) {
    for (const std::string& copy : {sql_wal, sql_full_old, sql_wal_old}) {
      std::filesystem::copy_file(sql_full, copy);
    }
  }

  std::printf("\n");

  if (run_ptf) {
    InChild("PTF", [&] {
      MeasurePtf(ptf_file, ptf_old, rows, commit_puts, stream_puts, dir);
    });
  }
  if (run_ptf) {
    std::vector<double> ratios;
    for (int round = 0; round < kStationRounds; ++round) {
      const auto version = static_cast<uint32_t>(10 + 20 * round);
      const double one = StationsPutRate(ptf_file, rows, 1, version);
      const double eight = StationsPutRate(ptf_file, rows, 8, version + 1);
      ratios.push_back(eight / one);
      std::printf(
          "  PTF shared file, PUT with commit: 1 station %.0f PUT/s, 8 "
          "stations %.0f PUT/s in total: ratio %.2f\n",
          one, eight, eight / one);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  PTF 8 stations against 1: median ratio %.2f\n",
                ratios[ratios.size() / 2]);
    std::fflush(stdout);
  }
  if (run_sqlite)
    InChild("SQLite rollback", [&] {
      MeasureSqlite("rollback", sql_full, sql_full_old, false, rows,
                    commit_puts, stream_puts, schema);
    });
  if (run_sqlite)
    InChild("SQLite WAL", [&] {
      MeasureSqlite("WAL", sql_wal, sql_wal_old, true, rows, commit_puts,
                    stream_puts, schema);
    });
  std::filesystem::remove_all(dir);
  return 0;
}
