// Field type codes of a record layout, their names and fixed sizes, and the
// stored form of the value types that the tables of this system use.
#ifndef FILEACCESS_FIELD_TYPES_H_
#define FILEACCESS_FIELD_TYPES_H_

#include <cstdint>
#include <string_view>

namespace fileaccess {

enum class FieldType : uint8_t {
  kEnd = 0,
  kByte = 1,
  kShort = 2,
  kUshort = 3,
  kDate = 4,
  kTime = 5,
  kLong = 6,
  kUlong = 7,
  kSreal = 8,
  kReal = 9,
  kDecimal = 10,
  kPdecimal = 11,
  kDum1 = 12,
  kBfloat4 = 13,
  kBfloat8 = 14,
  kAny = 15,
  kTempufo = 16,
  kType17 = 17,
  kString = 18,
  kCstring = 19,
  kPstring = 20,
  kMemo = 21,
  kGroup = 22,
  kClass = 23,
  kArray = 24,
  kField = 25,
  kQueue = 26,
  kBlob = 27,
  kStackstr = 28,
  kPicture = 29,
  kStdnum = 30,
};

// Highest defined type code.
inline constexpr uint8_t kMaxFieldTypeCode = 30;

constexpr bool IsFieldTypeCode(unsigned code) {
  return code <= kMaxFieldTypeCode;
}

// The type's name ("LONG", "STRING", "(17)"); empty for undefined codes.
std::string_view FieldTypeName(FieldType type);

// True when the size of a field of this type is given by its layout entry
// (DECIMAL, PDECIMAL, STRING, CSTRING, PSTRING, MEMO, GROUP).
bool IsSizedByEntry(FieldType type);

// The fixed size of a field of this type in bytes; 0 for types sized by
// their entry and for types without a size of their own.
uint32_t FieldTypeFixedSize(FieldType type);

// STRING, CSTRING, PSTRING and MEMO: text types, which may carry a picture.
bool IsTextType(FieldType type);

// DECIMAL and PDECIMAL.
bool IsDecimalType(FieldType type);

}  // namespace fileaccess

#endif  // FILEACCESS_FIELD_TYPES_H_
