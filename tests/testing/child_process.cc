#include "tests/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace repair::e2e {

namespace {

// A new empty file for collected output; its name in *name.
int MakeOutputFile(std::string* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  pattern += "/ptf-child-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) *name = pattern;
  return fd;
}

std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program,
                           const std::vector<std::string>& args) {
  const int out = MakeOutputFile(&out_name_);
  const int err = MakeOutputFile(&err_name_);
  const int in = open("/dev/null", O_RDONLY);
  if (out >= 0 && err >= 0 && in >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(),
                    environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (int fd : {out, err, in}) {
    if (fd >= 0) close(fd);
  }
}

ChildProcess::~ChildProcess() {
  if (started() && !reaped_) {
    ProcessResult ignored;
    Kill(&ignored);
  }
  if (!out_name_.empty()) unlink(out_name_.c_str());
  if (!err_name_.empty()) unlink(err_name_.c_str());
}

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  if (!started()) return result;
  if (!reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  result.out = ReadWhole(out_name_);
  result.err = ReadWhole(err_name_);
  return result;
}

bool ChildProcess::Kill(ProcessResult* result) {
  bool running = false;
  if (started() && !reaped_) {
    // A child that has ended but not been reaped is not running any more.
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      reaped_ = true;
    } else {
      running = kill(pid_, SIGKILL) == 0;
    }
  }
  *result = Wait();
  return running;
}

ProcessResult RunProgram(const std::string& program,
                         const std::vector<std::string>& args) {
  ChildProcess child(program, args);
  return child.Wait();
}

}  // namespace repair::e2e
