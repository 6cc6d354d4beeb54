// Child processes of the benchmark programs: a program or a forked body run
// to its end, with its wall time, its own CPU time and peak memory (wait4).
#ifndef BENCH_CHILD_RUN_H_
#define BENCH_CHILD_RUN_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double wall_seconds = 0;
  double cpu_seconds = 0;  // user and system
  double user_seconds = 0;
  uint64_t peak_rss_bytes = 0;
  int exit_code = -1;   // -1 when killed by a signal
  std::string payload;  // what a forked body wrote to its result pipe
};

// Waits for the child `pid`, started at `start`, and takes its figures.
// Throws std::runtime_error when it cannot be waited for.
ChildRun FinishChild(pid_t pid, std::chrono::steady_clock::time_point start);

// Runs `argv` with standard input from /dev/null and standard output and
// error into `log`, `env` added to the environment. Throws
// std::runtime_error when no child can be started.
ChildRun RunChildProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         const std::string& log);

}  // namespace bench

#endif  // BENCH_CHILD_RUN_H_
