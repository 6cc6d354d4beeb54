/*
 * Decodes a record layout (a header, then one entry per field, each group's inner entries straight
 * after it) into a flat list of descriptors with computed offsets, and builds such layouts.
 * DecodeRecordLayout walks the entries with EntryReader, bounding every read by the layout length,
 * and tracks open groups so that inner fields start at their group's offset. RecordLayoutBuilder
 * gathers specs into a tree through Add, BeginGroup and EndGroup. Finish encodes that tree with
 * EncodeChildren, writing each entry's parts in the order the decoder reads them.
 */
#include "fileaccess/record_layout.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fileaccess/packed_number.h"

namespace fileaccess {

namespace {

// Extents and offsets are computed in 64 bits and must fit a record size.
constexpr uint64_t kMaxExtent = UINT32_MAX;

// The caller must guarantee four readable bytes at p.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads entries of one layout within [0, end) of `bytes`.
class EntryReader {
 public:
  // Requires pos <= end. Each read method keeps pos_ within [pos, end] and returns false without
  // advancing when the bytes run out.
  EntryReader(const uint8_t* bytes, size_t end, size_t pos)
      : bytes_(bytes), end_(end), pos_(pos) {}

  size_t pos() const { return pos_; }

  bool Byte(uint8_t* v) {
    if (pos_ >= end_) return false;
    *v = bytes_[pos_++];
    return true;
  }

  bool Word(uint32_t* v) {
    // Written as a difference rather than pos_ + 4 so that it cannot wrap, since pos_ never
    // exceeds end_.
    if (end_ - pos_ < 4) return false;
    *v = Load32(bytes_ + pos_);
    pos_ += 4;
    return true;
  }

  bool Packed(int32_t* v) {
    size_t used = 0;
    // A number whose following bytes lie past end_ is refused, so a truncated number fails here
    // instead of reading beyond the layout.
    if (!DecodePackedNumber(std::span(bytes_ + pos_, end_ - pos_), v, &used)) {
      return false;
    }
    pos_ += used;
    return true;
  }

  // A NUL-terminated text; false when no NUL lies before the end.
  bool Text(std::string* v) {
    // memchr is bounded by end_, so a text that runs to the layout's end is reported as
    // unterminated rather than read past.
    const void* nul = std::memchr(bytes_ + pos_, 0, end_ - pos_);
    if (nul == nullptr) return false;
    const size_t n =
        static_cast<size_t>(static_cast<const uint8_t*>(nul) - (bytes_ + pos_));
    v->assign(reinterpret_cast<const char*>(bytes_ + pos_), n);
    pos_ += n + 1;
    return true;
  }

 private:
  const uint8_t* bytes_;
  size_t end_;
  size_t pos_;
};

// An open GROUP while decoding.
struct OpenGroup {
  // Decremented once for each entry read after the group, nested ones included; at 0 the group
  // closes.
  uint32_t remaining;  // entries still to come inside it
  // The group's offset plus its extent, where placement resumes once the group closes.
  uint64_t after;      // running position after the group
};

}  // namespace

// Multiplies the size by each dimension, counting a non-positive dimension as 0. Once the product
// passes kMaxExtent it stops and returns kMaxExtent + 1, so 64 bits never overflow and callers
// need a single comparison. Example: size 4 with dimensions 3 and 5 gives 60.
uint64_t FieldDescriptor::Extent() const {
  uint64_t extent = size;
  for (int32_t d : dimensions) {
    extent *= static_cast<uint64_t>(d > 0 ? d : 0);
    if (extent > kMaxExtent) return kMaxExtent + 1;
  }
  return extent;
}

std::string_view LayoutErrorText(LayoutError error) {
  switch (error) {
    case LayoutError::kOk:
      return "valid";
    case LayoutError::kTruncatedHeader:
      return "layout shorter than its header";
    case LayoutError::kBadHeader:
      return "layout header is not a record header";
    case LayoutError::kLengthPastEnd:
      return "layout length runs past its bytes";
    case LayoutError::kCountPastEnd:
      return "entry count runs past the layout";
    case LayoutError::kTruncatedEntry:
      return "entry runs past the layout";
    case LayoutError::kUnknownType:
      return "unknown field type code";
    case LayoutError::kBadFlags:
      return "invalid entry flags";
    case LayoutError::kMissingTerminator:
      return "text without terminator";
    case LayoutError::kBadSize:
      return "invalid field size";
    case LayoutError::kBadDimensions:
      return "invalid dimensions";
    case LayoutError::kGroupCountMismatch:
      return "group entry count inconsistent";
    case LayoutError::kFieldOutsideRecord:
      return "field lies outside the record";
    case LayoutError::kLengthMismatch:
      return "entries end before the layout length";
  }
  return "unknown layout error";
}

// On failure the result holds the error and the byte offset where it was found. fields keeps the
// entries decoded before it, and header_out is written only once the header checks pass.
LayoutDecodeResult DecodeRecordLayout(RecordLayout layout,
                                      std::vector<FieldDescriptor>* fields,
                                      LayoutHeader* header_out) {
  fields->clear();
  auto fail = [](LayoutError e, size_t at) {
    return LayoutDecodeResult{e, at};
  };
  if (layout.size() < kLayoutHeaderSize) {
    return fail(LayoutError::kTruncatedHeader, layout.size());
  }
  const uint8_t* bytes = layout.data();
  LayoutHeader header;
  header.record_size = Load32(bytes + kLayoutSizeOffset);
  header.entry_count = Load32(bytes + kLayoutCountOffset);
  header.length = Load32(bytes + kLayoutLengthOffset);
  // The header is shaped like a GROUP entry with a zero flags byte, and its length must cover at
  // least the header itself.
  if (bytes[kLayoutTypeOffset] != static_cast<uint8_t>(FieldType::kGroup) ||
      bytes[kLayoutReservedOffset] != 0 || header.length < kLayoutHeaderSize) {
    return fail(LayoutError::kBadHeader, 0);
  }
  if (header.length > layout.size()) {
    return fail(LayoutError::kLengthPastEnd, kLayoutLengthOffset);
  }
  // Every entry takes at least its type and flag bytes.
  if (header.entry_count > (header.length - kLayoutHeaderSize) / 2) {
    return fail(LayoutError::kCountPastEnd, kLayoutCountOffset);
  }
  if (header_out != nullptr) *header_out = header;

  // Reads are bounded by the header's length, not by the span's size, so bytes after the layout
  // are never taken for entries.
  EntryReader in(bytes, header.length, kLayoutHeaderSize);
  std::vector<OpenGroup> groups;
  uint64_t running = 0;
  for (uint32_t index = 0; index < header.entry_count; ++index) {
    // Groups whose entries have all been read close before the next entry, each restoring the
    // running position to just after itself. Several close at once when nested groups end
    // together.
    while (!groups.empty() && groups.back().remaining == 0) {
      running = groups.back().after;
      groups.pop_back();
    }
    const size_t start = in.pos();
    FieldDescriptor f;
    // Depth is taken after closing, so the first entry after a group sits at the group's own
    // depth.
    f.depth = static_cast<uint32_t>(groups.size());
    uint8_t code = 0;
    uint8_t flags = 0;
    if (!in.Byte(&code) || !in.Byte(&flags)) {
      return fail(LayoutError::kTruncatedEntry, start);
    }
    if (!IsFieldTypeCode(code)) return fail(LayoutError::kUnknownType, start);
    f.type = static_cast<FieldType>(code);
    // Unknown flag bits, or a picture on a non-text type, reject the entry; the error offset
    // points at the flag byte.
    if ((flags & ~kEntryKnownFlags) != 0 ||
        ((flags & kEntryPicture) != 0 && !IsTextType(f.type))) {
      return fail(LayoutError::kBadFlags, start + 1);
    }

    // Each kind of entry carries its size differently: decimals a size byte and a places byte,
    // text a PackedNumber and an optional picture, groups three 32-bit words (size, entry count,
    // length), the rest nothing.
    if (IsDecimalType(f.type)) {
      uint8_t size = 0;
      if (!in.Byte(&size) || !in.Byte(&f.places)) {
        return fail(LayoutError::kTruncatedEntry, in.pos());
      }
      if (size == 0) return fail(LayoutError::kBadSize, start);
      f.size = size;
    } else if (IsTextType(f.type)) {
      int32_t size = 0;
      if (!in.Packed(&size))
        return fail(LayoutError::kTruncatedEntry, in.pos());
      if (size <= 0) return fail(LayoutError::kBadSize, start);
      f.size = static_cast<uint32_t>(size);
      if ((flags & kEntryPicture) != 0 && !in.Text(&f.picture)) {
        return fail(LayoutError::kMissingTerminator, in.pos());
      }
    } else if (f.type == FieldType::kGroup) {
      if (!in.Word(&f.size) || !in.Word(&f.group_entries) ||
          !in.Word(&f.group_length)) {
        return fail(LayoutError::kTruncatedEntry, in.pos());
      }
    } else {
      f.size = FieldTypeFixedSize(f.type);
    }
    // The optional parts always follow in this order: label, external name, adjustment,
    // dimensions.
    if ((flags & kEntryLabel) != 0 && !in.Text(&f.label)) {
      return fail(LayoutError::kMissingTerminator, in.pos());
    }
    if ((flags & kEntryName) != 0 && !in.Text(&f.external_name)) {
      return fail(LayoutError::kMissingTerminator, in.pos());
    }
    if ((flags & kEntryAdjustment) != 0 && !in.Packed(&f.adjustment)) {
      return fail(LayoutError::kTruncatedEntry, in.pos());
    }
    if ((flags & kEntryDimensions) != 0) {
      uint8_t count = 0;
      if (!in.Byte(&count)) return fail(LayoutError::kTruncatedEntry, in.pos());
      if (count == 0) return fail(LayoutError::kBadDimensions, in.pos());
      for (uint8_t d = 0; d < count; ++d) {
        int32_t dim = 0;
        if (!in.Packed(&dim))
          return fail(LayoutError::kTruncatedEntry, in.pos());
        if (dim < 1) return fail(LayoutError::kBadDimensions, in.pos());
        f.dimensions.push_back(dim);
      }
    }

    // Place the entry.
    const int64_t offset = static_cast<int64_t>(running) + f.adjustment;
    // The field sits at the running position plus its signed adjustment, and a negative adjustment
    // overlays earlier bytes. Example: after a LONG at 0 the running position is 4, and an
    // adjustment of -4 puts the next field back at 0.
    const uint64_t extent = f.Extent();
    // Offset and extent are added in 64 bits, so the sum cannot wrap before it is compared with
    // the record size.
    if (offset < 0 || extent > kMaxExtent ||
        static_cast<uint64_t>(offset) + extent > header.record_size) {
      return fail(LayoutError::kFieldOutsideRecord, start);
    }
    f.offset = static_cast<uint32_t>(offset);
    running = static_cast<uint64_t>(offset) + extent;

    // The entry counts against every group it lies in.
    for (OpenGroup& g : groups) --g.remaining;
    // A GROUP claims the group_entries entries after it, at every depth. The count must fit both
    // the entries left in the layout and what remains of each enclosing group, so an inner group
    // never closes after its parent.
    if (f.type == FieldType::kGroup) {
      const uint32_t left = header.entry_count - index - 1;
      bool fits = f.group_entries <= left;
      for (const OpenGroup& g : groups)
        fits = fits && f.group_entries <= g.remaining;
      if (!fits) return fail(LayoutError::kGroupCountMismatch, start);
      // Example: a LONG and then a GROUP of two SHORTs place the group at 4 with after = 8, and
      // the shorts at 4 and 6.
      groups.push_back({f.group_entries, running});
      running = f.offset;  // inner entries start at the group's offset
    }
    fields->push_back(std::move(f));
  }
  // The entries must use up exactly the header's length; leftover bytes are an error even when
  // every entry decoded.
  if (in.pos() != header.length) {
    return fail(LayoutError::kLengthMismatch, in.pos());
  }
  return {};
}

// Returns the 1-based position of the first field whose label matches, or 0 when none does.
int32_t FieldPosition(const std::vector<FieldDescriptor>& fields,
                      std::string_view label) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].label == label) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

// Zeros the whole buffer, then fills STRING and MEMO fields with blanks; a layout that does not
// decode leaves it all zeros. Fields starting at or past length are skipped, and the others are
// cut at length.
void ClearRecord(RecordLayout layout, uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) return;
  std::memset(buffer, 0, length);
  std::vector<FieldDescriptor> fields;
  if (!DecodeRecordLayout(layout, &fields).ok()) return;
  for (const FieldDescriptor& f : fields) {
    if (f.type != FieldType::kString && f.type != FieldType::kMemo) continue;
    if (f.offset >= length) continue;
    const uint64_t n = std::min<uint64_t>(f.Extent(), length - f.offset);
    std::memset(buffer + f.offset, ' ', static_cast<size_t>(n));
  }
}

// ---------------------------------------------------------------------------
// Builder

struct RecordLayoutBuilder::Node {
  FieldSpec field_spec;
  std::vector<Node> children;  // GROUP and record only
};

// What EncodeChildren produces for one parent. The extent of the children becomes the parent's
// size.
struct RecordLayoutBuilder::Encoded {
  std::vector<uint8_t> entries;  // the encoded children
  uint32_t count = 0;            // entries, all levels
  uint32_t size = 0;             // extent of the children
};

namespace {

// Turns a failed encoding into std::invalid_argument, like the builder's other checks.
void PutPacked(std::vector<uint8_t>* out, int32_t v) {
  if (!EncodePackedNumber(v, out)) {
    throw std::invalid_argument("value does not fit a PackedNumber");
  }
}

// The decoder ends a text at its first NUL, so an embedded NUL would cut the text short and
// misplace every part after it.
void PutText(std::vector<uint8_t>* out, const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    throw std::invalid_argument("layout text holds a NUL byte");
  }
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

// Unlike FieldDescriptor::Extent, this throws on a dimension below 1 and on a product past
// kMaxExtent.
uint64_t SpecExtent(const FieldSpec& field_spec, uint64_t size) {
  uint64_t extent = size;
  for (int32_t d : field_spec.dimensions) {
    if (d < 1) throw std::invalid_argument("dimension below 1");
    extent *= static_cast<uint64_t>(d);
    if (extent > kMaxExtent) throw std::invalid_argument("field too large");
  }
  return extent;
}

}  // namespace

// The bottom of stack_ is the record itself, held as a GROUP node whose children are the top-level
// fields.
RecordLayoutBuilder::RecordLayoutBuilder() {
  stack_.emplace_back();
  stack_.back().field_spec.type = FieldType::kGroup;
}

RecordLayoutBuilder::~RecordLayoutBuilder() = default;

// Appends to the innermost open group. A GROUP must come through BeginGroup so that its children
// can be collected.
RecordLayoutBuilder& RecordLayoutBuilder::Add(FieldSpec field) {
  if (field.type == FieldType::kGroup) {
    throw std::invalid_argument("use BeginGroup for a GROUP");
  }
  if (!IsFieldTypeCode(static_cast<unsigned>(field.type))) {
    throw std::invalid_argument("unknown field type");
  }
  stack_.back().children.push_back(Node{std::move(field), {}});
  return *this;
}

// Fields added until the matching EndGroup become this group's children; whatever type the spec
// held is replaced with GROUP.
RecordLayoutBuilder& RecordLayoutBuilder::BeginGroup(FieldSpec group) {
  group.type = FieldType::kGroup;
  stack_.push_back(Node{std::move(group), {}});
  return *this;
}

// Refuses to pop the record node. A group is attached to its parent only here, so a group that is
// never ended never reaches the output.
RecordLayoutBuilder& RecordLayoutBuilder::EndGroup() {
  if (stack_.size() < 2) throw std::invalid_argument("EndGroup without group");
  Node group = std::move(stack_.back());
  stack_.pop_back();
  stack_.back().children.push_back(std::move(group));
  return *this;
}

// Encodes the children in order, recursing into groups, and totals their entry count and extent.
// Each child starts at the previous child's end plus its adjustment, as the decoder places it, but
// the size is the furthest end reached, so a field moved back does not shrink the parent.
void RecordLayoutBuilder::EncodeChildren(const Node& parent, Encoded* out) {
  int64_t running = 0;
  int64_t extent = 0;
  for (const Node& child : parent.children) {
    const FieldSpec& field_spec = child.field_spec;
    std::vector<uint8_t>& bytes = out->entries;
    // Kept so that a group's length word can be patched once its inner entries are appended.
    const size_t start = bytes.size();
    uint8_t flags = 0;
    // The flags follow from which optional parts are present, so empty texts, a zero adjustment
    // and empty dimensions are simply left out.
    if (!field_spec.external_name.empty()) flags |= kEntryName;
    if (!field_spec.label.empty()) flags |= kEntryLabel;
    if (!field_spec.picture.empty()) {
      if (!IsTextType(field_spec.type)) {
        throw std::invalid_argument("picture on a non-text field");
      }
      flags |= kEntryPicture;
    }
    if (field_spec.adjustment != 0) flags |= kEntryAdjustment;
    if (!field_spec.dimensions.empty()) {
      if (field_spec.dimensions.size() > UINT8_MAX) {
        throw std::invalid_argument("too many dimensions");
      }
      flags |= kEntryDimensions;
    }
    bytes.push_back(static_cast<uint8_t>(field_spec.type));
    bytes.push_back(flags);

    uint64_t size = 0;
    Encoded inner;
    if (IsDecimalType(field_spec.type)) {
      // Must be nonzero and fit the single size byte, as the decoder requires.
      if (field_spec.size == 0 || field_spec.size > UINT8_MAX) {
        throw std::invalid_argument("decimal size out of range");
      }
      size = field_spec.size;
      bytes.push_back(static_cast<uint8_t>(field_spec.size));
      bytes.push_back(field_spec.places);
    } else if (IsTextType(field_spec.type)) {
      if (field_spec.size == 0 ||
          field_spec.size > static_cast<uint32_t>(kPackedMaxMagnitude)) {
        throw std::invalid_argument("text size out of range");
      }
      size = field_spec.size;
      PutPacked(&bytes, static_cast<int32_t>(field_spec.size));
      if (!field_spec.picture.empty()) PutText(&bytes, field_spec.picture);
    } else if (field_spec.type == FieldType::kGroup) {
      // Inner entries are encoded first, into their own buffer, because the group's size and count
      // come before them.
      EncodeChildren(child, &inner);
      size = inner.size;
      Put32(&bytes, inner.size);
      Put32(&bytes, inner.count);
      Put32(&bytes, 0);  // length, known once the entry is complete
    } else {
      size = FieldTypeFixedSize(field_spec.type);
    }
    if (!field_spec.label.empty()) PutText(&bytes, field_spec.label);
    if (!field_spec.external_name.empty())
      PutText(&bytes, field_spec.external_name);
    if (field_spec.adjustment != 0) PutPacked(&bytes, field_spec.adjustment);
    if (!field_spec.dimensions.empty()) {
      bytes.push_back(static_cast<uint8_t>(field_spec.dimensions.size()));
      for (int32_t d : field_spec.dimensions) PutPacked(&bytes, d);
    }
    if (field_spec.type == FieldType::kGroup) {
      // The length word follows the type and flags bytes and the size and count words. It covers
      // the group entry and all of its inner entries.
      const size_t length_at = start + 2 + 8;
      bytes.insert(bytes.end(), inner.entries.begin(), inner.entries.end());
      const uint32_t length = static_cast<uint32_t>(bytes.size() - start);
      for (int i = 0; i < 4; ++i) {
        bytes[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
      }
      // A group's count includes every entry nested in it, matching how the decoder decrements
      // each open group.
      out->count += inner.count;
    }
    out->count += 1;

    const int64_t offset = running + field_spec.adjustment;
    if (offset < 0) throw std::invalid_argument("field placed before offset 0");
    running = offset + static_cast<int64_t>(SpecExtent(field_spec, size));
    // Example: a LONG and then a SHORT with adjustment -4 end at 4 and at 2, so the extent stays
    // 4.
    extent = std::max(extent, running);
  }
  if (extent > static_cast<int64_t>(kMaxExtent)) {
    throw std::invalid_argument("record too large");
  }
  out->size = static_cast<uint32_t>(extent);
}

// Fails unless every BeginGroup was ended. Writes a header of a GROUP type byte, a zero flags
// byte, the record size, the total entry count and the total length, then the entries.
std::vector<uint8_t> RecordLayoutBuilder::Finish() const {
  if (stack_.size() != 1) throw std::invalid_argument("GROUP not ended");
  Encoded record;
  EncodeChildren(stack_[0], &record);
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(FieldType::kGroup));
  out.push_back(0);
  Put32(&out, record.size);
  Put32(&out, record.count);
  Put32(&out, static_cast<uint32_t>(kLayoutHeaderSize + record.entries.size()));
  out.insert(out.end(), record.entries.begin(), record.entries.end());
  return out;
}

}  // namespace fileaccess
