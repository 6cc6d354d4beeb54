/*
 * Confines every name the engine opens, deletes or renames to the tree beneath one root directory,
 * held as an O_PATH descriptor from construction on. Resolve checks that a name starts with the
 * root and a slash, has the kernel walk the rest beneath that descriptor with openat2, and returns
 * the /proc/self/fd entry of the descriptor it got. Open, Delete and Rename pass those entries to
 * the wrapped file system while HeldFd objects keep the descriptors open, and those objects close
 * them only after the target's call returns.
 */
#include "tools/remote/confined_file_system.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace ptfremote {

namespace {

// Closes a descriptor at the end of a scope.
class HeldFd {
 public:
  HeldFd() = default;
  ~HeldFd() {
    if (fd_ >= 0) close(fd_);
  }
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

int Failed(int error) {
  platform::SetLastError(error);
  return error;
}

// `relative` resolved beneath directory `dir` as an O_PATH descriptor, or
// -1 with errno set.
int OpenBeneath(int dir, const std::string& relative, uint64_t flags) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC | flags;
  // RESOLVE_BENEATH fails with EXDEV on any step out of `dir`, absolute link targets and a leading
  // ".." included.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(
      syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

}  // namespace

ConfinedFileSystem::ConfinedFileSystem(platform::FileSystem* target,
                                       const std::string& root)
    : ForwardingFileSystem(target),
      root_(root),
      root_fd_(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

ConfinedFileSystem::~ConfinedFileSystem() {
  if (root_fd_ >= 0) close(root_fd_);
}

int ConfinedFileSystem::Resolve(const std::string& name, bool in_directory,
                                int* held, std::string* resolved) const {
  // The name must be the root, a slash and at least one more character: with root "/srv", "/srv/a"
  // passes while "/srv", "/srv/" and "/srvx/a" are refused.
  if (root_fd_ < 0 || name.size() <= root_.size() + 1 ||
      name.compare(0, root_.size(), root_) != 0 || name[root_.size()] != '/') {
    return platform::kErrAccessDenied;
  }
  std::string relative = name.substr(root_.size() + 1);
  std::string last;
  if (in_directory) {
    // "/srv/sub/new.ptf" gives directory "sub" and last "new.ptf"; "/srv/new.ptf" gives "." and
    // "new.ptf". The last part is joined to the directory's entry unchecked by the kernel, so "."
    // and ".." are refused, as is an empty one.
    const size_t slash = relative.rfind('/');
    last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    relative = slash == std::string::npos ? "." : relative.substr(0, slash);
    if (last.empty() || last == "." || last == "..") {
      return platform::kErrAccessDenied;
    }
  }
  *held = OpenBeneath(root_fd_, relative, in_directory ? O_DIRECTORY : 0);
  if (*held < 0) {
    // EXDEV: the name or a link on its way leads out of the root; ELOOP: a
    // magic link, or too many links.
    if (errno == EXDEV || errno == ELOOP) return platform::kErrAccessDenied;
    return platform::FromErrnoAt(errno, name);
  }
  *resolved = "/proc/self/fd/" + std::to_string(*held);
  if (in_directory) *resolved += "/" + last;
  return 0;
}

int ConfinedFileSystem::Open(const std::string& name,
                             const platform::FileOpenOptions& options,
                             std::unique_ptr<platform::File>* file) {
  file->reset();
  HeldFd held;
  std::string resolved;
  int rc = Resolve(name, /*in_directory=*/false, held.out(), &resolved);
  // Only a disposition that may create the file retries with its directory, so the target creates
  // it there; with kOpenExisting a missing file stays kErrFileNotFound.
  if (rc == platform::kErrFileNotFound &&
      options.disposition != platform::FileDisposition::kOpenExisting) {
    rc = Resolve(name, /*in_directory=*/true, held.out(), &resolved);
  }
  if (rc != 0) return Failed(rc);
  return target()->Open(resolved, options, file);
}

int ConfinedFileSystem::Delete(const std::string& name) {
  HeldFd held;
  std::string resolved;
  if (const int rc = Resolve(name, true, held.out(), &resolved)) {
    return Failed(rc);
  }
  return target()->Delete(resolved);
}

int ConfinedFileSystem::Rename(const std::string& from, const std::string& to) {
  HeldFd held_from;
  HeldFd held_to;
  std::string resolved_from;
  std::string resolved_to;
  // Both entries must be held at once, since the target's Rename needs both /proc names valid.
  if (const int rc = Resolve(from, true, held_from.out(), &resolved_from)) {
    return Failed(rc);
  }
  if (const int rc = Resolve(to, true, held_to.out(), &resolved_to)) {
    return Failed(rc);
  }
  return target()->Rename(resolved_from, resolved_to);
}

}  // namespace ptfremote
