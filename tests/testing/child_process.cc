/*
 * Starts a test program as a child process on POSIX, with standard input on /dev/null and standard
 * output and error written to fresh temporary files that Wait reads back whole. A child that needs
 * no working directory, user, group or read-only mount is started with posix_spawn; any other
 * child is forked, runs PrepareChild, then execve. Wait reaps the child at most once and keeps its
 * status in status_ and reaped_, so Kill and later Waits all report the same result. The
 * destructor kills an unreaped child and unlinks both output files.
 */
#include "tests/testing/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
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
  // Uses TMPDIR when it is set and non-empty, else /tmp; mkstemp fills in the six X's in place,
  // and on failure it returns -1 and *name is left untouched.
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

// In the child after fork (system calls only): sets up what `options` asks
// for; false when the read-only directory could not be had.
bool PrepareChild(const ChildOptions& options) {
  if (!options.read_only_directory.empty()) {
    const char* dir = options.read_only_directory.c_str();
    // When a plain mount namespace is refused, a new user namespace is asked for together with it.
    if (unshare(CLONE_NEWNS) != 0 &&
        unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return false;
    }
    // Making / recursively private first keeps the bind mount and its remount from reaching the
    // parent's mounts; the read-only flag takes effect only through a second, remounting call on
    // the bind.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0) {
      return false;
    }
  }
  // Later failures end with 127, the same code as a failed dup2 or execve, so only
  // kNoReadOnlyMount singles out the mount step.
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
    _exit(127);
  }
  // Groups and gid are set before the uid, because once the uid is no longer root they could not
  // be changed.
  if (options.gid >= 0 && (setgroups(0, nullptr) != 0 ||
                           setgid(static_cast<gid_t>(options.gid)) != 0)) {
    _exit(127);
  }
  if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) {
    _exit(127);
  }
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program,
                           const std::vector<std::string>& args,
                           const ChildOptions& options) {
  const int out = MakeOutputFile(&out_name_);
  const int err = MakeOutputFile(&err_name_);
  const int in = open("/dev/null", O_RDONLY);
  const bool plain = options.directory.empty() && options.uid < 0 &&
                     options.gid < 0 && options.read_only_directory.empty();
  // If any of the three descriptors failed to open, no child is started: pid_ stays -1 and Wait
  // returns exit_code -2.
  if (out >= 0 && err >= 0 && in >= 0 && !plain) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
          dup2(err, STDERR_FILENO) < 0) {
        _exit(127);
      }
      if (!PrepareChild(options)) _exit(kNoReadOnlyMount);
      execve(program.c_str(), argv.data(), environ);
      _exit(127);
    }
  } else if (out >= 0 && err >= 0 && in >= 0) {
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
  // The child has its own copies of these descriptors, so the parent closes its ones in every
  // case; the output files stay reachable by name.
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
    // Retries a waitpid cut short by a signal; status_ keeps the raw status so that later Waits
    // decode the same value.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  // A child ended by a signal, such as Kill's SIGKILL, gets -1.
  result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  result.out = ReadWhole(out_name_);
  result.err = ReadWhole(err_name_);
  return result;
}

std::string ChildProcess::ErrorOutputSoFar() const {
  return err_name_.empty() ? std::string() : ReadWhole(err_name_);
}

bool ChildProcess::Kill(ProcessResult* result) {
  bool running = false;
  if (started() && !reaped_) {
    // A child that has ended but not been reaped is not running any more.
    int status = 0;
    // A child that has already exited is reaped here and gets no SIGKILL, so Kill returns false
    // for it.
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
                         const std::vector<std::string>& args,
                         const ChildOptions& options) {
  ChildProcess child(program, args, options);
  return child.Wait();
}

}  // namespace repair::e2e
