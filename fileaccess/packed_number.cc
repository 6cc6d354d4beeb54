/*
 * Reads and writes PackedNumbers. Decoding takes the count of following bytes from bits 5 and 6 of
 * the first byte, joins the magnitude bytes and applies the sign bit. Encoding picks the fewest
 * following bytes that hold the magnitude.
 */
#include "fileaccess/packed_number.h"

namespace fileaccess {

bool DecodePackedNumber(std::span<const uint8_t> bytes, int32_t* value,
                        size_t* used) {
  if (bytes.empty()) return false;
  const uint8_t first = bytes[0];
  const size_t following = (first >> kPackedCountShift) & kPackedCountMask;
  // Checked before any following byte is read, so a truncated number never reads past the span.
  if (bytes.size() < 1 + following) return false;
  uint32_t magnitude = first & kPackedTopMask;
  for (size_t i = 1; i <= following; ++i)
    magnitude = (magnitude << 8) | bytes[i];
  const int32_t m = static_cast<int32_t>(magnitude);  // at most 29 bits
  *value = (first & kPackedSignBit) != 0 ? -m : m;
  *used = 1 + following;
  return true;
}

bool EncodePackedNumber(int32_t value, std::vector<uint8_t>* out) {
  // Widening first lets INT32_MIN be negated without overflow; its magnitude, 2^31, then fails the
  // range check.
  const int64_t wide = value;
  const uint32_t magnitude = static_cast<uint32_t>(wide < 0 ? -wide : wide);
  if (magnitude > static_cast<uint32_t>(kPackedMaxMagnitude)) return false;
  size_t following = 0;
  while (following < 3 && (magnitude >> (5 + 8 * following)) != 0) ++following;
  uint8_t first =
      static_cast<uint8_t>((magnitude >> (8 * following)) & kPackedTopMask);
  first |= static_cast<uint8_t>(following << kPackedCountShift);
  if (value < 0) first |= kPackedSignBit;
  out->push_back(first);
  for (size_t i = following; i > 0; --i) {
    out->push_back(static_cast<uint8_t>(magnitude >> (8 * (i - 1))));
  }
  return true;
}

}  // namespace fileaccess
