// The file of I/O counts (WriteIoStats, ReadIoStats) and its report when the
// process ends.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/io_stats_internal.h"

namespace platform {

namespace {

constexpr char kIoStatsVariable[] = "PTF_IO_STATS";

// fopen modes; where the C library knows it, "e" keeps the stream out of
// child processes.
#ifdef _WIN32
constexpr char kWriteMode[] = "w";
constexpr char kReadMode[] = "r";
#else
constexpr char kWriteMode[] = "we";
constexpr char kReadMode[] = "re";
#endif

// Records `error` as the thread's last error and hands it back, so each failure path is a single
// return.
int Fail(int error) {
  SetLastError(error);
  return error;
}

// The names of the counts in a statistics file, in the order written.
struct IoStatsField {
  const char* name;
  uint64_t IoStats::*value;
};
// One table serves both writing and reading: through the pointers to members, WriteIoStats and
// ReadIoStats walk the same four counts in the same order.
constexpr IoStatsField kIoStatsFields[] = {
    {"flushes", &IoStats::flushes},
    {"writes", &IoStats::writes},
    {"bytes_written", &IoStats::bytes_written},
    {"flush_nanoseconds", &IoStats::flush_nanoseconds},
};

}  // namespace

IoCounters g_io_counters;

// Each counter is loaded on its own with relaxed order, so the four values need not come from one
// instant while other threads are still counting.
IoStats GetIoStats() {
  IoStats stats;
  stats.flushes = g_io_counters.flushes.load(std::memory_order_relaxed);
  stats.writes = g_io_counters.writes.load(std::memory_order_relaxed);
  stats.bytes_written =
      g_io_counters.bytes_written.load(std::memory_order_relaxed);
  stats.flush_nanoseconds =
      g_io_counters.flush_nanoseconds.load(std::memory_order_relaxed);
  return stats;
}

void ReportIoStatsAtExit() {
  const char* path = std::getenv(kIoStatsVariable);
  // An unset or empty variable means no report.
  if (path == nullptr || path[0] == '\0') return;
  if (WriteIoStats(path, GetIoStats()) != kErrNone) {
    std::fprintf(stderr, "cannot write the I/O statistics to %s\n", path);
  }
}

int WriteIoStats(const std::string& path, const IoStats& stats) {
  // Mode "w" truncates an existing file, so the report replaces it.
  std::FILE* out = std::fopen(path.c_str(), kWriteMode);
  if (out == nullptr) return Fail(FromErrnoAt(errno, path));
  for (const IoStatsField& field : kIoStatsFields) {
    std::fprintf(out, "%s %" PRIu64 "\n", field.name, stats.*field.value);
  }
  // The stream's error flag must be read before fclose, which frees the stream. A failing close,
  // which may flush buffered lines, takes precedence as the reported error.
  const bool failed = std::ferror(out) != 0;
  const int close_errno = std::fclose(out) != 0 ? errno : 0;
  if (failed || close_errno != 0) {
    return Fail(close_errno != 0 ? FromErrno(close_errno) : kErrWriteFault);
  }
  return kErrNone;
}

int ReadIoStats(const std::string& path, IoStats* stats) {
  *stats = IoStats();
  std::FILE* in = std::fopen(path.c_str(), kReadMode);
  if (in == nullptr) return Fail(FromErrnoAt(errno, path));
  bool seen[std::size(kIoStatsFields)] = {};
  char name[32];
  uint64_t value = 0;
  int result = kErrNone;
  int matched;
  // "%31s" keeps a name within the 32-byte buffer. Names not in the table are skipped, and a
  // repeated name keeps its last value.
  while ((matched = std::fscanf(in, "%31s %" SCNu64, name, &value)) == 2) {
    for (size_t i = 0; i < std::size(kIoStatsFields); ++i) {
      if (std::strcmp(name, kIoStatsFields[i].name) == 0) {
        (*stats).*kIoStatsFields[i].value = value;
        seen[i] = true;
      }
    }
  }
  // The loop must end at a clean end of file with all four names seen. For "flushes 3\nwrites
  // many\n" the second fscanf matches only the name and returns 1, so the file is refused.
  if (matched != EOF || std::ferror(in) != 0 ||
      !std::all_of(std::begin(seen), std::end(seen),
                   [](bool s) { return s; })) {
    result = kErrInvalidData;
  }
  std::fclose(in);
  // On any failure *stats is zeroed again rather than left half filled.
  if (result != kErrNone) {
    *stats = IoStats();
    return Fail(result);
  }
  return kErrNone;
}

}  // namespace platform
