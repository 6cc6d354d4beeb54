// Benchmark of the driver frame's own cost per operation: a NEXT on cached
// pages through the file access layer (DispatchOperation, PtfDriverEntry)
// against the same NEXT called on the engine directly.
//
//   frame_bench [ROWS [ROUNDS [DIRECTORY [MODE]]]]
//
// ROWS (default 100000) rows of the MCB layout with their eight memos, made
// as record_ops_bench makes them (bench/mcb_table.h; not timed), in the file
// DIRECTORY/frame_bench/mcb-ROWS.ptf (DIRECTORY: default $TMPDIR or /tmp),
// which is kept and reused by later runs with as many rows (every run checks
// its rows and memos first). The table is opened once through the driver
// with OPEN mode MODE (default 0x42: read and write, deny none), and one
// process walks it by two paths:
//   driver  SET through the file access layer, then fileaccess::Next on the
//           descriptor and ERRORCODE after each call, until 33;
//   engine  on the PtfTable the driver attached to that descriptor, the SET
//           of the engine, then ptf::Next and ptf::AfterOperation after
//           each call, until 33: the housekeeping every engine caller owes
//           (the write-back after each operation, deferred while
//           streaming), so that both paths leave the file alike.
// Both read into the same record and memo buffers. Four walks: the whole
// table in key order (MCB:RECNOKEY: SET(key, key) with RECNO cleared) and
// in record order (SETfile), each with STREAM off and on (STREAM before,
// FLUSH after the walk). A first pass of every walk by each path, not
// timed, brings the file's pages into the engine's cache and checks every
// row's RECNO and memos; every later walk must see the same rows and memo
// bytes again.
//
// Then ROUNDS (default 9) rounds measure each walk in two ways:
//   whole walks  the walk once by each path, the driver first in odd
//                rounds and the engine first in even ones; wall and thread
//                CPU time per NEXT;
//   blocks       one walk whose NEXTs go by the two paths in turns of
//                kBlockNexts, each turn timed (wall): both paths see the
//                same load of the machine, which whole walks on a shared
//                machine do not. Each driver block is paired with the
//                engine block after it; the median of the pairs' ratios
//                is not moved by the blocks that another process
//                interrupted.
// Reported per walk and way: the median nanoseconds per NEXT of each path
// (whole walks: the failing NEXT at the end included; blocks: the full
// blocks of all rounds), the frame's nanoseconds, its overhead in percent
// of the engine's NEXT (whole walks: from the medians, with the range of
// the rounds' own ratios; blocks: the median of the pairs' ratios, with
// their quartiles), and whether it stays within the goal of 10 %.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/mcb_table.h"
#include "fileaccess/descriptors.h"
#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/ptf_fail.h"
#include "repair/mcb_layouts.h"

namespace {

using bench::Die;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultRows = 100000;
constexpr int kDefaultRounds = 9;
// OPEN mode: read and write, deny none (as the engine-side benchmarks open
// their tables).
constexpr int32_t kDefaultOpenMode = 0x42;
// The frame may add at most this share to a cached NEXT.
constexpr double kGoalPercent = 10.0;
// Bytes of each memo that go into a walk's sum.
constexpr size_t kSummedMemoBytes = 16;
// NEXTs of one path in a row in the walk by blocks: short enough that both
// paths see the same load, long enough that reading the clock (once per
// block) costs well under a nanosecond per NEXT.
constexpr uint32_t kBlockNexts = 64;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double PerNext(double seconds, uint64_t nexts) {
  return seconds * 1e9 / static_cast<double>(nexts);
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

// The table as both paths reach it.
struct Setup {
  FileDescriptor* mcb = nullptr;
  KeyDescriptor* key = nullptr;
  ptf::PtfTable* table = nullptr;  // the PtfTable the driver attached
  ptf::PtfKey* engine_key = nullptr;
  // The buffers both paths read into: the descriptor's record buffer and
  // memo buffers, which the attached table uses as its own.
  const uint8_t* record = nullptr;
  std::vector<const fileaccess::MemoDescriptor*> memos;
  uint64_t rows = 0;
};

// What one walk saw and how long its NEXTs took, per path.
struct Walk {
  uint64_t rows = 0;
  uint64_t sum = 0;  // over RECNO and the first bytes of every memo
  int32_t last_recno = 0;
  uint64_t driver_nexts = 0;  // calls, the failing last one included
  uint64_t engine_nexts = 0;
  double driver_wall = 0;  // seconds
  double engine_wall = 0;
  double cpu = 0;  // of the whole loop
  // Walks by blocks: nanoseconds per NEXT of each full block, in order.
  std::vector<double> driver_blocks, engine_blocks;
};

// Takes the row in the buffers into `w`. With `verify`, the row must be the
// next one made by BuildPtf, memos included (both orders see the rows in
// the order they were added).
void TakeRow(const Setup& s, bool verify, Walk* w) {
  int32_t recno;
  std::memcpy(&recno, s.record + repair::kRecnoOffset, sizeof recno);
  if (recno <= w->last_recno) Die("rows out of order");
  w->last_recno = recno;
  uint64_t sum = static_cast<uint32_t>(recno);
  for (const fileaccess::MemoDescriptor* memo : s.memos) {
    uint64_t head = 0;
    for (size_t i = 0; i < kSummedMemoBytes && i < memo->size; ++i) {
      head = head * 131 + static_cast<uint8_t>(memo->buffer[i]);
    }
    sum = sum * 1000003 + head;
  }
  w->sum += sum;
  ++w->rows;
  if (!verify) return;
  if (recno != static_cast<int32_t>(w->rows)) Die("a row is missing");
  const uint32_t row = static_cast<uint32_t>(recno - 1);
  for (size_t m = 0; m < s.memos.size(); ++m) {
    const std::string text =
        bench::MemoText(row, static_cast<uint32_t>(m), 0, bench::MemoSize(m));
    std::string expected(s.memos[m]->size, ' ');
    expected.replace(0, std::min(text.size(), expected.size()), text);
    if (std::memcmp(s.memos[m]->buffer, expected.data(), expected.size()) !=
        0) {
      Die("memo " + std::to_string(m) + " of RECNO " + std::to_string(recno) +
          " differs");
    }
  }
}

void ExpectNoError(const char* what) {
  if (ERRORCODE() != 0) {
    Die(std::string(what) + " failed with " + std::to_string(ERRORCODE()) +
        ": " + std::string(fileaccess::Clip(fileaccess::ERROR())));
  }
}

// STREAM (when streaming) and the SET of the walk, through the driver.
void DriverStart(const Setup& s, bool key_order, bool streaming) {
  if (streaming) {
    fileaccess::Stream(s.mcb);
    ExpectNoError("STREAM");
  }
  if (key_order) {
    repair::SetRecno(s.mcb, 0);
    fileaccess::SetKeyKey(s.key, s.key);
  } else {
    fileaccess::SetFile(s.mcb);
  }
  ExpectNoError("SET");
}

// FLUSH when streaming, after the walk.
void DriverEnd(const Setup& s, bool streaming) {
  if (streaming) {
    fileaccess::Flush(s.mcb);
    ExpectNoError("FLUSH");
  }
}

// One NEXT through the file access layer: a DispatchOperation to
// PtfDriverEntry, its result read from ERRORCODE. False at the end.
inline bool DriverNext(FileDescriptor* mcb) {
  fileaccess::Next(mcb);
  const int32_t code = ERRORCODE();
  if (code == 0) return true;
  if (code != fileaccess::kErrRecordNotAvailable) ExpectNoError("NEXT");
  return false;
}

// One NEXT on the engine and the housekeeping after it. False at the end.
inline bool EngineNext(ptf::PtfTable& table, bool streaming) {
  const int result = ptf::Next(table);
  const int written = ptf::AfterOperation(table, DriverOp::kNEXT, streaming);
  if (written != 0) {
    Die("engine write-back failed with " + std::to_string(written));
  }
  if (result != 0 && result != fileaccess::kErrRecordNotAvailable) {
    Die("engine NEXT failed with " + std::to_string(result));
  }
  return result == 0;
}

// The walk through the file access layer.
[[gnu::noinline]] Walk DriverWalk(const Setup& s, bool key_order,
                                  bool streaming, bool verify) {
  DriverStart(s, key_order, streaming);
  Walk w;
  const auto start = Clock::now();
  const double cpu = ThreadCpuSeconds();
  for (;;) {
    ++w.driver_nexts;
    if (!DriverNext(s.mcb)) break;
    TakeRow(s, verify, &w);
  }
  w.cpu = ThreadCpuSeconds() - cpu;
  w.driver_wall = Seconds(start, Clock::now());
  DriverEnd(s, streaming);
  return w;
}

// The same walk on the engine: its SET and NEXT on the attached PtfTable,
// each followed by the housekeeping after an operation. The engine's
// failures (PtfFail) land here once for the whole walk.
[[gnu::noinline]] Walk EngineWalk(const Setup& s, bool key_order,
                                  bool streaming, bool verify) {
  ptf::PtfTable& table = *s.table;
  Walk w;
  try {
    int rc;
    if (key_order) {
      repair::SetRecno(s.mcb, 0);
      rc = ptf::SetKeyKey(table, *s.engine_key);
    } else {
      rc = ptf::SetFile(table);
    }
    if (rc == 0) {
      rc = ptf::AfterOperation(
          table, key_order ? DriverOp::kSETkeykey : DriverOp::kSETfile,
          streaming);
    }
    if (rc != 0) Die("engine SET failed with " + std::to_string(rc));
    const auto start = Clock::now();
    const double cpu = ThreadCpuSeconds();
    for (;;) {
      ++w.engine_nexts;
      if (!EngineNext(table, streaming)) break;
      TakeRow(s, verify, &w);
    }
    w.cpu = ThreadCpuSeconds() - cpu;
    w.engine_wall = Seconds(start, Clock::now());
    if (streaming && ptf::Flush(table) != 0) Die("engine FLUSH failed");
  } catch (const ptf::PtfFail& failure) {
    Die("engine PtfFail " + std::to_string(failure.code()));
  }
  return w;
}

// One walk whose NEXTs go by the two paths in turns of kBlockNexts, the
// driver first. The SET, STREAM and FLUSH go through the driver; the
// engine's NEXTs go on from where the driver's stopped and the other way
// round, since both move the same table.
[[gnu::noinline]] Walk BlockWalk(const Setup& s, bool key_order,
                                 bool streaming) {
  ptf::PtfTable& table = *s.table;
  DriverStart(s, key_order, streaming);
  Walk w;
  try {
    bool more = true;
    for (bool driver = true; more; driver = !driver) {
      const auto start = Clock::now();
      uint32_t n = 0;
      if (driver) {
        for (; n < kBlockNexts && more; ++n) {
          more = DriverNext(s.mcb);
          if (more) TakeRow(s, false, &w);
        }
        const double seconds = Seconds(start, Clock::now());
        w.driver_wall += seconds;
        w.driver_nexts += n;
        if (more) w.driver_blocks.push_back(PerNext(seconds, n));
      } else {
        for (; n < kBlockNexts && more; ++n) {
          more = EngineNext(table, streaming);
          if (more) TakeRow(s, false, &w);
        }
        const double seconds = Seconds(start, Clock::now());
        w.engine_wall += seconds;
        w.engine_nexts += n;
        if (more) w.engine_blocks.push_back(PerNext(seconds, n));
      }
    }
  } catch (const ptf::PtfFail& failure) {
    Die("engine PtfFail " + std::to_string(failure.code()));
  }
  DriverEnd(s, streaming);
  return w;
}

// The value below which `share` (0 to 1) of `values` lie.
double Quantile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const double at = share * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, values.size() - 1);
  const double part = at - static_cast<double>(below);
  return values[below] * (1 - part) + values[above] * part;
}

double Median(std::vector<double> values) {
  return Quantile(std::move(values), 0.5);
}

// Nanoseconds per NEXT of each path over the rounds.
struct Samples {
  std::vector<double> driver, engine;
};

// One of the four walks, and its measurements over the rounds.
struct Case {
  Case(const char* name, bool key_order, bool streaming)
      : name(name), key_order(key_order), streaming(streaming) {}

  const char* name;
  bool key_order;
  bool streaming;
  std::optional<uint64_t> sum;  // of the checked first pass
  Samples whole_wall, whole_cpu;
  // Full blocks of all rounds, and the ratio driver / engine of each pair.
  Samples blocks;
  std::vector<double> block_ratios;
};

// The walk saw every row once, and the rows and memo bytes of its first
// pass.
void Expect(const Case& c, const Walk& w, uint64_t rows, const char* path) {
  if (w.rows != rows || w.driver_nexts + w.engine_nexts != rows + 1 ||
      (c.sum && w.sum != *c.sum)) {
    Die(std::string(path) + " walk '" + c.name + "' saw " +
        std::to_string(w.rows) + " rows in " +
        std::to_string(w.driver_nexts + w.engine_nexts) +
        " NEXTs, not the rows of its first pass");
  }
}

void RunDriver(const Setup& s, Case* c, bool verify) {
  const Walk w = DriverWalk(s, c->key_order, c->streaming, verify);
  Expect(*c, w, s.rows, "driver");
  if (verify) {
    c->sum = w.sum;
    return;
  }
  c->whole_wall.driver.push_back(PerNext(w.driver_wall, w.driver_nexts));
  c->whole_cpu.driver.push_back(PerNext(w.cpu, w.driver_nexts));
}

void RunEngine(const Setup& s, Case* c, bool verify) {
  const Walk w = EngineWalk(s, c->key_order, c->streaming, verify);
  Expect(*c, w, s.rows, "engine");
  if (verify) return;
  c->whole_wall.engine.push_back(PerNext(w.engine_wall, w.engine_nexts));
  c->whole_cpu.engine.push_back(PerNext(w.cpu, w.engine_nexts));
}

void RunBlocks(const Setup& s, Case* c) {
  const Walk w = BlockWalk(s, c->key_order, c->streaming);
  Expect(*c, w, s.rows, "block");
  const auto& d = w.driver_blocks;
  const auto& e = w.engine_blocks;
  c->blocks.driver.insert(c->blocks.driver.end(), d.begin(), d.end());
  c->blocks.engine.insert(c->blocks.engine.end(), e.begin(), e.end());
  for (size_t k = 0; k < d.size() && k < e.size(); ++k) {
    c->block_ratios.push_back(d[k] / e[k]);
  }
}

// Percent the driver adds to the engine.
double Overhead(double driver, double engine) {
  return (driver / engine - 1.0) * 100.0;
}

// Prints one line per walk for the whole walks; returns the largest median
// overhead.
double ReportWalks(const char* title, const std::vector<Case>& cases,
                   Samples Case::*samples) {
  std::printf("\n  %-30s %9s %9s %8s %9s %18s\n", title, "driver", "engine",
              "frame", "overhead", "rounds' range");
  double worst = -1e9;
  for (const Case& c : cases) {
    const Samples& x = c.*samples;
    const double driver = Median(x.driver);
    const double engine = Median(x.engine);
    double low = 1e9;
    double high = -1e9;
    for (size_t r = 0; r < x.driver.size(); ++r) {
      const double o = Overhead(x.driver[r], x.engine[r]);
      low = std::min(low, o);
      high = std::max(high, o);
    }
    const double overhead = Overhead(driver, engine);
    worst = std::max(worst, overhead);
    std::printf("  %-30s %9.0f %9.0f %8.0f %8.1f%% %7.1f%% .. %6.1f%%\n",
                c.name, driver, engine, driver - engine, overhead, low, high);
  }
  return worst;
}

// Prints one line per walk for the blocks; returns the largest median
// overhead.
double ReportBlocks(const std::vector<Case>& cases) {
  const std::string title =
      "blocks of " + std::to_string(kBlockNexts) + " NEXTs, wall";
  std::printf("\n  %-30s %9s %9s %8s %9s %18s\n", title.c_str(), "driver",
              "engine", "frame", "overhead", "pairs' quartiles");
  double worst = -1e9;
  for (const Case& c : cases) {
    const double driver = Median(c.blocks.driver);
    const double engine = Median(c.blocks.engine);
    const double overhead = (Median(c.block_ratios) - 1.0) * 100.0;
    worst = std::max(worst, overhead);
    std::printf("  %-30s %9.0f %9.0f %8.0f %8.1f%% %7.1f%% .. %6.1f%%\n",
                c.name, driver, engine, driver - engine, overhead,
                (Quantile(c.block_ratios, 0.25) - 1.0) * 100.0,
                (Quantile(c.block_ratios, 0.75) - 1.0) * 100.0);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t rows =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10))
               : kDefaultRows;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base =
      argc > 3 ? argv[3] : (tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  const int32_t mode =
      argc > 4 ? static_cast<int32_t>(std::strtol(argv[4], nullptr, 0))
               : kDefaultOpenMode;
  if (rows == 0 || rounds <= 0) Die("no rows or no rounds");
  const std::string dir = base + "/frame_bench";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/mcb-" + std::to_string(rows) + ".ptf";

  std::printf(
      "%u rows of the MCB layout (39 keys, 8 memos: NOTES ~1.5 KB, 7 x ~200 "
      "bytes), OPEN mode 0x%X, %d rounds\n",
      rows, static_cast<unsigned>(mode), rounds);
  std::fflush(stdout);
  if (std::filesystem::exists(file)) {
    std::printf("  file of an earlier run reused: %s\n", file.c_str());
  } else {
    // Made under another name first, so that an interrupted build leaves
    // nothing a later run would take for a whole file.
    const std::string partial = file + ".partial";
    std::filesystem::remove(partial);
    const auto start = Clock::now();
    bench::BuildPtf(partial, rows);
    std::filesystem::rename(partial, file);
    std::printf("  file made in %.1f s: %s\n", Seconds(start, Clock::now()),
                file.c_str());
  }

  // The table through the driver: its own declarations, with PtfDriverEntry.
  static const repair::McbTables tables(&ptf::PtfDriverEntry);
  Setup s;
  s.mcb = tables.Mcb();
  fileaccess::StoreFixed(file + "\\!MCB", repair::McbName.data(),
                         repair::McbName.size());
  fileaccess::Open(s.mcb, mode);
  ExpectNoError("OPEN");
  s.rows = static_cast<uint64_t>(fileaccess::RecordsFile(s.mcb));
  ExpectNoError("RECORDS");
  if (s.rows != rows) Die("the table has " + std::to_string(s.rows) + " rows");
  s.key = fileaccess::FindKey(*s.mcb, repair::kMcbRecnoKey);
  s.table = ptf::AttachedTable(s.mcb);
  if (s.key == nullptr || s.table == nullptr) Die("no key or no table");
  s.engine_key = static_cast<ptf::PtfKey*>(s.key->driver_key);
  if (s.engine_key == nullptr || s.engine_key->owner != s.table) {
    Die("the key is not the attached table's");
  }
  // Both paths must fill the buffers the program reads.
  s.record = s.mcb->record_buffer;
  if (s.table->record_buffer != s.mcb->record_buffer) {
    Die("the engine reads into another record buffer");
  }
  for (size_t m = 0; m < s.mcb->memo_count; ++m) {
    const fileaccess::MemoDescriptor* memo = s.mcb->memos[m];
    if (m >= s.table->memos.size() || s.table->memos[m].value != memo->buffer) {
      Die("the engine reads memo " + std::to_string(m) + " elsewhere");
    }
    s.memos.push_back(memo);
  }

  std::vector<Case> cases = {{"key order", true, false},
                             {"key order, STREAM", true, true},
                             {"record order", false, false},
                             {"record order, STREAM", false, true}};
  // The first pass: the pages come into the cache, every row is checked.
  for (Case& c : cases) {
    RunDriver(s, &c, /*verify=*/true);
    RunEngine(s, &c, /*verify=*/true);
  }
  for (int round = 1; round <= rounds; ++round) {
    for (Case& c : cases) {
      if (round % 2 == 1) {
        RunDriver(s, &c, false);
        RunEngine(s, &c, false);
      } else {
        RunEngine(s, &c, false);
        RunDriver(s, &c, false);
      }
      RunBlocks(s, &c);
    }
    std::printf("  round %d of %d done\n", round, rounds);
    std::fflush(stdout);
  }

  std::printf("\n  nanoseconds per NEXT, median of %d rounds:\n", rounds);
  const double whole =
      ReportWalks("whole walks, wall", cases, &Case::whole_wall);
  const double cpu =
      ReportWalks("whole walks, thread CPU", cases, &Case::whole_cpu);
  const double blocks = ReportBlocks(cases);
  const auto verdict = [](double worst) {
    return worst <= kGoalPercent ? "met" : "NOT met";
  };
  std::printf(
      "\n  goal: the frame adds at most %.0f %% to a cached NEXT; largest "
      "median overhead: whole walks %.1f %% wall (%s), %.1f %% CPU (%s); "
      "blocks %.1f %% (%s)\n",
      kGoalPercent, whole, verdict(whole), cpu, verdict(cpu), blocks,
      verdict(blocks));

  fileaccess::Close(s.mcb);
  ExpectNoError("CLOSE");
  fileaccess::RunThreadTeardown();
  std::printf(
      "  the file is kept for later runs with %u rows (%ju bytes); remove "
      "%s to free it\n",
      rows, static_cast<uintmax_t>(std::filesystem::file_size(file)),
      dir.c_str());
  return 0;
}
