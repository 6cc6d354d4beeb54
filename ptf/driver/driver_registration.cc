/*
 * Builds the driver's one registration record from fixed data. It holds zero-padded texts of fixed
 * width, a limits block of little-endian words, and a byte array with the supported operation
 * codes and field type codes. The two span functions read those lists back through their count
 * bytes.
 */
#include "ptf/driver/driver_registration.h"

#include <string_view>

#include "ptf/driver/ptf_driver_entry.h"

namespace ptf {

namespace {

// Copies at most N-1 characters, so the last byte always stays zero and a longer text is cut
// short. For N=13, "PTFDRV" fills 6 bytes and zeros fill the rest.
template <size_t N>
constexpr std::array<char, N> ZeroPadded(std::string_view text) {
  std::array<char, N> out{};
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) out[i] = text[i];
  return out;
}

// Words of the limits block.
constexpr uint32_t kLimitFieldBytes = 15000;   // a field; all fields
constexpr uint32_t kLimitStringBytes = 14999;  // text of a CSTRING
constexpr uint32_t kLimitKeys = 240;
constexpr uint32_t kLimitMemos = 255;
constexpr uint32_t kLimitMemoBytes = 64000;
constexpr uint32_t kLimitKeyBytes = 7526;

// Six words, written low byte first, fill the first 24 of the 56 bytes; the rest stay zero. For
// example, 15000 (0x3A98) is written as 98 3A 00 00.
constexpr std::array<uint8_t, kRegistrationLimitsSize> LimitsBlock() {
  constexpr uint32_t words[] = {kLimitFieldBytes, kLimitStringBytes,
                                kLimitKeys,       kLimitMemos,
                                kLimitMemoBytes,  kLimitKeyBytes};
  std::array<uint8_t, kRegistrationLimitsSize> out{};
  size_t at = 0;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) out[at++] = static_cast<uint8_t>(w >> (8 * b));
  }
  return out;
}

constexpr size_t kOperationCount = 73;
constexpr size_t kFieldTypeCount = 17;

// Count byte, operation codes, count byte, field type codes.
constexpr uint8_t kLists[] = {
    kOperationCount,
    1,
    4,
    2,
    5,
    3,
    6,
    52,
    14,
    7,
    8,
    9,
    10,
    11,
    12,
    57,
    13,
    29,
    15,
    16,
    17,
    72,
    86,
    18,
    19,
    20,
    21,
    22,
    23,
    24,
    65,
    25,
    26,
    27,
    28,
    61,
    62,
    31,
    30,
    54,
    32,
    33,
    66,
    67,
    36,
    37,
    38,
    63,
    64,
    40,
    60,
    41,
    42,
    43,
    44,
    47,
    45,
    46,
    71,
    85,
    48,
    49,
    56,
    50,
    58,
    34,
    75,
    76,
    77,
    78,
    79,
    98,
    99,
    102,
    kFieldTypeCount,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    18,
    19,
    20,
    21,
    27,
    22,
    24,
};
// Fails the build when the entries do not match the two counts plus their count bytes.
static_assert(sizeof(kLists) == 2 + kOperationCount + kFieldTypeCount);

const DriverRegistration kRegistration = {
    ZeroPadded<kRegistrationNameSize>("PTF"),
    ZeroPadded<kRegistrationLibrarySize>("PTFDRV"),
    ZeroPadded<kRegistrationNoticeSize>("PTF paged table file driver"),
    ZeroPadded<kRegistrationDisplaySize>("PTF (paged table file)"),
    &PtfDriverEntry,
    kPtfCapabilities,
    LimitsBlock(),
    kLists,
    ZeroPadded<kRegistrationLibrarySize>("PTFDRVD"),
    nullptr,
};

}  // namespace

const DriverRegistration& PtfRegistration() { return kRegistration; }

std::span<const uint8_t> SupportedOperationCodes() {
  // The list starts after the first count byte and has kLists[0] (73) entries.
  return {kLists + 1, kLists[0]};
}

std::span<const uint8_t> SupportedFieldTypes() {
  // The type list begins right after the 73 operation codes, at kLists[74], which holds the count
  // 17.
  const uint8_t* types = kLists + 1 + kLists[0];
  return {types + 1, types[0]};
}

}  // namespace ptf
