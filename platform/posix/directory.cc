/*
 * Lists directory entries on POSIX as DirEntry records and answers questions about paths.
 * ListDirectory splits a name at its last slash. A leaf without wildcards is described directly;
 * otherwise the directory is read, each matching entry is described, and the result is sorted by
 * name. Describe derives the attributes from stat, falling back to lstat for links whose target
 * cannot be reached.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/directory_internal.h"

namespace platform {

namespace {

// The entry at `path` named `leaf`, or false when it cannot be examined.
bool Describe(const std::string& path, const std::string& leaf,
              DirEntry* entry) {
  struct stat st;
  bool dangling = false;
  // stat follows symbolic links. When it fails but lstat succeeds, the entry counts as dangling
  // and the data from lstat is used.
  if (stat(path.c_str(), &st) != 0) {
    if (lstat(path.c_str(), &st) != 0) return false;
    dangling = true;
  }
  uint8_t attributes = 0;
  // Anything that is neither a regular file nor a directory, dangling entries included, is marked
  // system. A missing owner write bit makes an entry read-only, and a leading dot makes it hidden.
  if (dangling || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    attributes |= kAttrSystem;
  }
  if (!dangling && S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (!dangling && S_ISREG(st.st_mode)) attributes |= kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (!leaf.empty() && leaf[0] == '.') attributes |= kAttrHidden;

  entry->name = leaf;
  entry->short_name = leaf;
  // Only regular files report a size. For a dangling entry st describes the link itself, so its
  // size is 0.
  entry->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  entry->modified = ToLocalDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  entry->attributes = attributes & kAttrMask;
  return true;
}

}  // namespace

std::vector<DirEntry> ListDirectory(const std::string& name, uint8_t filter) {
  std::vector<DirEntry> entries;
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.size() >= PATH_MAX) {
    return entries;
  }
  const size_t slash = name.rfind('/');
  const std::string leaf =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (leaf.empty()) return entries;  // "dir/" names no entry
  // For example, "a/b*.c" gives directory "a" and leaf "b*.c", "/x" gives "/" and "x", and "x"
  // alone gives "." and "x".
  const std::string dir =
      slash == std::string::npos
          ? std::string(".")
          : (slash == 0 ? std::string("/") : name.substr(0, slash));
  if (HasWildcard(dir)) return entries;

  if (!HasWildcard(leaf)) {
    DirEntry entry;
    if (Describe(name, leaf, &entry) &&
        PassesAttributeFilter(entry.attributes, filter)) {
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return entries;
  // Avoids a doubled slash: entries of "/" are named "/name", not "//name".
  const std::string prefix = (dir == "/") ? dir : dir + "/";
  while (const struct dirent* de = readdir(d.get())) {
    const std::string entry_name = de->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (!WildcardMatch(leaf, entry_name)) continue;
    DirEntry entry;
    if (Describe(prefix + entry_name, entry_name, &entry) &&
        PassesAttributeFilter(entry.attributes, filter)) {
      entries.push_back(std::move(entry));
    }
  }
  // readdir returns entries in no set order; sorting by name makes the result stable.
  std::sort(
      entries.begin(), entries.end(),
      [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<NetworkName> ResolveNetworkName(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string file =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") return std::nullopt;
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                             : name.substr(0, slash);
  char resolved[PATH_MAX];
  if (realpath(directory.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat st;
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return NetworkName{"", "", resolved, file};
}

bool IsAbsolutePath(std::string_view name) {
  return !name.empty() && name.front() == '/';
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  // When getcwd fails, for instance because the path is longer than the buffer, the answer falls
  // back to "/".
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

}  // namespace platform
