/*
 * Turns the raw bytes of a stored row into Cells for display. FieldCell cuts a field's bytes out
 * of a row image and splits an array field into equal elements. ElementCell then tries integer,
 * real, decimal and text readings in turn, and falls back to hexadecimal bytes when none applies.
 * Texts pass through AnsiToUtf8, reals through RealText and packed decimals through DecimalText,
 * and MemoCell applies the same forms to a memo's value. The other functions render a field's
 * declared type and the attribute bits of keys and memos as words.
 */
#include "tools/field_values.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "fileaccess/field_types.h"
#include "fileaccess/field_values.h"
#include "fileaccess/text.h"
#include "platform/codepage.h"

namespace ptf::tools {

namespace {

using fileaccess::FieldType;

Cell Number(std::string text) {
  return Cell{Cell::Kind::kNumber, std::move(text), {}};
}

Cell Text(std::string_view ansi) {
  return Cell{Cell::Kind::kText, AnsiToUtf8(ansi), {}};
}

Cell Bytes(std::span<const uint8_t> bytes) {
  // Each byte becomes two lowercase digits, high nibble first: {0x0A, 0xFF} gives "0x0aff", and an
  // empty span gives just "0x".
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  text.reserve(2 + 2 * bytes.size());
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return Cell{Cell::Kind::kBytes, std::move(text), {}};
}

Cell Real(double value) {
  std::string text = RealText(value);
  // A NaN or infinity has no text, so the cell becomes kNull rather than an empty number.
  if (text.empty()) return Cell{};
  return Number(std::move(text));
}

// One element of a field.
Cell ElementCell(const PtfField& field, std::span<const uint8_t> bytes) {
  // The readings are tried in this order and the first that yields a value wins; a type none of
  // them accepts, and a DECIMAL with an invalid digit, fall through to hexadecimal bytes.
  if (const auto integer = fileaccess::IntegerFieldValue(field.type, bytes)) {
    return Number(std::to_string(*integer));
  }
  if (const auto real = fileaccess::RealFieldValue(field.type, bytes)) {
    return Real(*real);
  }
  if (field.type == FieldType::kDecimal) {
    std::string text = DecimalText(bytes, field.places);
    if (!text.empty()) return Number(std::move(text));
  } else if (const auto text = fileaccess::TextFieldValue(field.type, bytes)) {
    // Only a STRING is clipped here; other text types are taken as TextFieldValue returns them.
    return Text(field.type == FieldType::kString ? fileaccess::Clip(*text)
                                                 : *text);
  }
  return Bytes(bytes);
}

}  // namespace

bool IsShownField(const PtfField& field) {
  return field.type != FieldType::kGroup;
}

Cell FieldCell(const PtfField& field, std::span<const uint8_t> row) {
  // The offset is tested first, so `row.size() - field.offset` cannot wrap: a 10-byte row with
  // offset 8 and size 4 fails on 4 > 2 and gives kNull.
  if (field.offset > row.size() || field.size > row.size() - field.offset) {
    return Cell{};
  }
  const std::span<const uint8_t> bytes = row.subspan(field.offset, field.size);
  const uint32_t count = field.element_count;
  // Element counts of 0 and 1 both mean a single value.
  if (count <= 1) return ElementCell(field, bytes);
  Cell list{Cell::Kind::kList, "", {}};
  // When the size does not divide evenly by the count, the whole field is shown as bytes instead
  // of a list.
  if (field.size % count != 0) return Bytes(bytes);
  const size_t element = field.size / count;
  // Element i covers bytes [i*element, (i+1)*element): a 12-byte field of 3 elements gives 4-byte
  // elements at 0, 4 and 8.
  for (uint32_t i = 0; i < count; ++i) {
    list.elements.push_back(
        ElementCell(field, bytes.subspan(i * element, element)));
  }
  return list;
}

Cell MemoCell(const PtfMemo& memo) {
  // A BLOB's bytes come from `blob`; `value` and `size` are read only for a MEMO.
  if (memo.is_blob()) return Bytes(memo.blob);
  if (memo.value == nullptr) return Cell{};
  const std::string_view value =
      fileaccess::Clip(std::string_view(memo.value, memo.size));
  if (memo.is_binary()) {
    return Bytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  }
  return Text(value);
}

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII bytes pass through unchanged; every other byte is mapped to a code point and written
    // as two or three UTF-8 bytes.
    if (byte < 0x80) {
      out += c;
      continue;
    }
    const char32_t u = platform::AnsiToUnicode(byte);
    // Code points below 0x800 take two bytes, e.g. U+00E9 gives C3 A9; larger ones take three,
    // e.g. U+20AC gives E2 82 AC.
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string RealText(double value) {
  if (!std::isfinite(value)) return "";
  // The largest double in fixed notation needs 309 digits and a sign.
  char buffer[400];
  // With fixed format and no precision, to_chars writes the shortest digits that read back exactly
  // and never uses an exponent: 1e20 becomes "100000000000000000000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed);
  // A conversion error gives the same empty result as a non-finite value.
  if (result.ec != std::errc()) return "";
  return std::string(buffer, result.ptr);
}

std::string DecimalText(std::span<const uint8_t> bytes, uint8_t places) {
  if (bytes.empty()) return "";
  std::string digits;
  bool valid = true;
  // Every digit is collected, even after an invalid one, but one invalid nibble makes the whole
  // result empty.
  const bool negative =
      fileaccess::VisitDecimalDigits(bytes, [&](uint8_t digit) {
        valid = valid && digit <= fileaccess::kLargestDecimalDigit;
        digits += static_cast<char>('0' + digit);
      });
  if (!valid) return "";
  // Zeros are padded on so that at least one digit stays before the point: digits "5" with 2
  // places become "005", giving whole "0" and fraction "05".
  if (places >= digits.size()) {
    digits.insert(0, places + 1 - digits.size(), '0');
  }
  // E.g. digits "01250", 2 places, negative: whole "012" becomes "12", fraction "50", result
  // "-12.50".
  std::string whole = digits.substr(0, digits.size() - places);
  const std::string fraction = digits.substr(digits.size() - places);
  const size_t first = whole.find_first_not_of('0');
  whole = first == std::string::npos ? "0" : whole.substr(first);
  std::string text = whole;
  if (places > 0) text += "." + fraction;
  // Text that holds only zeros and a point, such as "0.00", never takes a minus sign, so a
  // negative zero prints unsigned.
  const bool zero = text.find_first_not_of("0.") == std::string::npos;
  return negative && !zero ? "-" + text : text;
}

std::string FieldTypeText(const PtfField& field) {
  std::string text(fileaccess::FieldTypeName(field.type));
  if (text.empty())
    text = "(" + std::to_string(static_cast<int>(field.type)) + ")";
  // An element count of 0 is treated as 1, so the per-element size below never divides by zero.
  const uint32_t count = std::max<uint32_t>(field.element_count, 1);
  if (fileaccess::IsDecimalType(field.type)) {
    // The digit count is derived from the byte size, two digits per byte less the sign nibble: 5
    // bytes give DECIMAL(9,places).
    text += "(" + std::to_string(2 * field.byte_size - 1) + "," +
            std::to_string(field.places) + ")";
  } else if (fileaccess::IsTextType(field.type)) {
    // The text length is per element: a 40-byte STRING with 4 elements prints STRING(10) DIM(4).
    text += "(" + std::to_string(field.size / count) + ")";
  }
  if (count > 1) text += " DIM(" + std::to_string(count) + ")";
  return text;
}

std::string KeyAttributeText(uint8_t attributes) {
  // The order of this table fixes the order of the words in the result.
  static constexpr struct {
    uint8_t bit;
    const char* word;
  } kWords[] = {
      {KeyAttr::kDup, "DUP"},       {KeyAttr::kOpt, "OPT"},
      {KeyAttr::kNocase, "NOCASE"}, {KeyAttr::kPrimary, "PRIMARY"},
      {KeyAttr::kIndex, "INDEX"},   {KeyAttr::kDynamic, "DYNAMIC"},
  };
  std::string text;
  for (const auto& w : kWords) {
    if ((attributes & w.bit) == 0) continue;
    // Words are separated by single spaces, with none leading or trailing.
    if (!text.empty()) text += ' ';
    text += w.word;
  }
  return text;
}

std::string MemoAttributeText(const PtfMemo& memo) {
  std::string text = memo.is_blob() ? "BLOB" : "MEMO";
  if (memo.is_binary()) text += " BINARY";
  return text;
}

}  // namespace ptf::tools
