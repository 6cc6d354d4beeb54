/*
 * Builds a PtfTable's fields, keys and memos from its declaration's FileDescriptor, and tears them
 * down again. AttachTable copies the descriptor's texts, record buffer and attribute bits, then
 * BuildDeclaredArrays runs the field walk, the keys, the memos and the key-size check in that
 * order. It stops at the first nonzero result and discards every array on failure. Keys need the
 * fields first, because components index fields and are checked for element counts; the key sizes
 * need both. Each declared key and memo is linked back from its descriptor, and DiscardArrays
 * clears those links and frees the memo buffers.
 */
#include "ptf/table/table_attach.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/field_types.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/text.h"

namespace ptf {

using fileaccess::FieldDescriptor;
using fileaccess::FieldType;

namespace {

// Structural faults (holes, unmatched overlays, groups or components out of range) all return this
// one code, without a declaration report.
constexpr int kStructuralFault = fileaccess::kErrInvalidFieldTypeDescriptor;

// Report codes of the declaration checks.
constexpr int32_t kReportLabel = 1;
constexpr int32_t kReportTypeOrCount = 2;  // FIELD TYPE, KEY KEY, MEMO/BLOB
constexpr int32_t kReportMemoSize = 3;
constexpr int32_t kReportStringSize = 4;
constexpr int32_t kReportFieldSize = 5;

// The attribute bits a PtfTable takes over, after moving them down by one.
constexpr uint8_t kTakenAttributes = 0x3F;

int Report(int32_t kind, int32_t code, std::optional<std::string_view> word,
           size_t item) {
  return fileaccess::ReportDeclarationError(kind, code, word,
                                            static_cast<int32_t>(item));
}

bool IsAcceptedType(FieldType t) {
  const auto code = static_cast<uint8_t>(t);
  // Accepts the contiguous type codes from kByte to kDecimal, the three string types and GROUP.
  return (code >= static_cast<uint8_t>(FieldType::kByte) &&
          code <= static_cast<uint8_t>(FieldType::kDecimal)) ||
         t == FieldType::kString || t == FieldType::kCstring ||
         t == FieldType::kPstring || t == FieldType::kGroup;
}

uint64_t ElementCount(const FieldDescriptor& fd) {
  uint64_t n = 1;
  for (const int32_t d : fd.dimensions) {
    // A dimension of 0 or less counts as 1, and the product saturates at UINT32_MAX. For example,
    // dimensions {3, 0, 4} give 12.
    n *= static_cast<uint64_t>(d > 0 ? d : 1);
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return n;
}

uint32_t Clamp32(uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The walk of the record layout's entries, level by level.
class FieldWalk {
 public:
  FieldWalk(PtfTable* table, const std::vector<FieldDescriptor>& fds,
            bool create)
      : table_(*table), fds_(fds), create_(create) {}

  // Walks entries [begin, end), one group level whose running end starts at
  // `start`; `inherited_over` when the group lies over earlier fields.
  int Level(size_t begin, size_t end, uint64_t start, bool inherited_over) {
    // running_end is the end of the furthest bytes laid out so far at this level; it starts at the
    // group's own offset.
    uint64_t running_end = start;
    // Offsets of the earlier entries of this level and their positions
    // (a group with its members counts as one step).
    std::vector<std::pair<uint32_t, uint32_t>> earlier;
    uint32_t position = 0;
    size_t i = begin;
    while (i < end) {
      const FieldDescriptor& fd = fds_[i];
      ++position;
      // An entry must start at or before running_end; an offset past it leaves a gap in the layout
      // and is rejected.
      if (fd.offset > running_end) return kStructuralFault;  // a hole
      const bool own_over = fd.offset < running_end;
      uint32_t over_index = 0;
      // A field starting before running_end overlays earlier bytes and must start exactly where an
      // earlier entry of this level starts. After an 8-byte field at offset 0, a field at 0 gets
      // over_index 1, while a field at 4 is a structural fault.
      if (own_over) {
        for (const auto& [offset, pos] : earlier) {
          if (offset == fd.offset) {
            over_index = pos;
            break;
          }
        }
        if (over_index == 0) return kStructuralFault;
      }
      const bool over = own_over || inherited_over;
      Fill(i, fd, over, over_index);
      // Overlaying fields, and every member of an overlaying group, skip Check, so their sizes
      // never count toward the size sum.
      if (!over) {
        if (const int r = Check(i, fd); r != 0) return r;
      }
      // Only a non-overlaying entry moves the end; a field at offset 8 with extent 4 moves it to
      // 12.
      if (!own_over) running_end = fd.offset + fd.Extent();
      // The entry is recorded only after the search, so a field can never match its own offset.
      earlier.emplace_back(fd.offset, position);
      if (fd.type == FieldType::kGroup) {
        // A group's members are the next group_entries descriptors. They are walked as one nested
        // level that starts at the group's offset and inherits its overlay state, and the whole
        // group counts as one position step here.
        const size_t members_end = i + 1 + fd.group_entries;
        if (members_end > end) return kStructuralFault;
        if (const int r = Level(i + 1, members_end, fd.offset, over); r != 0) {
          return r;
        }
        i = members_end;
      } else {
        ++i;
      }
    }
    return 0;
  }

 private:
  void Fill(size_t i, const FieldDescriptor& fd, bool over,
            uint32_t over_index) {
    PtfField& f = table_.fields[i];
    f.type = fd.type;
    f.offset = fd.offset;
    f.label = fd.label;
    f.external_name = fd.external_name;
    f.no_external_name = fd.external_name.empty() ? 1 : 0;
    // The stored name is the external name when one is declared, else the label; no_external_name
    // marks that fallback.
    f.name = fd.external_name.empty() ? fd.label : fd.external_name;
    f.member_count = fd.type == FieldType::kGroup ? fd.group_entries : 0;
    f.element_count = Clamp32(ElementCount(fd));
    f.size = Clamp32(fd.Extent());
    f.over = over ? 1 : 0;
    f.over_index = over_index;
    f.field_number = static_cast<uint32_t>(i);
    if (fileaccess::IsDecimalType(fd.type)) {
      f.places = fd.places;
      f.byte_size = static_cast<uint8_t>(fd.size);
    }
    if (fd.type == FieldType::kString || fd.type == FieldType::kCstring ||
        fd.type == FieldType::kPstring) {
      f.string_length = fd.size;
      f.picture = fd.picture;
    }
  }

  int Check(size_t i, const FieldDescriptor& fd) {
    using fileaccess::kDeclField;
    const size_t item = i + 1;
    // Only a CREATE table must give each field a label or a name; report items are 1-based.
    if (create_ && fd.label.empty() && fd.external_name.empty()) {
      return Report(kDeclField, kReportLabel, std::nullopt, item);
    }
    if (!IsAcceptedType(fd.type)) {
      return Report(kDeclField, kReportTypeOrCount, std::nullopt, item);
    }
    // CSTRING sizes include a terminator, so fd.size - 1 is what gets limited. Size 0 is rejected
    // first, so the subtraction never wraps.
    if ((fd.type == FieldType::kString && fd.size > kMaxFieldSize) ||
        (fd.type == FieldType::kCstring &&
         (fd.size == 0 || fd.size - 1 > kMaxFieldSize))) {
      return Report(kDeclField, kReportStringSize, std::nullopt, item);
    }
    if (fd.type != FieldType::kGroup) {
      // Each non-group field is limited on its own and through the running sum. Two 8000-byte
      // fields each pass the DIM check, but the second fails SIZE with a sum of 16000.
      const uint64_t size = fd.Extent();
      if (size > kMaxFieldSize) {
        return Report(kDeclField, kReportFieldSize, "DIM", item);
      }
      size_sum_ += size;
      if (size_sum_ > kMaxFieldSize) {
        return Report(kDeclField, kReportFieldSize, "SIZE", item);
      }
    }
    return 0;
  }

  PtfTable& table_;
  const std::vector<FieldDescriptor>& fds_;
  const bool create_;
  uint64_t size_sum_ = 0;
};

int BuildFields(PtfTable* table, bool create) {
  const fileaccess::RecordLayout layout = table->descriptor->record_layout;
  // An empty layout means no record was declared, so there are no fields and the call succeeds; a
  // layout that fails to decode is a structural fault.
  if (layout.empty()) return 0;  // no record declared
  std::vector<FieldDescriptor> fds;
  fileaccess::LayoutHeader header;
  if (!fileaccess::DecodeRecordLayout(layout, &fds, &header).ok()) {
    return kStructuralFault;
  }
  // Fields are sized up front, so that Fill can write each slot by its descriptor position.
  table->fields.resize(fds.size());
  FieldWalk walk(table, fds, create);
  return walk.Level(0, fds.size(), 0, /*inherited_over=*/false);
}

int BuildKeys(PtfTable* table, bool create) {
  fileaccess::FileDescriptor& d = *table->descriptor;
  if (d.keys == nullptr || d.key_count == 0) return 0;
  table->keys.resize(d.key_count);
  for (size_t i = 0; i < d.key_count; ++i) {
    fileaccess::KeyDescriptor* kd = d.keys[i];
    if (kd == nullptr) return kStructuralFault;
    PtfKey& key = table->keys[i];
    key.owner = table;
    key.descriptor = kd;
    key.label = fileaccess::TakeText(kd->label);
    key.external_name = fileaccess::TakeText(kd->name);
    key.key_number = static_cast<uint8_t>(i);
    // The back link is set before this key's checks, so a failing key is already linked; the
    // DiscardArrays that follows the failure clears it.
    kd->driver_key = &key;
    if (create && key.label.empty() && key.external_name.empty()) {
      return Report(fileaccess::kDeclKey, kReportLabel, std::nullopt, i + 1);
    }
    // The limit is checked per key, so key 241 is reported with item 241.
    if (i >= kMaxKeys) {
      return Report(fileaccess::kDeclKey, kReportTypeOrCount, std::nullopt,
                    i + 1);
    }
    if (kd->component_count > 0 && kd->components == nullptr) {
      return kStructuralFault;
    }
    key.components.resize(kd->component_count);
    for (size_t c = 0; c < kd->component_count; ++c) {
      const int64_t declared = kd->components[c];
      // A component is a 1-based field position whose sign gives the direction; -3 means field
      // index 2, descending.
      const int64_t position = std::llabs(declared);
      if (position == 0 ||
          position > static_cast<int64_t>(table->fields.size())) {
        return kStructuralFault;
      }
      const auto field = static_cast<uint32_t>(position - 1);
      // A field with two or more elements cannot be a key component.
      if (table->fields[field].element_count >= 2) return kStructuralFault;
      key.components[c] = {field, declared < 0};
    }
    key.attributes =
        KeyAttributesFromDeclared(kd->attributes, kd->component_count);
  }
  return 0;
}

int BuildMemos(PtfTable* table, bool create) {
  using fileaccess::kDeclMemoBlob;
  fileaccess::FileDescriptor& d = *table->descriptor;
  if (d.memos == nullptr || d.memo_count == 0) return 0;
  table->memos.resize(d.memo_count);
  for (size_t i = 0; i < d.memo_count; ++i) {
    fileaccess::MemoDescriptor* md = d.memos[i];
    if (md == nullptr) return kStructuralFault;
    PtfMemo& m = table->memos[i];
    m.owner = table;
    m.descriptor = md;
    m.label = fileaccess::TakeText(md->label);
    m.external_name = fileaccess::TakeText(md->name);
    m.size = md->size;
    m.attributes = md->attributes;
    m.memo_number = static_cast<uint8_t>(i);
    // Both reports may run, and the size report replaces a label or count report made for the same
    // memo.
    int report = 0;
    if (create && m.label.empty() && m.external_name.empty()) {
      report = Report(kDeclMemoBlob, kReportLabel, std::nullopt, i + 1);
    } else if (i >= kMaxMemos) {
      report = Report(kDeclMemoBlob, kReportTypeOrCount, "MEMO/BLOB", i + 1);
    }
    if (m.size > kMaxMemoSize) {
      report = Report(kDeclMemoBlob, kReportMemoSize, "SIZE", i + 1);
    }
    if (report != 0) return report;
    // Only MEMOs get a value buffer, blanked to the declared size; a BLOB keeps its value in blob
    // instead.
    if (!m.is_blob()) {
      try {
        m.value = fileaccess::AllocateMemoBuffer(md);
      } catch (const std::bad_alloc&) {
        return fileaccess::kErrInsufficientMemory;
      }
      std::memset(m.value, ' ', m.size);
    }
    // The descriptor's memo number is 1-based, while PtfMemo::memo_number is 0-based.
    md->memo_number = static_cast<uint8_t>(i + 1);
    md->driver_memo = &m;
  }
  return 0;
}

int CheckKeySizes(PtfTable* table) {
  for (size_t k = 0; k < table->keys.size(); ++k) {
    // Runs after fields and keys exist. The first key whose component fields sum to more than
    // kMaxKeySize is reported, and the check stops there.
    if (table->keys[k].Size() <= kMaxKeySize) continue;
    const int result =
        Report(fileaccess::kDeclKey, kKeySizeReportCode, "SIZE", k + 1);
    // The replaceable text for the code is used when one exists, else the built-in message. It is
    // set as the driver error together with the current driver error code.
    std::string message = fileaccess::ReplaceableText(kKeySizeReportCode);
    if (message.empty()) message = std::string(kKeySizeMessage);
    const std::string code = fileaccess::DriverErrorCode();
    fileaccess::SetDriverError(fileaccess::Clip(code), message);
    return result;
  }
  return 0;
}

}  // namespace

void TakeDeclaredTexts(PtfTable* table) {
  const fileaccess::FileDescriptor& d = *table->descriptor;
  // Values set through properties are kept; only values without an override are copied again from
  // the declaration.
  if ((table->overrides & TableOverride::kName) == 0) {
    table->name = fileaccess::TakeText(d.name);
  }
  if ((table->overrides & TableOverride::kOwner) == 0) {
    table->owner = fileaccess::TakeText(d.owner);
  }
  if ((table->overrides & TableOverride::kDriverString) == 0) {
    table->driver_string = fileaccess::TakeText(d.driver_string);
  }
}

int BuildDeclaredArrays(PtfTable* table) {
  // Starting from empty arrays drops the old descriptor links and memo buffers before the rebuild.
  DiscardArrays(table);
  const bool create =
      (table->descriptor->attributes & fileaccess::kTableCreate) != 0;
  int result;
  // Running out of memory anywhere while building becomes kErrInsufficientMemory.
  try {
    result = BuildFields(table, create);
    if (result == 0) result = BuildKeys(table, create);
    if (result == 0) result = BuildMemos(table, create);
    if (result == 0) result = CheckKeySizes(table);
  } catch (const std::bad_alloc&) {
    result = fileaccess::kErrInsufficientMemory;
  }
  // Any failure removes the partial arrays, so no descriptor keeps a link into a half-built table.
  if (result != 0) DiscardArrays(table);
  return result;
}

int AttachTable(PtfTable* table, fileaccess::FileDescriptor* descriptor) {
  table->descriptor = descriptor;
  TakeDeclaredTexts(table);
  table->record_buffer = descriptor->record_buffer;
  table->record_length = descriptor->record_length;
  // Shifts right by one and keeps six bits, so declaration bit 0x02 becomes kEncrypt 0x01 and
  // declaration bit 0x40 becomes kBit40 0x20.
  table->attributes =
      static_cast<uint8_t>((descriptor->attributes >> 1) & kTakenAttributes);
  return BuildDeclaredArrays(table);
}

// Keeps the descriptor, buffer and attributes from the earlier attach, and refreshes only the
// texts and arrays.
int ReattachTable(PtfTable* table) {
  TakeDeclaredTexts(table);
  return BuildDeclaredArrays(table);
}

void DiscardArrays(PtfTable* table) {
  for (PtfKey& key : table->keys) {
    // The link is cleared only while it still points at this key, so a descriptor linked to
    // another table's key keeps its link.
    if (key.descriptor != nullptr && key.descriptor->driver_key == &key) {
      key.descriptor->driver_key = nullptr;
    }
  }
  for (PtfMemo& memo : table->memos) {
    if (memo.descriptor != nullptr) {
      // The buffer is freed for every memo that has a descriptor; a memo loaded from a stored
      // definition has none and owns its value.
      fileaccess::FreeMemoBuffer(memo.descriptor);
      if (memo.descriptor->driver_memo == &memo) {
        memo.descriptor->driver_memo = nullptr;
      }
    }
  }
  table->keys.clear();
  table->memos.clear();
  table->fields.clear();
}

}  // namespace ptf
