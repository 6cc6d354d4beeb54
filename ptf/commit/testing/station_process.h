// Test helper: a station program run as a child process, spoken to through
// its standard input and output (pipes; on Windows started with
// CreateProcessW and killed with TerminateProcess).
#ifndef PTF_COMMIT_TESTING_STATION_PROCESS_H_
#define PTF_COMMIT_TESTING_STATION_PROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ptf::testing {

class StationProcess {
 public:
  // Starts `program` with `args`. Check started() afterwards.
  StationProcess(const std::string& program,
                 const std::vector<std::string>& args);
  // Kills the child if it still runs and reaps it.
  ~StationProcess();
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line the child prints (without its newline), or nothing when
  // `timeout_ms` passes first or the output ends.
  std::optional<std::string> ReadLine(int timeout_ms = 10000);

  // Sends a line; closes the child's standard input.
  void WriteLine(const std::string& line);
  void CloseInput();

  // SIGKILL (TerminateProcess), then waits for the child.
  void Kill();
  // Waits for the child to end; returns its exit status (-1 when killed).
  int Wait();

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;   // the child's process handle
  void* in_pipe_ = nullptr;   // the writing end of its standard input
  void* out_pipe_ = nullptr;  // the reading end of its standard output
#endif
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // the child's standard output
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace ptf::testing

#endif  // PTF_COMMIT_TESTING_STATION_PROCESS_H_
