/*
 * Stores a table's definition as one byte stream split over definition chunk records keyed by
 * table number and chunk number, and reads it back either to check it against the declared arrays
 * or to replace them. DefinitionStream in write mode fills a chunk-sized buffer and inserts each
 * full buffer as the next chunk; in the reading modes its constructor first scans the chunks to
 * fix the stream length, and GetByte then loads chunks on demand. WriteDefinition,
 * CompareDefinition and LoadDefinition walk the items in exactly the same order, so any change to
 * one must be made to all three. LoadDefinition builds fresh vectors and moves them into the table
 * only after every item has been read and checked.
 */
#include "ptf/table/table_definition.h"

#include <algorithm>
#include <span>

#include "fileaccess/descriptors.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/field_types.h"
#include "fileaccess/text.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

using fileaccess::FieldType;

namespace {

// A text whose first byte is 0 takes one of two two-byte forms: 0x00 0x00 is an empty text and
// 0x00 0x01 an absent one.
constexpr uint8_t kEmptyTextMarker = 0x00;
constexpr uint8_t kAbsentTextMarker = 0x01;

// Only these types carry a string length word and a picture text in the stream.
bool IsStringType(FieldType t) {
  return t == FieldType::kString || t == FieldType::kCstring ||
         t == FieldType::kPstring;
}

// Truncates to the low 16 bits, the same as PutWord stores, so counts and sizes compare as
// written; for example Word(0x10005) is 5.
uint16_t Word(uint32_t value) { return static_cast<uint16_t>(value); }

// An empty name is written as absent (0x00 0x01); on load, value_or turns it back into an empty
// string.
std::optional<std::string_view> NameText(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return std::string_view(name);
}

}  // namespace

// --- DefinitionStream
// --------------------------------------------------------------

DefinitionStream::DefinitionStream(PtfFile* file, const StoredNumber& table,
                                   Mode mode)
    : file_(*file), table_(table), mode_(mode) {
  // A write stream starts empty, so there are no chunks to scan.
  if (mode_ == Mode::kWrite) return;
  // Find the last chunk present: the stream ends with it.
  bool any = false;
  // The highest chunk number seen so far and the data length of that chunk.
  size_t last = 0;
  size_t last_length = 0;
  // Steps from the table's definition-chunk key through each following record, stopping at the
  // first one that is not a definition chunk of this table.
  RecordPtr probe = MakeKindProbe(table_, RecordKind::kDefinitionChunk);
  while (true) {
    const RecordNode* next = FindNext(file_, *probe);
    if (!IsTableRecord(next, table_, RecordKind::kDefinitionChunk)) break;
    // A record whose key is not chunk-sized is stepped past but does not count.
    if (next->key_length == kChunkKeySize) {
      const size_t chunk = LoadLe16(next->key().data() + kChunkNumberOffset);
      // Keeps the highest chunk number, whatever order the records come in.
      if (!any || chunk > last) {
        last = chunk;
        // Clipped to the chunk size, so an oversized record cannot extend the stream past a whole
        // chunk.
        last_length = std::min(next->data().size(), kDefinitionChunkSize);
      }
      any = true;
    }
    probe = CopyKey(*next);
  }
  // Every chunk before the last counts as a full chunk, present or not; for example, chunks up to
  // an empty chunk 4 give 4 * 512 + 0 = 2048 bytes.
  length_ = any ? last * kDefinitionChunkSize + last_length : 0;
}

void DefinitionStream::StoreChunk() {
  // Chunk numbers are bounded, so an overlong definition fails here instead of wrapping the 16-bit
  // chunk number.
  if (chunk_ >= kMaxDefinitionChunks) RaiseFail(fail::kDefinitionItemBad);
  const RecordPtr probe = MakeChunkProbe(table_, static_cast<uint16_t>(chunk_));
  InsertRecord(file_, MakeRecord(probe->key(), std::span<const uint8_t>(
                                                   buffer_.data(), used_)));
  used_ = 0;
  ++chunk_;
}

void DefinitionStream::PutByte(uint8_t value) {
  // The full buffer is stored only when another byte arrives, so a stream of exactly N * 512 bytes
  // never gets an empty extra chunk; Finish stores the last full one.
  if (used_ == buffer_.size()) StoreChunk();
  buffer_[used_++] = value;
}

// Little-endian; bits above the low 16 are dropped.
void DefinitionStream::PutWord(uint32_t value) {
  PutByte(static_cast<uint8_t>(value));
  PutByte(static_cast<uint8_t>(value >> 8));
}

void DefinitionStream::PutText(std::optional<std::string_view> text) {
  if (!text) {
    PutByte(kEmptyTextMarker);
    PutByte(kAbsentTextMarker);
    return;
  }
  if (text->empty()) {
    PutByte(kEmptyTextMarker);
    PutByte(kEmptyTextMarker);
    return;
  }
  // A non-empty text is its bytes followed by a single 0 terminator.
  for (const char c : *text) PutByte(static_cast<uint8_t>(c));
  PutByte(0);
}

size_t DefinitionStream::Finish() {
  // An empty stream stores no chunk at all and returns 0.
  if (used_ > 0) StoreChunk();
  return chunk_;
}

void DefinitionStream::LoadChunk(size_t chunk) {
  // Zero-filling first makes a missing chunk, or the missing tail of a short chunk, read as zeros.
  buffer_.fill(0);
  const RecordPtr probe = MakeChunkProbe(table_, static_cast<uint16_t>(chunk));
  if (const RecordNode* found = FindExact(file_, *probe)) {
    const auto data = found->data();
    std::copy_n(data.begin(), std::min(data.size(), buffer_.size()),
                buffer_.begin());
  }
  // Marks the buffer as holding this chunk, so GetByte reloads only when the position crosses into
  // another chunk.
  chunk_ = chunk;
  loaded_ = true;
}

uint8_t DefinitionStream::GetByte() {
  // Bounded by the length from the constructor: gaps inside the stream read as zero, but reading
  // past its end fails.
  if (position_ >= length_) RaiseFail(fail::kDefinitionTruncated);
  // For example, position 1027 is chunk 2, offset 3.
  const size_t chunk = position_ / kDefinitionChunkSize;
  if (!loaded_ || chunk != chunk_) LoadChunk(chunk);
  return buffer_[position_++ % kDefinitionChunkSize];
}

uint16_t DefinitionStream::GetWord() {
  const uint8_t low = GetByte();
  const uint8_t high = GetByte();
  return static_cast<uint16_t>(low | (high << 8));
}

std::optional<std::string> DefinitionStream::GetText() {
  uint8_t c = GetByte();
  // A leading 0 can only be the start of the empty or absent form.
  if (c == 0) {
    const uint8_t marker = GetByte();
    if (marker == kEmptyTextMarker) return std::string();
    if (marker == kAbsentTextMarker) return std::nullopt;
    RaiseFail(fail::kDefinitionItemBad);
  }
  std::string text;
  while (c != 0) {
    // Checked before appending, so texts of up to kMaxDefinitionText bytes are accepted and a
    // longer one fails.
    if (text.size() == kMaxDefinitionText) RaiseFail(fail::kDefinitionItemBad);
    text.push_back(static_cast<char>(c));
    c = GetByte();
  }
  return text;
}

// --- Write
// ---------------------------------------------------------------------------

uint16_t DefinitionVersionOf(const PtfTable& table) {
  // A single BLOB memo is enough to make the stream version 2.
  for (const PtfMemo& m : table.memos) {
    if (m.is_blob()) return kDefinitionVersionBlob;
  }
  return kDefinitionVersion;
}

void WriteDefinition(PtfTable& table) {
  PtfFile& file = *table.file;
  // The key prefix is the table number's bytes followed by the chunk kind byte.
  std::array<uint8_t, kKindProbeSize> prefix{};
  std::copy(table.table_number.begin(), table.table_number.end(),
            prefix.begin());
  prefix[kKindOffset] = RecordKind::kDefinitionChunk;
  // Without this delete, chunks left over from a longer earlier definition would stay, and the
  // reader would count them into the stream length.
  DeletePrefixRecords(file, prefix);

  DefinitionStream s(&file, table.table_number, DefinitionStream::Mode::kWrite);
  s.PutWord(DefinitionVersionOf(table));
  s.PutWord(table.record_length);
  // PutWord keeps only the low 16 bits of each count.
  s.PutWord(static_cast<uint32_t>(table.fields.size()));
  s.PutWord(static_cast<uint32_t>(table.memos.size()));
  s.PutWord(static_cast<uint32_t>(table.keys.size()));
  for (const PtfField& f : table.fields) {
    s.PutByte(static_cast<uint8_t>(f.type));
    s.PutWord(f.offset);
    s.PutText(NameText(f.name));
    s.PutWord(f.element_count);
    s.PutWord(f.size);
    s.PutWord(f.over_index);
    s.PutWord(f.field_number);
    // Decimal types add two bytes and string types a word and a text; every other type adds
    // nothing, and the readers branch the same way.
    if (IsDecimalType(f.type)) {
      s.PutByte(f.places);
      s.PutByte(f.byte_size);
    } else if (IsStringType(f.type)) {
      s.PutWord(f.string_length);
      // The picture is always written as present, so an empty picture is 0x00 0x00, never the
      // absent form.
      s.PutText(std::string_view(f.picture));
    }
  }
  for (const PtfMemo& m : table.memos) {
    s.PutText(NameText(m.external_name));
    s.PutText(NameText(m.label));
    s.PutWord(m.size);
    s.PutWord(m.attributes);
  }
  for (const PtfKey& k : table.keys) {
    s.PutText(NameText(k.external_name));
    s.PutText(NameText(k.label));
    s.PutByte(k.attributes);
    s.PutWord(static_cast<uint32_t>(k.components.size()));
    for (const PtfKeyComponent& c : k.components) {
      s.PutWord(c.field);
      s.PutWord(c.descending ? 1 : 0);
    }
  }
  // The chunk count that Finish returns is not needed here.
  s.Finish();
}

// --- Compare
// ---------------------------------------------------------------------------

namespace {

// Reports with a code of 0 and returns whatever ReportDeclarationError returns.
int Mismatch(int32_t kind, std::string_view word, int32_t item) {
  return fileaccess::ReportDeclarationError(kind, 0, word, item);
}

// Makes the declaration report first, then replaces the driver error's message with the
// replaceable text for kVersionReportCode, or the built-in message when that text is empty,
// keeping the current error code.
int NewerVersion() {
  const int result = fileaccess::ReportDeclarationError(
      fileaccess::kDeclFile, kVersionReportCode, "VERSION", 0);
  std::string message = fileaccess::ReplaceableText(kVersionReportCode);
  if (message.empty()) message = std::string(kNewerVersionMessage);
  const std::string code = fileaccess::DriverErrorCode();
  fileaccess::SetDriverError(fileaccess::Clip(code), message);
  return result;
}

}  // namespace

int CompareDefinition(PtfTable& table) {
  using fileaccess::kDeclComponent;
  using fileaccess::kDeclField;
  using fileaccess::kDeclFile;
  using fileaccess::kDeclKey;
  using fileaccess::kDeclMemoBlob;
  DefinitionStream s(table.file, table.table_number,
                     DefinitionStream::Mode::kCompare);
  // Only a newer version is refused; versions 1 and 2 are read with the same layout.
  if (s.GetWord() > kNewestDefinitionVersion) return NewerVersion();
  s.GetWord();  // record length: a longer stored record still opens
  // Compared after truncation to 16 bits, as they were stored.
  if (s.GetWord() != Word(static_cast<uint32_t>(table.fields.size()))) {
    return Mismatch(kDeclFile, "FIELDS", 0);
  }
  if (s.GetWord() != Word(static_cast<uint32_t>(table.memos.size()))) {
    return Mismatch(kDeclFile, "MEMOS", 0);
  }
  if (s.GetWord() != Word(static_cast<uint32_t>(table.keys.size()))) {
    return Mismatch(kDeclFile, "KEYS", 0);
  }

  for (size_t i = 0; i < table.fields.size(); ++i) {
    const PtfField& f = table.fields[i];
    // Items are 1-based in reports.
    const auto item = static_cast<int32_t>(i + 1);
    // When the types agree, the stored type selects the same extra items that the declaration's
    // type would, which keeps the stream aligned.
    const auto type = static_cast<FieldType>(s.GetByte());
    if (type != f.type) return Mismatch(kDeclField, "TYPE", item);
    // The offset and the name are read only to move past them; they are not compared.
    s.GetWord();  // offset
    s.GetText();  // name
    if (s.GetWord() != Word(f.element_count)) {
      return Mismatch(kDeclField, "DIM", item);
    }
    if (s.GetWord() != Word(f.size)) return Mismatch(kDeclField, "SIZE", item);
    if (s.GetWord() != Word(f.over_index)) {
      return Mismatch(kDeclField, "OVER", item);
    }
    s.GetWord();  // field number
    if (IsDecimalType(type)) {
      const uint8_t places = s.GetByte();
      const uint8_t byte_size = s.GetByte();
      // With decimal_check_off set, places and byte size are still read, which keeps the stream in
      // step, but are not checked.
      if (!table.decimal_check_off) {
        if (places != f.places) return Mismatch(kDeclField, "PLACES", item);
        if (byte_size != f.byte_size) {
          return Mismatch(kDeclField, "SIZE", item);
        }
      }
    } else if (IsStringType(type)) {
      s.GetWord();  // string length
      s.GetText();  // picture
    }
  }

  for (size_t i = 0; i < table.memos.size(); ++i) {
    const PtfMemo& m = table.memos[i];
    const auto item = static_cast<int32_t>(i + 1);
    s.GetText();  // external name
    s.GetText();  // label
    const uint16_t size = s.GetWord();
    // A BLOB memo's size is never checked.
    if (!m.is_blob() && size != Word(m.size)) {
      return Mismatch(kDeclMemoBlob, "SIZE", item);
    }
    const uint16_t attributes = s.GetWord();
    // The XOR isolates the differing bits; only the binary bit has to agree.
    if (((attributes ^ m.attributes) & fileaccess::kMemoBinary) != 0) {
      return Mismatch(kDeclMemoBlob, "BINARY", item);
    }
  }

  for (size_t k = 0; k < table.keys.size(); ++k) {
    const PtfKey& key = table.keys[k];
    const auto item = static_cast<int32_t>(k + 1);
    s.GetText();  // external name
    s.GetText();  // label
    const uint8_t attributes = s.GetByte();
    // Every attribute bit except kPrimary has to agree.
    if (((attributes ^ key.attributes) & ~KeyAttr::kPrimary) != 0) {
      return Mismatch(kDeclKey, "ATTRIBUTE", item);
    }
    if (s.GetWord() != Word(static_cast<uint32_t>(key.components.size()))) {
      return Mismatch(kDeclKey, "FIELDS", item);
    }
    for (size_t c = 0; c < key.components.size(); ++c) {
      const PtfKeyComponent& component = key.components[c];
      // Encodes both positions; for example, component 3 of key 2 is reported as item 2003.
      const auto citem = static_cast<int32_t>((k + 1) * 1000 + c + 1);
      if (s.GetWord() != Word(component.field)) {
        return Mismatch(kDeclComponent, "FIELD", citem);
      }
      if (s.GetWord() != (component.descending ? 1 : 0)) {
        return Mismatch(kDeclComponent, "ASCENDING", citem);
      }
    }
  }
  return 0;
}

// --- Load
// -------------------------------------------------------------------------------

int LoadDefinition(PtfTable& table) {
  DefinitionStream s(table.file, table.table_number,
                     DefinitionStream::Mode::kLoad);
  // Load does not check the version; the layout is the same for both versions.
  s.GetWord();  // version
  const uint16_t record_length = s.GetWord();
  const size_t field_count = s.GetWord();
  const size_t memo_count = s.GetWord();
  const size_t key_count = s.GetWord();
  // The counts are bounded before any vector is sized, so a damaged count fails instead of
  // allocating for it.
  if (field_count > kMaxStoredFields || memo_count > kMaxMemos ||
      key_count > kMaxKeys) {
    RaiseFail(fail::kDefinitionItemBad);
  }

  std::vector<PtfField> fields(field_count);
  for (size_t i = 0; i < field_count; ++i) {
    PtfField& f = fields[i];
    const uint8_t type = s.GetByte();
    // Validated before the cast, so the field holds only a known type code.
    if (!fileaccess::IsFieldTypeCode(type)) RaiseFail(fail::kDefinitionItemBad);
    f.type = static_cast<FieldType>(type);
    f.offset = s.GetWord();
    f.name = s.GetText().value_or("");
    f.label = f.name;
    f.no_external_name = 1;
    f.element_count = s.GetWord();
    f.size = s.GetWord();
    f.over_index = s.GetWord();
    f.over = f.over_index != 0 ? 1 : 0;
    // The stored field number is discarded, and the field's position is used in its place.
    s.GetWord();  // field number: the position
    f.field_number = static_cast<uint32_t>(i);
    if (IsDecimalType(f.type)) {
      f.places = s.GetByte();
      f.byte_size = s.GetByte();
    } else if (IsStringType(f.type)) {
      f.string_length = s.GetWord();
      f.picture = s.GetText().value_or("");
    }
  }

  std::vector<PtfMemo> memos(memo_count);
  for (size_t i = 0; i < memo_count; ++i) {
    PtfMemo& m = memos[i];
    m.owner = &table;
    m.external_name = s.GetText().value_or("");
    m.label = s.GetText().value_or("");
    m.size = s.GetWord();
    // Stored as a word; only the low byte is kept.
    m.attributes = static_cast<uint8_t>(s.GetWord());
    if (m.size > kMaxMemoSize) RaiseFail(fail::kDefinitionItemBad);
    m.memo_number = static_cast<uint8_t>(i);
  }

  std::vector<PtfKey> keys(key_count);
  for (size_t k = 0; k < key_count; ++k) {
    PtfKey& key = keys[k];
    key.owner = &table;
    key.external_name = s.GetText().value_or("");
    key.label = s.GetText().value_or("");
    key.attributes = s.GetByte();
    key.key_number = static_cast<uint8_t>(k);
    const size_t component_count = s.GetWord();
    // Bounded before the resize.
    if (component_count > kMaxComponents) RaiseFail(fail::kDefinitionItemBad);
    key.components.resize(component_count);
    for (PtfKeyComponent& c : key.components) {
      c.field = s.GetWord();
      c.descending = s.GetWord() != 0;
      // Component fields are 0-based positions, so each one must be below the number of fields
      // loaded.
      if (c.field >= field_count) RaiseFail(fail::kDefinitionItemBad);
    }
  }

  // The declared keys and memos no longer have engine state.
  for (PtfKey& old : table.keys) {
    // Unlinks the engine state of the declared keys and memos before their arrays are replaced, so
    // that no descriptor points into a discarded element.
    if (old.descriptor != nullptr) old.descriptor->driver_key = nullptr;
  }
  for (PtfMemo& old : table.memos) {
    if (old.descriptor != nullptr) {
      old.descriptor->driver_memo = nullptr;
      fileaccess::FreeMemoBuffer(old.descriptor);
    }
  }
  // Reached only after every read and check has passed; a failure before this line leaves the
  // table's arrays unchanged.
  table.fields = std::move(fields);
  table.memos = std::move(memos);
  table.keys = std::move(keys);
  for (PtfMemo& m : table.memos) {
    if (!m.is_blob()) {
      // Done after the move into table.memos, so value points into the string held by the element
      // that stays in the table.
      m.own_value.assign(m.size, ' ');
      m.value = m.own_value.data();
    }
  }
  table.record_length = record_length;
  return 0;
}

}  // namespace ptf
