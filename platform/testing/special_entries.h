// Directory entries that a listing reports as hidden or as system entries,
// made the way each system marks them: on Linux a name starting with "."
// and an entry that is neither a file nor a directory (a FIFO); on Windows
// the file attributes FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM.
// (platform/testing/special_entries.cc; tests compile it in.)
#ifndef PLATFORM_TESTING_SPECIAL_ENTRIES_H_
#define PLATFORM_TESTING_SPECIAL_ENTRIES_H_

#include <string>

namespace platform {

// Makes the file `path`, whose last component starts with ".", a hidden
// file; whether it worked.
bool MakeHiddenFile(const std::string& path);

// Makes `path` an entry that listings count as a system entry; whether it
// worked.
bool MakeSystemEntry(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_TESTING_SPECIAL_ENTRIES_H_
