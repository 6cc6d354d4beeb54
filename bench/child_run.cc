/*
 * Runs a benchmark's child program and collects its figures. RunChildProgram puts the inherited
 * environment plus `env` into a list, forks, points the child's input at /dev/null and its output
 * and errors at `log`, then execs. FinishChild then waits with wait4 and turns that call's
 * resource usage into a ChildRun.
 */
#include "bench/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace bench {

ChildRun FinishChild(pid_t pid, std::chrono::steady_clock::time_point start) {
  ChildRun run;
  int status = 0;
  struct rusage usage = {};
  // A wait cut short by a signal (EINTR) is retried; any other failure throws.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const auto tv = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.user_seconds = tv(usage.ru_utime);
  run.cpu_seconds = run.user_seconds + tv(usage.ru_stime);
  // Takes ru_maxrss as kilobytes: 20480 gives 20971520 bytes.
  run.peak_rss_bytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ChildRun RunChildProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         const std::string& log) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  // The added entries come after the inherited ones.
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  std::fflush(nullptr);
  // Taken before fork, so the wall time includes fork and exec.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 means the redirection failed and 127 that execve failed. Without a PATH
    // search, args[0] must be a path.
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return FinishChild(pid, start);
}

}  // namespace bench
