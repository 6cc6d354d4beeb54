// Directory listing of a name or a wild-card pattern, with an attribute
// filter in the manner of the classic DOS file attributes, and the current
// directory.
#ifndef PLATFORM_DIRECTORY_H_
#define PLATFORM_DIRECTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform {

// Attribute bits of a directory entry.
enum : uint8_t {
  kAttrReadOnly = 0x01,   // the owner may not write it
  kAttrHidden = 0x02,     // its name starts with "."
  kAttrSystem = 0x04,     // neither a regular file nor a directory
  kAttrDirectory = 0x10,  // a directory
  kAttrArchive = 0x20,    // set for every regular file (Linux keeps no such
                          // bit; every file counts as changed since backup)
  kAttrMask = 0x37,       // the bits an entry reports
};

struct DirEntry {
  std::string name;        // the entry's name, without its directory
  std::string short_name;  // equal to name: Linux has no short names
  uint64_t size = 0;       // bytes; 0 for a directory
  LocalDateTime modified;  // last write, local time
  uint8_t attributes = 0;  // kAttr* bits, within kAttrMask
};

// Lists the entries that `name` designates: the entry itself for a plain
// name, or every entry of the directory part whose name matches the last
// component when that holds the wild cards '*' (any run of characters) and
// '?' (any one character). Wild cards in the directory part match nothing.
// Symbolic links are followed; a dangling one counts as a system entry.
// The entries "." and ".." are never listed by a pattern. Entries come in
// byte order of their names.
//
// Entries that are hidden, system or directories are left out unless
// `filter` has the matching kAttrHidden, kAttrSystem or kAttrDirectory bit;
// read-only and archive entries are always listed. A name that finds
// nothing, or that cannot be listed (missing path, invalid name), gives no
// entries.
std::vector<DirEntry> ListDirectory(const std::string& name, uint8_t filter);

// Whether `text` matches `pattern` ('*' any run, '?' any one character,
// everything else itself, case-sensitively). The pattern "*.*" matches every
// name, dotted or not.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// Where a file lives, as a network-name service resolves it: the machine
// or server, the share or drive, the directory and the file name. Two
// names of one file resolve to equal parts.
struct NetworkName {
  std::string machine;    // empty: this machine
  std::string share;      // empty: the local file system
  std::string directory;  // absolute, symbolic links resolved
  std::string file;       // the last component of the name

  bool operator==(const NetworkName&) const = default;
};

// Resolves `name` (absolute or relative to the current directory); the
// file itself need not exist, its directory must. Nothing when the
// directory cannot be resolved or the name has no file part.
std::optional<NetworkName> ResolveNetworkName(const std::string& name);

// Whether `name` is a full path rather than one relative to the current
// directory: it starts with '/' (on Windows also with '\\' or a drive
// letter and a colon followed by either).
bool IsAbsolutePath(std::string_view name);

// The process's current directory as an absolute path, or "/" when it
// cannot be had (it was removed, or its path is too long).
std::string CurrentDirectory();

}  // namespace platform

#endif  // PLATFORM_DIRECTORY_H_
