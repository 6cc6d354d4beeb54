/*
 * Maps each field type code to a name and a storage size through one table indexed by the code,
 * and answers questions about a type from that table. Codes above kMaxFieldTypeCode fall outside
 * the table: they get an empty name, are not entry-sized and have size 0. A size equal to
 * kEntrySized marks the types whose width comes from their layout entry.
 */
#include "fileaccess/field_types.h"

#include <array>

namespace fileaccess {

namespace {

// Sentinel for "sized by the layout entry".
constexpr uint32_t kEntrySized = UINT32_MAX;

struct TypeInfo {
  std::string_view name;
  uint32_t size;
};

// Indexed by type code, so the rows must stay in enum order, with exactly kMaxFieldTypeCode + 1 of
// them. A size of 0 means the type has no width of its own.
constexpr std::array<TypeInfo, kMaxFieldTypeCode + 1> kTypes = {{
    {"END", 0},
    {"BYTE", 1},
    {"SHORT", 2},
    {"USHORT", 2},
    {"DATE", 4},
    {"TIME", 4},
    {"LONG", 4},
    {"ULONG", 4},
    {"SREAL", 4},
    {"REAL", 8},
    {"DECIMAL", kEntrySized},
    {"PDECIMAL", kEntrySized},
    {"DUM1", 0},
    {"BFLOAT4", 4},
    {"BFLOAT8", 8},
    {"ANY", 4},
    {"TEMPUFO", 4},
    {"(17)", 0},
    {"STRING", kEntrySized},
    {"CSTRING", kEntrySized},
    {"PSTRING", kEntrySized},
    {"MEMO", kEntrySized},
    {"GROUP", kEntrySized},
    {"CLASS", 0},
    {"ARRAY", 0},
    {"FIELD", 0},
    {"QUEUE", 0},
    {"BLOB", 0},
    {"STACKSTR", 0},
    {"PICTURE", 0},
    {"STDNUM", 0},
}};

}  // namespace

std::string_view FieldTypeName(FieldType type) {
  const unsigned code = static_cast<unsigned>(type);
  return IsFieldTypeCode(code) ? kTypes[code].name : std::string_view();
}

bool IsSizedByEntry(FieldType type) {
  const unsigned code = static_cast<unsigned>(type);
  return IsFieldTypeCode(code) && kTypes[code].size == kEntrySized;
}

uint32_t FieldTypeFixedSize(FieldType type) {
  const unsigned code = static_cast<unsigned>(type);
  // An out-of-range code and an entry-sized type both report 0, so callers use IsSizedByEntry to
  // tell them apart.
  if (!IsFieldTypeCode(code) || kTypes[code].size == kEntrySized) return 0;
  return kTypes[code].size;
}

bool IsTextType(FieldType type) {
  return type == FieldType::kString || type == FieldType::kCstring ||
         type == FieldType::kPstring || type == FieldType::kMemo;
}

bool IsDecimalType(FieldType type) {
  return type == FieldType::kDecimal || type == FieldType::kPdecimal;
}

}  // namespace fileaccess
