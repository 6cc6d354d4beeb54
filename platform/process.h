// Facts about the running process.
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>

namespace platform {

// The program's own full file path as the operating system reports it;
// `fallback` when it cannot be had.
std::string ProgramPath(const std::string& fallback);

// The operating system's number of this process.
uint64_t ProcessId();

}  // namespace platform

#endif  // PLATFORM_PROCESS_H_
