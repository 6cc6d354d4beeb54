// The process's I/O counts and their report at exit, shared by the file
// systems of every platform: each counts its writes and flushes here and
// registers the report with std::atexit while its statics are initialised.
#ifndef PLATFORM_IO_STATS_INTERNAL_H_
#define PLATFORM_IO_STATS_INTERNAL_H_

#include <atomic>
#include <cstdint>

namespace platform {

// The process's I/O counts, kept by the file system of the platform and
// read by GetIoStats(). Constant-initialised: valid before any static.
struct IoCounters {
  std::atomic<uint64_t> flushes{0};
  std::atomic<uint64_t> writes{0};
  std::atomic<uint64_t> bytes_written{0};
  std::atomic<uint64_t> flush_nanoseconds{0};
};
extern IoCounters g_io_counters;

inline void Count(std::atomic<uint64_t>* counter, uint64_t amount) {
  counter->fetch_add(amount, std::memory_order_relaxed);
}

// Writes GetIoStats() to the file named by the environment variable
// PTF_IO_STATS, when it names one; a failure is reported on standard error.
void ReportIoStatsAtExit();

}  // namespace platform

#endif  // PLATFORM_IO_STATS_INTERNAL_H_
