// How long ptf-sample takes to make a NEW/OLD pair, each run a process of
// its own on fresh files (its flushes and writes counted through
// PTF_IO_STATS, its CPU time and peak memory its own through wait4).
//
//   sample_bench [--rounds N] [--program PATH] [DIRECTORY [ROWS ...]]
//
// DIRECTORY (default /tmp) holds the pairs; ROWS are the sizes (default
// 1000, the quick start's pair, and 50000). --program runs another build of
// ptf-sample, for instance one from before a change, on the same sizes.
// Goals: the quick start's pair in under a second, a 50,000-row pair in
// under 30 seconds.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/child_run.h"
#include "platform/file.h"

namespace {

// Sizes used when no ROWS are given on the command line.
constexpr int32_t kDefaultRows[] = {1000, 50000};
constexpr int kDefaultRounds = 3;
// Upper bound for --rounds. kMaxRows bounds each ROWS argument the same way.
constexpr int kMaxRounds = 99;
constexpr int32_t kMaxRows = 1000000;  // what ptf-sample makes at most

// The goals: wall seconds for a size.
struct Goal {
  int32_t rows;
  double max_wall_seconds;
};
// Goals are matched to a size by exact row count. A size not listed here gets an empty goal
// column.
constexpr Goal kGoals[] = {{1000, 1.0}, {50000, 30.0}};

// The measurements of one ptf-sample run.
struct Figures {
  double wall = 0;
  double cpu = 0;
  double user = 0;
  double peak_mb = 0;
  platform::IoStats io;
  uint64_t file_bytes = 0;  // NEW and OLD together
};

// Converts bytes to MiB by dividing by 2^20, so 1572864 bytes gives 1.5.
double Mb(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Deletes the pair, the statistics file and the log target of any earlier round first, so each run
// writes new files. sync() is called before the child starts, so data left dirty by earlier rounds
// is less likely to be flushed during the measured run.
Figures MakePair(const std::string& program, const std::string& dir,
                 int32_t rows, int round) {
  const std::string stem = dir + "/sample_bench-" + std::to_string(rows);
  const std::string new_file = stem + "-NEW.PTF";
  const std::string old_file = stem + "-OLD.PTF";
  const std::string stats = stem + "-io.txt";
  std::filesystem::remove(new_file);
  std::filesystem::remove(old_file);
  std::filesystem::remove(stats);
  sync();
  // The child gets the row count and both file names as arguments. PTF_IO_STATS in its environment
  // names the file where it leaves its I/O counts. Its output goes to the .log file.
  const bench::ChildRun run = bench::RunChildProgram(
      {program, "--rows", std::to_string(rows), new_file, old_file},
      {"PTF_IO_STATS=" + stats}, stem + ".log");
  // Any failure here throws. main catches the exception, prints the message and exits 1, so the
  // remaining rounds and sizes are not run.
  if (run.exit_code != 0) {
    throw std::runtime_error("ptf-sample ended with exit code " +
                             std::to_string(run.exit_code) + "; see " + stem +
                             ".log");
  }
  Figures f;
  f.wall = run.wall_seconds;
  f.cpu = run.cpu_seconds;
  f.user = run.user_seconds;
  f.peak_mb = Mb(run.peak_rss_bytes);
  if (platform::ReadIoStats(stats, &f.io) != 0) {
    throw std::runtime_error("ptf-sample left no I/O statistics in " + stats);
  }
  // std::filesystem::file_size throws if either file is missing, and main catches that the same
  // way.
  f.file_bytes = std::filesystem::file_size(new_file) +
                 std::filesystem::file_size(old_file);
  std::printf(
      "  %d rows, round %d: %.2f s wall, %.2f s CPU (%.2f user), %" PRIu64
      " flushes (%.2f s), %" PRIu64
      " writes, %.1f MB written, files %.1f MB, "
      "peak %.1f MB\n",
      rows, round, f.wall, f.cpu, f.user, f.io.flushes,
      static_cast<double>(f.io.flush_nanoseconds) / 1e9, f.io.writes,
      Mb(f.io.bytes_written), Mb(f.file_bytes), f.peak_mb);
  // Flushing after each round shows progress even when stdout is a pipe.
  std::fflush(stdout);
  return f;
}

// Succeeds only if the whole text is one number that fits in T. An empty string, "12x" or an
// out-of-range value returns false.
template <class T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Exit status 2 marks a usage error, unlike the 1 used for a failed run.
int Usage() {
  std::fprintf(stderr,
               "Usage: sample_bench [--rounds N] [--program PATH] "
               "[DIRECTORY [ROWS ...]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = kDefaultRounds;
  std::string program = PTF_SAMPLE_PATH;
  std::string dir = "/tmp";
  std::vector<int32_t> sizes;
  bool dir_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A --rounds or --program with nothing after it falls through to the dash check below and ends
    // in Usage.
    if (arg == "--rounds" && i + 1 < argc) {
      if (!ParseNumber(std::string_view(argv[++i]), &rounds) || rounds < 1 ||
          rounds > kMaxRounds) {
        return Usage();
      }
    } else if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (!dir_given) {
      dir = arg;
      dir_given = true;
    } else {
      int32_t rows = 0;
      if (!ParseNumber(arg, &rows) || rows < 0 || rows > kMaxRows) {
        return Usage();
      }
      sizes.push_back(rows);
    }
  }
  if (sizes.empty())
    sizes.assign(std::begin(kDefaultRows), std::end(kDefaultRows));

  try {
    std::printf("ptf-sample: %s\ndirectory: %s, %d round(s)\n", program.c_str(),
                dir.c_str(), rounds);
    std::vector<std::string> lines;
    for (const int32_t rows : sizes) {
      std::vector<Figures> runs;
      for (int r = 1; r <= rounds; ++r) {
        runs.push_back(MakePair(program, dir, rows, r));
      }
      // The runs are sorted in a copy, so `all` below still lists the wall times in round order.
      std::vector<Figures> sorted = runs;
      std::sort(
          sorted.begin(), sorted.end(),
          [](const Figures& a, const Figures& b) { return a.wall < b.wall; });
      // The median index is size/2. With 3 rounds that is index 1, the middle run; with 2 rounds
      // it is also index 1, the slower run.
      const Figures& median = sorted[sorted.size() / 2];
      std::string all;
      for (const Figures& f : runs) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%.2f", all.empty() ? "" : ", ",
                      f.wall);
        all += one;
      }
      std::string goal = "";
      // A goal is met only when the median wall time is strictly under the limit. The limit is
      // shown as an int, so 1.0 prints as "1".
      for (const Goal& g : kGoals) {
        if (g.rows == rows) {
          goal = (median.wall < g.max_wall_seconds ? "met (under "
                                                   : "missed (under ") +
                 std::to_string(static_cast<int>(g.max_wall_seconds)) + " s)";
        }
      }
      char line[512];
      std::snprintf(line, sizeof line,
                    "| %d | %.2f (%s) | %.2f (%.2f) | %" PRIu64
                    " | %.1f | %.1f | %.1f | %s |",
                    rows, median.wall, all.c_str(), median.cpu, median.user,
                    median.io.flushes, Mb(median.io.bytes_written),
                    Mb(median.file_bytes), median.peak_mb, goal.c_str());
      lines.push_back(line);
    }
    // The table is printed only after every size has finished, so any failure leaves no partial
    // table.
    std::printf(
        "\n| rows | wall s (median; rounds) | CPU s (user) | flushes "
        "| MB written | files MB | peak MB | goal |\n"
        "|---|---|---|---|---|---|---|---|\n");
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
