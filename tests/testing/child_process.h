// Test helper: runs a program of this project as a child process, with its
// standard input on /dev/null (NUL on Windows) (not a terminal, so the programs
// run unattended) and its standard output and error collected.
#ifndef TESTS_TESTING_CHILD_PROCESS_H_
#define TESTS_TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace repair::e2e {

struct ProcessResult {
  // The exit code; -1 when the child was ended by a signal, -2 when it could
  // not be started.
  int exit_code = -2;
  std::string out;  // standard output
  std::string err;  // standard error
};

// How a child is started, beyond its program and arguments.
struct ChildOptions {
  // The working directory; empty: this process's.
  std::string directory;
  // Run as this user and group (dropped to before the program starts;
  // needs root; Linux only); -1: as this process.
  int uid = -1;
  int gid = -1;
  // A directory the child sees read-only: the child gets a mount namespace
  // of its own (a user namespace too when that is what it takes) in which
  // the directory is bind-mounted onto itself read-only. When that cannot
  // be set up the child ends with kNoReadOnlyMount without running the
  // program. Linux only.
  std::string read_only_directory;
};

// The exit code of a child whose read-only directory could not be set up.
inline constexpr int kNoReadOnlyMount = 121;

class ChildProcess {
 public:
  // Starts `program` with `args`; check started().
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options = {});
  // Kills the child if it still runs, reaps it and removes the files that
  // collected its output.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's process id, for signals other than the Kill below.
  pid_t pid() const { return pid_; }

  // Waits for the child to end and returns its result.
  ProcessResult Wait();

  // What the child has written to standard error so far.
  std::string ErrorOutputSoFar() const;

  // SIGKILL (TerminateProcess on Windows), then Wait. Returns whether the child
  // still ran when the signal was sent.
  bool Kill(ProcessResult* result);

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;  // the child's process handle
#endif
  bool reaped_ = false;
  int status_ = 0;
  std::string out_name_;
  std::string err_name_;
};

// Starts `program`, waits for it and returns its result.
ProcessResult RunProgram(const std::string& program,
                         const std::vector<std::string>& args,
                         const ChildOptions& options = {});

}  // namespace repair::e2e

#endif  // TESTS_TESTING_CHILD_PROCESS_H_
