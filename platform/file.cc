/*
 * Gives File a default gathered write: every piece is copied into one buffer, which goes out in a
 * single WriteAt.
 */
#include "platform/file.h"

#include <cstring>
#include <vector>

namespace platform {

int File::WriteGatherAt(uint64_t pos, const WritePiece* pieces, size_t count,
                        size_t* written) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += pieces[i].len;
  std::vector<unsigned char> gathered(total);
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].len == 0) continue;
    std::memcpy(gathered.data() + at, pieces[i].data, pieces[i].len);
    at += pieces[i].len;
  }
  // A single call means a wrapper sees one write: keeping 4 of "abc" and "def" stores "abcd".
  return WriteAt(pos, gathered.data(), total, written);
}

}  // namespace platform
