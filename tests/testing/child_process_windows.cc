// The child processes of the tests on Windows: CreateProcessW with standard
// input on NUL and standard output and error in temporary files; Kill is
// TerminateProcess, which ends the child as abruptly as SIGKILL does.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "platform/windows/wide_names.h"
#include "tests/testing/child_process.h"

namespace repair::e2e {

namespace {

// The exit code TerminateProcess gives a killed child; Wait reports it as
// -1, "ended by a signal", like a killed child on Linux.
constexpr UINT kKilledExitCode = 0xDEAD;

// A new empty file for collected output, open for inheritance; its name in
// *name.
HANDLE MakeOutputFile(std::string* name) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"ptc", 0, path) == 0) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE h =
      CreateFileW(path, GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) *name = platform::ToNarrow(path);
  return h;
}

// The child's output as text: its C library ends lines with "\r\n".
std::string ReadWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program,
                           const std::vector<std::string>& args,
                           const ChildOptions& options) {
  // Other users and private mounts are Linux machinery; such a child is not
  // started.
  if (options.uid >= 0 || options.gid >= 0 ||
      !options.read_only_directory.empty()) {
    return;
  }
  const HANDLE out = MakeOutputFile(&out_name_);
  const HANDLE err = MakeOutputFile(&err_name_);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring wide_program, command, directory;
  bool names_ok = platform::ToWide(program, &wide_program) &&
                  platform::ToWide(options.directory, &directory);
  command = platform::QuotedArgument(wide_program);
  for (const std::string& a : args) {
    std::wstring wide;
    names_ok = names_ok && platform::ToWide(a, &wide);
    command += L" " + platform::QuotedArgument(wide);
  }
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      in != INVALID_HANDLE_VALUE && names_ok) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info = {};
    if (CreateProcessW(wide_program.c_str(), command.data(), nullptr, nullptr,
                       TRUE, CREATE_NO_WINDOW, nullptr,
                       directory.empty() ? nullptr : directory.c_str(),
                       &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = static_cast<pid_t>(info.dwProcessId);
    }
  }
  for (HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

ChildProcess::~ChildProcess() {
  if (started() && !reaped_) {
    ProcessResult ignored;
    Kill(&ignored);
  }
  if (process_ != nullptr) CloseHandle(static_cast<HANDLE>(process_));
  std::wstring wide;
  if (!out_name_.empty() && platform::ToWide(out_name_, &wide)) {
    DeleteFileW(wide.c_str());
  }
  if (!err_name_.empty() && platform::ToWide(err_name_, &wide)) {
    DeleteFileW(wide.c_str());
  }
}

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  if (!started()) return result;
  const HANDLE process = static_cast<HANDLE>(process_);
  if (!reaped_) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  result.exit_code =
      static_cast<UINT>(status_) == kKilledExitCode ? -1 : status_;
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
    const HANDLE process = static_cast<HANDLE>(process_);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      running = TerminateProcess(process, kKilledExitCode) != 0;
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
