// What the directory listings of every system share: which wild cards a
// name holds and which entries an attribute filter lets through.
#ifndef PLATFORM_DIRECTORY_INTERNAL_H_
#define PLATFORM_DIRECTORY_INTERNAL_H_

#include <cstdint>
#include <string_view>

namespace platform {

// Whether `s` holds a wild card ('*' or '?').
bool HasWildcard(std::string_view s);

// Whether an entry with `attributes` is listed under `filter`: hidden,
// system and directory entries only when the filter asks for them.
bool PassesAttributeFilter(uint8_t attributes, uint8_t filter);

}  // namespace platform

#endif  // PLATFORM_DIRECTORY_INTERNAL_H_
