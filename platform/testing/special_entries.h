// Directory entries that a listing reports as hidden or as system entries,
// made the way each system marks them: on Linux a name starting with "."
// and an entry that is neither a file nor a directory (a FIFO); on Windows
// the file attributes FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM.
#ifndef PLATFORM_TESTING_SPECIAL_ENTRIES_H_
#define PLATFORM_TESTING_SPECIAL_ENTRIES_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>

#ifdef _WIN32
#include "platform/windows/wide_names.h"
#endif

namespace platform {

// Makes the file `path`, whose last component starts with ".", hidden;
// whether it worked.
inline bool MakeHiddenFile(const std::string& path) {
  std::ofstream(path) << "x";
#ifdef _WIN32
  std::wstring wide;
  return ToWide(path, &wide) &&
         SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
#else
  return std::ifstream(path).good();
#endif
}

// Makes `path` an entry that listings count as a system entry; whether it
// worked.
inline bool MakeSystemEntry(const std::string& path) {
#ifdef _WIN32
  std::ofstream(path) << "x";
  std::wstring wide;
  return ToWide(path, &wide) &&
         SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_SYSTEM) != 0;
#else
  return mkfifo(path.c_str(), 0644) == 0;
#endif
}

}  // namespace platform

#endif  // PLATFORM_TESTING_SPECIAL_ENTRIES_H_
