// PackedNumber: a signed integer of 1 to 4 bytes used inside record layouts.
//
// The first byte b holds the top bits of the magnitude in its low five bits,
// the number of bytes that follow (0 to 3) in bits 5 and 6, and the sign in
// bit 7. The following bytes continue the magnitude, most significant first.
// So 0x0C is 12, 0x20 0x40 is 64, 0x81 is -1 and 0x41 0x00 0x00 is 65536.
#ifndef FILEACCESS_PACKED_NUMBER_H_
#define FILEACCESS_PACKED_NUMBER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fileaccess {

inline constexpr uint8_t kPackedSignBit = 0x80;
inline constexpr uint8_t kPackedTopMask = 0x1F;
inline constexpr int kPackedCountShift = 5;
inline constexpr uint8_t kPackedCountMask = 0x03;
// Largest magnitude a PackedNumber can hold: 5 + 3 * 8 bits.
inline constexpr int32_t kPackedMaxMagnitude = (1 << 29) - 1;

// Decodes the PackedNumber at the start of `bytes`. Returns false, without
// reading beyond `bytes`, when it is empty or its following bytes are
// missing; otherwise stores the value and the number of bytes it occupies.
bool DecodePackedNumber(std::span<const uint8_t> bytes, int32_t* value,
                        size_t* used);

// Appends the shortest PackedNumber for `value` to `out`. Returns false,
// appending nothing, when |value| exceeds kPackedMaxMagnitude.
bool EncodePackedNumber(int32_t value, std::vector<uint8_t>* out);

}  // namespace fileaccess

#endif  // FILEACCESS_PACKED_NUMBER_H_
