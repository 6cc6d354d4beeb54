/*
 * Turns packed-decimal and text field bytes into values. DecimalFieldValue folds the digits that
 * VisitDecimalDigits reports into one number and scales it by the decimal places. TextFieldValue
 * slices the bytes as each text type marks its length, and the returned views point into the
 * caller's bytes.
 */
#include "fileaccess/field_values.h"

#include <algorithm>

namespace fileaccess {

namespace {

constexpr double kDecimalBase = 10.0;

std::string_view AsChars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          bytes.size());
}

}  // namespace

std::optional<double> DecimalFieldValue(std::span<const uint8_t> bytes,
                                        uint8_t places) {
  if (bytes.empty()) return std::nullopt;
  double digits = 0;
  bool valid = true;
  // Example: bytes 0x01 0x23 with places 1 give the digits 1, 2, 3, so 123 and then 12.3. Any high
  // nibble other than 0 in the first byte makes the value negative.
  const bool negative = VisitDecimalDigits(bytes, [&](uint8_t digit) {
    valid = valid && digit <= kLargestDecimalDigit;
    digits = digits * kDecimalBase + digit;
  });
  if (!valid) return std::nullopt;
  double scale = 1;
  for (uint8_t i = 0; i < places; ++i) scale *= kDecimalBase;
  const double value = digits / scale;
  return negative ? -value : value;
}

std::optional<std::string_view> TextFieldValue(FieldType type,
                                               std::span<const uint8_t> bytes) {
  switch (type) {
    case FieldType::kString:
      return AsChars(bytes);
    case FieldType::kCstring: {
      const std::string_view text = AsChars(bytes);
      return text.substr(0, text.find('\0'));
    }
    case FieldType::kPstring: {
      if (bytes.empty()) return std::nullopt;
      // A length byte may claim more than the field holds: bytes 5 'a' 'b' clip the length to 2
      // and give "ab".
      const size_t length = std::min<size_t>(bytes[0], bytes.size() - 1);
      return AsChars(bytes.subspan(1, length));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace fileaccess
