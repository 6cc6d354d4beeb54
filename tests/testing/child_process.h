// Test helper: runs a program of this project as a child process, with its
// standard input on /dev/null (not a terminal, so the programs run
// unattended) and its standard output and error collected.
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

class ChildProcess {
 public:
  // Starts `program` with `args`; check started().
  ChildProcess(const std::string& program,
               const std::vector<std::string>& args);
  // Kills the child if it still runs, reaps it and removes the files that
  // collected its output.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for the child to end and returns its result.
  ProcessResult Wait();

  // SIGKILL, then Wait. Returns whether the child still ran when the signal
  // was sent.
  bool Kill(ProcessResult* result);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_name_;
  std::string err_name_;
};

// Starts `program`, waits for it and returns its result.
ProcessResult RunProgram(const std::string& program,
                         const std::vector<std::string>& args);

}  // namespace repair::e2e

#endif  // TESTS_TESTING_CHILD_PROCESS_H_
