// Directory listing on Windows: FindFirstFileW/FindNextFileW, with the
// system's own attribute bits (read-only, hidden, system, directory,
// archive are the bits the interface reports) and short names.
#include "platform/directory.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/directory_internal.h"
#include "platform/windows/wide_names.h"

namespace platform {

namespace {

// Both separators are accepted when splitting a name into its directory and its last component.
constexpr char kSeparators[] = "/\\";
// 100-nanosecond ticks from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kNanosPerTick = 100;
constexpr wchar_t kEveryEntry[] = L"*";

// Closes the search handle on every way out of ListDirectory; copying is deleted so the handle is
// closed exactly once.
class FindCloser {
 public:
  explicit FindCloser(HANDLE h) : h_(h) {}
  ~FindCloser() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  FindCloser(const FindCloser&) = delete;
  FindCloser& operator=(const FindCloser&) = delete;

 private:
  HANDLE h_;
};

// Turns one search result into a DirEntry: names in the program's character set, size, local
// modification time and the attribute bits the interface reports.
DirEntry Describe(const WIN32_FIND_DATAW& found) {
  DirEntry entry;
  entry.name = ToNarrow(found.cFileName);
  // Without an 8.3 alternative name, the entry's short name is its long name.
  entry.short_name = found.cAlternateFileName[0] != L'\0'
                         ? ToNarrow(found.cAlternateFileName)
                         : entry.name;
  const bool directory =
      (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Directories report size 0; for files the two 32-bit halves are joined.
  entry.size = directory
                   ? 0
                   : (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
  const uint64_t ticks =
      (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
      found.ftLastWriteTime.dwLowDateTime;
  // Times before 1970 become the epoch, so the unsigned subtraction cannot wrap.
  const uint64_t since_epoch =
      ticks > kUnixEpochTicks ? ticks - kUnixEpochTicks : 0;
  // At 10,000,000 ticks a second, 15,000,000 ticks past the epoch give 1 second plus 5,000,000
  // ticks, which is 500,000,000 nanoseconds.
  entry.modified = ToLocalDateTime(
      static_cast<int64_t>(since_epoch / kTicksPerSecond),
      static_cast<int64_t>((since_epoch % kTicksPerSecond) * kNanosPerTick));
  entry.attributes = static_cast<uint8_t>(found.dwFileAttributes & kAttrMask);
  return entry;
}

}  // namespace

// Every failure, from a malformed name to a missing directory, yields an empty list; results come
// back sorted by name.
std::vector<DirEntry> ListDirectory(const std::string& name, uint8_t filter) {
  std::vector<DirEntry> entries;
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.size() >= MAX_PATH) {
    return entries;
  }
  // For "data\\*.TXT" the leaf is "*.TXT", dir_part is "data\\", and the search below runs over
  // "data\\*".
  const size_t slash = name.find_last_of(kSeparators);
  const std::string leaf =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (leaf.empty()) return entries;  // "dir/" names no entry
  const std::string dir_part =
      slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  // Wildcards are honoured only in the last component.
  if (HasWildcard(dir_part)) return entries;

  const bool pattern = HasWildcard(leaf);
  std::wstring wide;
  // With an empty dir_part the pattern search runs over "*", the current directory.
  if (!ToWide(pattern ? dir_part : name, &wide)) return entries;
  // A pattern is matched here, case-sensitively as on every platform, not
  // by the system, whose matching also looks at short names.
  if (pattern) wide += kEveryEntry;
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW(wide.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return entries;
  FindCloser closer(h);
  do {
    DirEntry entry = Describe(found);
    if (entry.name == "." || entry.name == "..") continue;
    if (pattern && !WildcardMatch(leaf, entry.name)) continue;
    if (!PassesAttributeFilter(entry.attributes, filter)) continue;
    entries.push_back(std::move(entry));
  } while (pattern && FindNextFileW(h, &found));
  // Plain byte comparison, so "B" sorts before "a".
  std::sort(
      entries.begin(), entries.end(),
      [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Splits off the last component, makes its directory a full path, and succeeds only when that path
// is an existing directory; the file itself need not exist.
std::optional<NetworkName> ResolveNetworkName(const std::string& name) {
  const size_t slash = name.find_last_of(kSeparators);
  const std::string file =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  const std::string directory =
      slash == std::string::npos ? "." : name.substr(0, slash + 1);
  std::wstring wide;
  if (!ToWide(directory, &wide)) return std::nullopt;
  // A buffer that is too small makes the call return the length it needs, which the n >= size test
  // catches.
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(
      wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return std::nullopt;
  std::wstring resolved(full.data(), n);
  // Trailing separators are dropped but never below three characters, so a root such as "C:\\"
  // keeps its backslash.
  while (resolved.size() > 3 &&
         (resolved.back() == L'\\' || resolved.back() == L'/')) {
    resolved.pop_back();
  }
  const DWORD attributes = GetFileAttributesW(resolved.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  NetworkName out{"", "", ToNarrow(resolved), file};
  // A UNC name \\machine\share\dir names the machine and the share.
  if (out.directory.rfind("\\\\", 0) == 0) {
    // For "\\\\srv\\pub\\docs" this gives machine "srv", share "pub" and directory "\\docs"; for
    // "\\\\srv\\pub" the directory is "\\".
    const size_t machine_end = out.directory.find('\\', 2);
    if (machine_end != std::string::npos) {
      out.machine = out.directory.substr(2, machine_end - 2);
      const size_t share_end = out.directory.find('\\', machine_end + 1);
      out.share = out.directory.substr(machine_end + 1,
                                       share_end == std::string::npos
                                           ? std::string::npos
                                           : share_end - machine_end - 1);
      out.directory = share_end == std::string::npos
                          ? std::string("\\")
                          : out.directory.substr(share_end);
    }
  }
  return out;
}

// Absolute means a leading separator, or a drive letter followed by a colon and a separator;
// "C:foo" is therefore not absolute.
bool IsAbsolutePath(std::string_view name) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!name.empty() && separator(name.front())) return true;
  return name.size() >= 3 && name[1] == ':' && separator(name[2]) &&
         ((name[0] >= 'A' && name[0] <= 'Z') ||
          (name[0] >= 'a' && name[0] <= 'z'));
}

std::string CurrentDirectory() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n =
      GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  // When the call fails or the path does not fit the buffer, the answer is "/".
  if (n == 0 || n >= buffer.size()) return "/";
  return ToNarrow(std::wstring(buffer.data(), n));
}

}  // namespace platform
