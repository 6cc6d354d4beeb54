/*
 * Asks Windows for the running program's path and process id; a path lookup that fails or
 * overflows the 32768-character buffer yields the caller's fallback.
 */
#include "platform/process.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_names.h"

namespace platform {

std::string ProgramPath(const std::string& fallback) {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return fallback;
  return ToNarrow(std::wstring(buffer.data(), n));
}

uint64_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace platform
