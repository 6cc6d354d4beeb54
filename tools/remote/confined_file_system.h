// The file system of ptf-server's engine: it reaches only the files beneath
// the server's root.
//
// Each name is resolved beneath the root's directory by the kernel at the
// moment of the open (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS): a symbolic link that leads out of the root, made
// or swapped inside it at any time after the client's name was checked, is
// refused then (kErrAccessDenied), never followed. The file so found is
// opened by the wrapped file system through its descriptor's entry in
// /proc/self/fd, which is exactly that file, so sharing and locks work as
// for any other station. A file that does not exist yet is created in its
// directory found the same way; deleting and renaming work the same way.
#ifndef TOOLS_REMOTE_CONFINED_FILE_SYSTEM_H_
#define TOOLS_REMOTE_CONFINED_FILE_SYSTEM_H_

#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/forwarding_file.h"

namespace ptfremote {

class ConfinedFileSystem final : public platform::ForwardingFileSystem {
 public:
  // `root` is a canonical directory name; `target` opens the files.
  ConfinedFileSystem(platform::FileSystem* target, const std::string& root);
  ~ConfinedFileSystem() override;

  // Whether the root could be opened; without it every name is refused.
  bool valid() const { return root_fd_ >= 0; }

  int Open(const std::string& name, const platform::FileOpenOptions& options,
           std::unique_ptr<platform::File>* file) override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;

 private:
  // The entry `name` resolved beneath the root, as a name the target can
  // open: its /proc/self/fd entry, whose descriptor `held` keeps; with
  // `in_directory`, its directory resolved so and its last component (for a
  // file that may not exist yet, or an entry to delete or rename).
  int Resolve(const std::string& name, bool in_directory, int* held,
              std::string* resolved) const;

  const std::string root_;
  int root_fd_ = -1;
};

}  // namespace ptfremote

#endif  // TOOLS_REMOTE_CONFINED_FILE_SYSTEM_H_
