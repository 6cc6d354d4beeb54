// The check that a command-line name designates one existing plain file.
#ifndef REPAIR_FILE_CHECK_H_
#define REPAIR_FILE_CHECK_H_

#include <cstdint>
#include <string_view>

namespace repair {

// The length of the name handed to the directory listing.
inline constexpr size_t kDirStringLength = 256;

// Returns the number of plain files that `thisfile` names: 0 for an empty
// or blank name, a name holding "?" or "*", or a name that lists nothing
// with the attribute filter 0 (directories, hidden and system entries are
// left out); 1 for an existing plain file. Trailing blanks do not count.
int32_t GXISAFILE(std::string_view thisfile);

}  // namespace repair

#endif  // REPAIR_FILE_CHECK_H_
