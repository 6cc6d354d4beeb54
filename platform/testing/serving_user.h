#pragma once
// For tests and benchmarks that start ptf-server: as root it serves as the
// owner of its root directory, which must not be root.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace platform::testing {

// When this process is root, gives directory `root` and everything in it to
// the user "nobody" and lets every user pass through the directories above
// it, so that a server dropping to the root's owner can work on its files.
// Returns that user's id; nullopt when this process is not root (the server
// then serves as this process's user) or there is no user "nobody".
inline std::optional<uid_t> GiveRootToNobody(const std::string& root) {
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  namespace fs = std::filesystem;
  std::error_code error;
  if (lchown(root.c_str(), uid, gid) != 0) return std::nullopt;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (lchown(entry.path().c_str(), uid, gid) != 0) return std::nullopt;
  }
  for (fs::path dir = fs::path(root).parent_path();
       !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add, error);
  }
  return uid;
}

}  // namespace platform::testing
