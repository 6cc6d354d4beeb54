// The values of fields as a record buffer stores them: integers and reals
// least significant byte first, DECIMAL as packed decimal digits, and the
// three kinds of text. Shared by everything that reads a field's value
// (the runtime's expression evaluator, the tools that show rows).
#ifndef FILEACCESS_FIELD_VALUES_H_
#define FILEACCESS_FIELD_VALUES_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fileaccess/field_types.h"

namespace fileaccess {

// The unsigned number held least significant byte first in `bytes` (at
// most 8 of them).
inline uint64_t LoadLittleEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// The unsigned number of sizeof(T) bytes held least significant byte
// first at `p`; a fixed width the compiler turns into a single load.
template <typename T>
T LoadLittleEndianAt(const uint8_t* p) {
  constexpr int kByteBits = 8;
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) {
    value = static_cast<T>((value << kByteBits) | p[i]);
  }
  return value;
}

// The value of one element of an integer field: BYTE (unsigned), SHORT,
// USHORT, LONG, ULONG, DATE and TIME (the last two held as LONG). None for
// any other type, or when `bytes` is not the type's size. Inline: the
// expression evaluator reads fields with it once per row.
inline std::optional<int64_t> IntegerFieldValue(
    FieldType type, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  switch (type) {
    case FieldType::kByte:
      if (bytes.size() == sizeof(uint8_t)) return p[0];
      break;
    case FieldType::kShort:
      if (bytes.size() == sizeof(int16_t)) {
        return static_cast<int16_t>(LoadLittleEndianAt<uint16_t>(p));
      }
      break;
    case FieldType::kUshort:
      if (bytes.size() == sizeof(uint16_t)) {
        return LoadLittleEndianAt<uint16_t>(p);
      }
      break;
    case FieldType::kLong:
    case FieldType::kDate:
    case FieldType::kTime:
      if (bytes.size() == sizeof(int32_t)) {
        return static_cast<int32_t>(LoadLittleEndianAt<uint32_t>(p));
      }
      break;
    case FieldType::kUlong:
      if (bytes.size() == sizeof(uint32_t)) {
        return LoadLittleEndianAt<uint32_t>(p);
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The value of one element of an SREAL or REAL field (IEEE 754 single or
// double). None for any other type, or when `bytes` is not the type's size.
inline std::optional<double> RealFieldValue(FieldType type,
                                            std::span<const uint8_t> bytes) {
  if (type == FieldType::kSreal && bytes.size() == sizeof(float)) {
    return std::bit_cast<float>(LoadLittleEndianAt<uint32_t>(bytes.data()));
  }
  if (type == FieldType::kReal && bytes.size() == sizeof(double)) {
    return std::bit_cast<double>(LoadLittleEndianAt<uint64_t>(bytes.data()));
  }
  return std::nullopt;
}

// The largest nibble that is a decimal digit.
inline constexpr uint8_t kLargestDecimalDigit = 9;

// Packed decimal digits (DECIMAL and PDECIMAL): a field of b bytes holds
// 2b - 1 digits, most significant first; the high nibble of the first byte
// is the sign (0 positive, anything else negative), every other nibble a
// digit. Calls `visit(digit)` for each digit in order (each 0 to 15: the
// caller judges nibbles above 9) and returns whether the value is negative.
template <typename Visit>
bool VisitDecimalDigits(std::span<const uint8_t> bytes, Visit&& visit) {
  constexpr int kNibbleBits = 4;
  constexpr uint8_t kNibbleMask = 0x0F;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) visit(static_cast<uint8_t>(bytes[i] >> kNibbleBits));
    visit(static_cast<uint8_t>(bytes[i] & kNibbleMask));
  }
  return !bytes.empty() && (bytes[0] >> kNibbleBits) != 0;
}

// The value of one element of a DECIMAL or PDECIMAL field with `places`
// decimal places, as the double nearest to it when it has at most 15
// significant digits (the digits are summed exactly, then divided once by
// the power of ten). None when `bytes` is empty or a digit nibble is not a
// decimal digit.
std::optional<double> DecimalFieldValue(std::span<const uint8_t> bytes,
                                        uint8_t places);

// The text of one element of a text field: STRING all its bytes (blank-
// padded, not clipped), CSTRING up to its NUL (all its bytes without one),
// PSTRING the bytes its length byte counts (at most the rest of the field).
// None for any other type, and for a PSTRING without its length byte.
std::optional<std::string_view> TextFieldValue(FieldType type,
                                               std::span<const uint8_t> bytes);

}  // namespace fileaccess

#endif  // FILEACCESS_FIELD_VALUES_H_
