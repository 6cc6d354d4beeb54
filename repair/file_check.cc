#include "repair/file_check.h"

#include <string>

#include "platform/directory.h"

namespace repair {

int32_t GXISAFILE(std::string_view thisfile) {
  size_t end = thisfile.find_last_not_of(' ');
  if (end == std::string_view::npos) return 0;
  if (thisfile.find('?') != std::string_view::npos) return 0;
  if (thisfile.find('*') != std::string_view::npos) return 0;
  // DIRSTRING holds at most 256 characters; its trailing blanks are removed.
  std::string dirstring(thisfile.substr(0, kDirStringLength));
  dirstring.erase(dirstring.find_last_not_of(' ') + 1);
  std::vector<platform::DirEntry> dirinfo =
      platform::ListDirectory(dirstring, /*filter=*/0);
  return static_cast<int32_t>(dirinfo.size());
}

}  // namespace repair
