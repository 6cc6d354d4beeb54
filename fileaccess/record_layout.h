// RecordLayout: the packed description of a record's fields, its decoding
// into FieldDescriptors, and a builder that produces the bytes from a
// readable list of fields.
//
// Bytes. A 14-byte header: type code 22 (GROUP), 0, the record size (4 bytes),
// the number of entries that follow, nested entries included (4 bytes), and
// the length of the whole layout, header included (4 bytes); all numbers
// least significant byte first. Then one entry per field, in declaration
// order:
//   type code (1 byte); entry flags (1 byte, kEntry* below);
//   size part: DECIMAL/PDECIMAL: size in bytes (1), decimal places (1);
//              STRING/CSTRING/PSTRING/MEMO: size as a PackedNumber, then the
//              picture, NUL-terminated, if kEntryPicture;
//              GROUP: group size, entries inside it (all levels), and the
//              length of the group's description from its type byte through
//              its last inner entry (three 4-byte numbers);
//              other types: nothing (the type's fixed size);
//   label, NUL-terminated, if kEntryLabel;
//   external name, NUL-terminated, if kEntryName;
//   position adjustment as a PackedNumber, if kEntryAdjustment;
//   number of dimensions (1 byte) and each dimension as a PackedNumber, if
//   kEntryDimensions.
//
// Offsets are not stored. A running position starts at 0 (at the group's own
// offset inside a GROUP); an entry lies at the running position plus its
// adjustment, and the running position then advances by the adjustment plus
// size times the product of the dimensions. After a GROUP's inner entries
// the running position continues after the group's own extent.
#ifndef FILEACCESS_RECORD_LAYOUT_H_
#define FILEACCESS_RECORD_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/field_types.h"

namespace fileaccess {

inline constexpr size_t kLayoutHeaderSize = 14;
inline constexpr size_t kLayoutTypeOffset = 0;
inline constexpr size_t kLayoutReservedOffset = 1;  // always 0
inline constexpr size_t kLayoutSizeOffset = 2;
inline constexpr size_t kLayoutCountOffset = 6;
inline constexpr size_t kLayoutLengthOffset = 10;

// Entry flags.
inline constexpr uint8_t kEntryName = 0x01;
inline constexpr uint8_t kEntryLabel = 0x02;
inline constexpr uint8_t kEntryPicture = 0x04;  // text types only
inline constexpr uint8_t kEntryAdjustment = 0x08;
inline constexpr uint8_t kEntryDimensions = 0x10;
inline constexpr uint8_t kEntryKnownFlags = 0x1F;

// Size part of a GROUP entry: size, inner entry count, length.
inline constexpr size_t kGroupSizePartSize = 12;

struct LayoutHeader {
  uint32_t record_size = 0;
  uint32_t entry_count = 0;
  uint32_t length = 0;
};

// One decoded entry.
struct FieldDescriptor {
  FieldType type = FieldType::kEnd;
  uint32_t size = 0;   // bytes of one element
  uint8_t places = 0;  // DECIMAL and PDECIMAL
  std::string label;
  std::string external_name;
  std::string picture;
  std::vector<int32_t> dimensions;
  int32_t adjustment = 0;
  uint32_t offset = 0;
  uint32_t group_entries = 0;  // GROUP: entries inside it, all levels
  uint32_t group_length = 0;   // GROUP: the length stored in its entry
  uint32_t depth = 0;          // number of GROUPs the entry lies in

  // Bytes the entry occupies: size times the product of its dimensions.
  uint64_t Extent() const;
};

enum class LayoutError {
  kOk = 0,
  kTruncatedHeader,     // fewer than 14 bytes
  kBadHeader,           // not a GROUP header, or length below 14
  kLengthPastEnd,       // the stated length runs past the bytes given
  kCountPastEnd,        // more entries than the length can hold
  kTruncatedEntry,      // an entry runs past the stated length
  kUnknownType,         // type code above 30
  kBadFlags,            // undefined flag bits, or a picture on a non-text
  kMissingTerminator,   // a text without its NUL inside the layout
  kBadSize,             // a size that is not positive
  kBadDimensions,       // no dimensions, or a dimension below 1
  kGroupCountMismatch,  // a group claims entries its container lacks
  kFieldOutsideRecord,  // a field before offset 0 or past the record size
  kLengthMismatch,      // the entries end before the stated length
};

// A short English description of the error, for diagnostics.
std::string_view LayoutErrorText(LayoutError error);

struct LayoutDecodeResult {
  LayoutError error = LayoutError::kOk;
  size_t at = 0;  // byte offset where the problem was found
  bool ok() const { return error == LayoutError::kOk; }
};

// Decodes `layout` into one FieldDescriptor per entry, in order. Never reads
// outside `layout` nor beyond its stated length. On failure `fields` holds
// the entries decoded so far and the result names the fault; the engine
// reports such a layout as 75 "Invalid Field Type Descriptor".
LayoutDecodeResult DecodeRecordLayout(RecordLayout layout,
                                      std::vector<FieldDescriptor>* fields,
                                      LayoutHeader* header = nullptr);

// The 1-based position of the first field labelled `label` (compared
// exactly), or 0.
int32_t FieldPosition(const std::vector<FieldDescriptor>& fields,
                      std::string_view label);

// Clears `length` bytes of a record buffer according to `layout`: STRING and
// MEMO fields to blanks, everything else (numbers; CSTRING and PSTRING, which
// become empty texts) to zero. An undecodable layout clears to zero.
void ClearRecord(RecordLayout layout, uint8_t* buffer, uint32_t length);

// A field to add to a RecordLayoutBuilder.
struct FieldSpec {
  FieldType type = FieldType::kEnd;
  uint32_t size = 0;   // bytes; used by types sized by their entry (not GROUP)
  uint8_t places = 0;  // DECIMAL and PDECIMAL
  std::string label;
  std::string external_name;
  std::string picture;  // text types only
  int32_t adjustment = 0;
  std::vector<int32_t> dimensions;
};

// Produces RecordLayout bytes. Entry flags follow from the FieldSpec: a
// non-empty label, name or picture, a non-zero adjustment, non-empty
// dimensions. Group and record sizes are the extent of their fields. A
// FieldSpec that cannot be encoded (a size beyond a PackedNumber, a DECIMAL
// over 255 bytes, a text holding NUL, a picture on a non-text type, unbalanced
// groups) throws std::invalid_argument: layouts are constant data of the
// program.
class RecordLayoutBuilder {
 public:
  RecordLayoutBuilder();
  ~RecordLayoutBuilder();

  // Adds a field of any type but GROUP.
  RecordLayoutBuilder& Add(FieldSpec field);
  // Opens a GROUP; fields added until the matching EndGroup lie inside it.
  RecordLayoutBuilder& BeginGroup(FieldSpec group);
  RecordLayoutBuilder& EndGroup();

  std::vector<uint8_t> Finish() const;

 private:
  struct Node;
  struct Encoded;
  static void EncodeChildren(const Node& parent, Encoded* out);

  std::vector<Node> stack_;  // stack_[0] is the record
};

}  // namespace fileaccess

#endif  // FILEACCESS_RECORD_LAYOUT_H_
