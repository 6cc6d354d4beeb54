/*
 * Reports the running process's file path and process id through POSIX calls.
 */
#include "platform/process.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProgramPath(const std::string& fallback) {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator and truncates silently, so a result that fills the buffer counts
  // as failure.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return fallback;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

uint64_t ProcessId() { return static_cast<uint64_t>(getpid()); }

}  // namespace platform
