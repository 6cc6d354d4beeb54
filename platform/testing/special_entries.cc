/*
 * Makes the entries the header describes: on Windows a small file whose attributes are then set,
 * elsewhere a dot-named file or a FIFO.
 */
#include "platform/testing/special_entries.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>

#ifdef _WIN32
#include "platform/windows/wide_names.h"
#endif

namespace platform {

bool MakeHiddenFile(const std::string& path) {
  std::ofstream(path) << "x";
#ifdef _WIN32
  std::wstring wide;
  return ToWide(path, &wide) &&
         SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
#else
  // No attribute exists to set, so success means the file now exists and can be opened for
  // reading.
  return std::ifstream(path).good();
#endif
}

bool MakeSystemEntry(const std::string& path) {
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
