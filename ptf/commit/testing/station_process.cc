/*
 * Runs a station program as a child process whose standard input and output are pipes held by the
 * parent. The constructor spawns the child. ReadLine splits its output into lines through a buffer
 * that keeps any partial line between calls, and WriteLine and CloseInput drive its input. Kill
 * and Wait end the child and reap it once. The destructor kills a child that still runs and closes
 * both pipe ends.
 */
#include "ptf/commit/testing/station_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace ptf::testing {

StationProcess::StationProcess(const std::string& program,
                               const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  // in[0] becomes the child's standard input and in[1] the parent's writing end; out is the
  // reverse. If a pipe fails, pid_ stays -1 and started() is false.
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child must not hold the parent's ends. Otherwise it would never see the end of its input,
  // and the parent would never see the end of its output.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                             argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends for the same reason: once the child exits, read returns 0
  // and ReadLine returns nothing.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (rc != 0) pid_ = -1;
}

StationProcess::~StationProcess() {
  if (started() && !reaped_) Kill();
  CloseInput();
  if (out_ >= 0) close(out_);
}

std::optional<std::string> StationProcess::ReadLine(int timeout_ms) {
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    // The timeout applies to each wait, not to the whole call, so a line that arrives in several
    // chunks can take longer in total. A signal restarts the wait.
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void StationProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  if (in_ >= 0) {
    [[maybe_unused]] const ssize_t n = write(in_, text.data(), text.size());
  }
}

void StationProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void StationProcess::Kill() {
  if (!started() || reaped_) return;
  kill(pid_, SIGKILL);
  Wait();
}

int StationProcess::Wait() {
  if (!started()) return -1;
  if (!reaped_) {
    // waitpid is retried when a signal interrupts it. The status is kept, so later calls return
    // the same value, which is -1 for a child ended by a signal.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace ptf::testing
