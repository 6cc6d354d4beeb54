/*
 * Converts names between the ANSI code page and UTF-16, maps Windows error codes to the platform's
 * numbers, and quotes command-line arguments. Each conversion asks the system twice: first for the
 * length, then to fill a buffer of exactly that length. ToWide treats bytes the code page rejects
 * as failure, while ToNarrow returns an empty string when the system cannot convert.
 */
#include "platform/windows/wide_names.h"

#include <windows.h>

#include "platform/errors.h"

namespace platform {

bool ToWide(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  // An empty name converts to an empty wide string; the system call is never made.
  if (narrow.empty()) return true;
  const int n =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<size_t>(n));
  // Success requires the second pass to write exactly the length the first pass reported.
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(),
                             static_cast<int>(narrow.size()), wide->data(),
                             n) == n;
}

std::string ToNarrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                          nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                      narrow.data(), n, nullptr, nullptr);
  return narrow;
}

int FromWindowsError(unsigned long code) {
  switch (code) {
    case ERROR_SUCCESS:
      return kErrNone;
    case ERROR_INVALID_FUNCTION:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_ACCESS:
    case ERROR_INVALID_DATA:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_WRITE_PROTECT:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_HANDLE_EOF:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_SUPPORTED:
    case ERROR_FILE_EXISTS:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NOT_LOCKED:
      // Codes the engine knows keep their Windows value.
      return static_cast<int>(code);
    // Codes outside that set are folded into the nearest known number.
    case ERROR_OUTOFMEMORY:
      return kErrNotEnoughMemory;
    case ERROR_DISK_FULL:
      return kErrHandleDiskFull;
    case ERROR_ALREADY_EXISTS:
      return kErrFileExists;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return kErrInvalidName;
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return kErrPathNotFound;
    // A pending lock request is reported as a lock conflict.
    case ERROR_IO_PENDING:
      return kErrLockViolation;
    default:
      return kErrGeneralFailure;
  }
}

std::wstring QuotedArgument(const std::wstring& arg) {
  // Arguments with no space, tab or quote pass unchanged; an empty argument becomes "" so it still
  // counts as one argument.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // For a\"b, the single backslash before the quote becomes three, then the quote follows,
    // giving "a\\\"b" in quotes.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace platform
