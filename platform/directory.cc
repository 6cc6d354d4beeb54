// The parts of directory listing that do not depend on the system: wild-card
// matching and the attribute filter.
#include "platform/directory.h"

#include "platform/directory_internal.h"

namespace platform {

namespace {

constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';
constexpr std::string_view kEveryName = "*.*";

}  // namespace

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

bool PassesAttributeFilter(uint8_t attributes, uint8_t filter) {
  constexpr uint8_t kNeedAsking = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (attributes & kNeedAsking & ~filter) == 0;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern == kEveryName) return true;
  // Greedy matching with one back-tracking point, the last '*' seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == kAnyOne || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == kAnyRun) {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
  return p == pattern.size();
}

}  // namespace platform
