// The station child process on Windows: anonymous pipes for its standard
// input and output, CreateProcessW to start it, TerminateProcess to kill it
// as abruptly as SIGKILL does.
#include <windows.h>

#include "platform/clock.h"
#include "platform/windows/wide_names.h"
#include "ptf/commit/testing/station_process.h"

namespace ptf::testing {

namespace {

// The exit code TerminateProcess gives a killed child; Wait reports -1.
constexpr UINT kKilledExitCode = 0xDEAD;
// How often ReadLine looks for output while it waits.
constexpr uint32_t kPollMilliseconds = 2;

}  // namespace

StationProcess::StationProcess(const std::string& program,
                               const std::vector<std::string>& args) {
  std::wstring wide_program;
  // A name or argument that does not convert leaves pid_ at -1, so started() is false. Each part
  // is quoted and joined to the others by a space.
  if (!platform::ToWide(program, &wide_program)) return;
  std::wstring command = platform::QuotedArgument(wide_program);
  for (const std::string& a : args) {
    std::wstring wide;
    if (!platform::ToWide(a, &wide)) return;
    command += L" " + platform::QuotedArgument(wide);
  }
  // The pipes are created inheritable so that the child can receive its ends through STARTUPINFOW.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    return;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into its command line, hence the writable command.data(). TRUE lets
  // the child inherit the handles that are still marked inheritable.
  const BOOL ok =
      CreateProcessW(wide_program.c_str(), command.data(), nullptr, nullptr,
                     TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // The parent closes the child's ends whether or not the start succeeded. Closing in_pipe_ then
  // gives the child the end of its input, and the child's exit ends the parent's reads.
  CloseHandle(in_read);
  CloseHandle(out_write);
  in_pipe_ = in_write;
  out_pipe_ = out_read;
  // in_ holds no descriptor on this platform: 0 marks the input as open, and CloseInput sets it to
  // -1.
  in_ = 0;  // open
  // After a failed start the pipe handles stay set for the destructor to close, while pid_ stays
  // -1.
  if (!ok) return;
  // Only the process handle is kept, for TerminateProcess and the wait.
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<pid_t>(info.dwProcessId);
}

StationProcess::~StationProcess() {
  if (started() && !reaped_) Kill();
  CloseInput();
  if (out_pipe_ != nullptr) CloseHandle(static_cast<HANDLE>(out_pipe_));
  if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
}

std::optional<std::string> StationProcess::ReadLine(int timeout_ms) {
  // The deadline is in hundredths, rounded up: 10000 ms gives 1000, and 15 ms gives 2. Unlike the
  // poll version, one deadline covers the whole call.
  const int64_t deadline = platform::ClockHundredths() + (timeout_ms + 9) / 10;
  const HANDLE out = static_cast<HANDLE>(out_pipe_);
  for (;;) {
    const size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      // The child's C library writes text lines with "\r\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (out == nullptr) return std::nullopt;
    DWORD available = 0;
    // PeekNamedPipe looks without blocking, so ReadFile below runs only when bytes are available
    // and cannot block past the deadline.
    if (!PeekNamedPipe(out, nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;  // the child closed its output
    }
    if (available == 0) {
      if (platform::ClockHundredths() >= deadline) return std::nullopt;
      platform::SleepMilliseconds(kPollMilliseconds);
      continue;
    }
    char chunk[256];
    DWORD n = 0;
    if (!ReadFile(out, chunk, sizeof chunk, &n, nullptr) || n == 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, n);
  }
}

void StationProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  if (in_pipe_ != nullptr) {
    DWORD n = 0;
    // Whether all the bytes were written is not checked.
    WriteFile(static_cast<HANDLE>(in_pipe_), text.data(),
              static_cast<DWORD>(text.size()), &n, nullptr);
  }
}

void StationProcess::CloseInput() {
  // Closing the writing end gives the child the end of its input, which the station's hold-read
  // and lock commands wait for.
  if (in_pipe_ != nullptr) CloseHandle(static_cast<HANDLE>(in_pipe_));
  in_pipe_ = nullptr;
  in_ = -1;
}

void StationProcess::Kill() {
  if (!started() || reaped_) return;
  TerminateProcess(static_cast<HANDLE>(process_), kKilledExitCode);
  Wait();
}

int StationProcess::Wait() {
  if (!started()) return -1;
  const HANDLE process = static_cast<HANDLE>(process_);
  if (!reaped_) {
    // The exit code is read once and cached. A child ended by Kill reports -1, as does one that
    // exits with kKilledExitCode on its own.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  return static_cast<UINT>(status_) == kKilledExitCode ? -1 : status_;
}

}  // namespace ptf::testing
