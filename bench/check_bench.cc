// check_bench [--rounds N] [DIRECTORY [ROWS]]
//
// ptf-check on the two files of a ptf-sample pair of ROWS records (default
// 50,000): NEW (MCB in the current layout, 39 keys, memos mostly empty)
// and OLD (MCB in the old layout with its memos filled). Each round runs
// ptf-check as a child process on each file; wall time is taken around the
// process, CPU time and peak resident memory are the child's own (wait4).
// The pair is kept in DIRECTORY as check_bench_ROWS_NEW.PTF and
// check_bench_ROWS_OLD.PTF and made (through ptf-sample's code) only when
// missing; making 50,000 records takes several minutes.
//
// Goal: at most 2 seconds and at most 32 MB of memory per file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sample_pair.h"

extern char** environ;

namespace {

struct Run {
  int exit_code = -1;
  double wall_s = 0;
  double cpu_s = 0;
  double peak_mb = 0;
};

Run RunCheck(const std::string& file) {
  const std::string program = PTF_CHECK_PATH;
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>(file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                  environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  posix_spawn_file_actions_destroy(&actions);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      positional.push_back(arg);
    }
  }
  const std::string directory = positional.size() > 0 ? positional[0] : "/tmp";
  const int rows =
      positional.size() > 1 ? std::atoi(positional[1].c_str()) : 50000;
  const std::string stem =
      directory + "/check_bench_" + std::to_string(rows) + "_";
  ptf::tools::SampleOptions options;
  options.new_file = stem + "NEW.PTF";
  options.old_file = stem + "OLD.PTF";
  options.rows = rows;
  options.force = true;
  if (!std::filesystem::exists(options.new_file) ||
      !std::filesystem::exists(options.old_file)) {
    std::printf("making the pair of %d records in %s ...\n", rows,
                directory.c_str());
    std::fflush(stdout);
    try {
      ptf::tools::MakeSamplePair(options);
    } catch (const ptf::tools::SampleError& e) {
      std::fprintf(stderr, "check_bench: %s\n", e.what());
      return 1;
    }
  }
  std::printf("| File | size MB | round | exit | wall s | CPU s | peak MB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  bool met = true;
  for (const std::string& file : {options.new_file, options.old_file}) {
    const double size_mb =
        static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    for (int round = 1; round <= rounds; ++round) {
      const Run run = RunCheck(file);
      std::printf("| %s | %.1f | %d | %d | %.2f | %.2f | %.1f |\n",
                  std::filesystem::path(file).filename().c_str(), size_mb,
                  round, run.exit_code, run.wall_s, run.cpu_s, run.peak_mb);
      std::fflush(stdout);
      if (run.exit_code != 0 || run.wall_s > 2.0 || run.peak_mb > 32.0) {
        met = false;
      }
    }
  }
  std::printf("goal (consistent, at most 2 s and 32 MB each run): %s\n",
              met ? "met" : "missed");
  return 0;
}
