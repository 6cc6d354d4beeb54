// What this process has used so far, for the benchmark programs.
#ifndef BENCH_PROCESS_USAGE_H_
#define BENCH_PROCESS_USAGE_H_

#include <sys/resource.h>

namespace bench {

// User plus system CPU seconds of this process so far.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident memory of this process so far, in KiB.
inline long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace bench

#endif  // BENCH_PROCESS_USAGE_H_
