/*
 * Orders keys as unsigned bytes; a key that is a prefix of a longer key ranks below it, so "ab"
 * compares below "abc".
 */
#include "ptf/store/record.h"

#include <algorithm>
#include <cstring>

namespace ptf {

int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  // Skipping memcmp for zero length avoids passing an empty span's possibly null data pointer to
  // it.
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace ptf
