// The TableDefinition: the description of a table stored in its file, as one
// byte stream cut into 512-byte definition chunk records; writing it,
// comparing it with the declaration, and loading the engine's arrays from
// it.
//
// Stream encoding: a word is 2 bytes little-endian (the low 16 bits of the
// value), a byte 1 byte, a text its bytes and 0x00 (an empty text 0x00 0x00,
// an absent text 0x00 0x01). Items in order:
//   version (word: 1, or 2 when a memo is a BLOB), record length, field
//   count, memo count, key count (words);
//   per field: type byte, offset word, name text, element count word, size
//     word, over index word, field number word; DECIMAL and PDECIMAL: places
//     byte, byte size byte; STRING, CSTRING, PSTRING: string length word,
//     picture text;
//   per memo: external name text, label text, size word, attributes word;
//   per key: external name text, label text, attributes byte, component
//     count word, then per component field number word (0-based) and
//     descending word (1 descending, 0 ascending).
#ifndef PTF_TABLE_TABLE_DEFINITION_H_
#define PTF_TABLE_TABLE_DEFINITION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ptf/store/ptf_file.h"
#include "ptf/table/ptf_table.h"
#include "ptf/table/table_directory.h"

namespace ptf {

// Stream versions.
inline constexpr uint16_t kDefinitionVersion = 1;
inline constexpr uint16_t kDefinitionVersionBlob = 2;
inline constexpr uint16_t kNewestDefinitionVersion = kDefinitionVersionBlob;

// Texts of a definition are read up to this many bytes.
inline constexpr size_t kMaxDefinitionText = 65535;
// A loaded definition may hold at most this many fields; the memo and key
// counts are bounded by kMaxMemos and kMaxKeys, components by kMaxComponents.
inline constexpr size_t kMaxStoredFields = kMaxFieldSize;
inline constexpr size_t kMaxComponents = 255;

// The report code of a newer definition version, and its message.
inline constexpr int32_t kVersionReportCode = 101;
inline constexpr std::string_view kNewerVersionMessage =
    "You are attempting to open a newer PTF file format than the driver "
    "supports";

// The byte stream of one table's definition over its chunk records.
class DefinitionStream {
 public:
  enum class Mode { kWrite, kCompare, kLoad };

  // A stream of `table`'s definition in `file`. The reading modes find the
  // stored chunks first: the stream ends with the last chunk present; a
  // missing chunk before it reads as 512 zero bytes, and so do the missing
  // bytes of a chunk shorter than 512 that is not the last.
  DefinitionStream(PtfFile* file, const StoredNumber& table, Mode mode);

  Mode mode() const { return mode_; }

  // --- Write mode: bytes go into a 512-byte buffer; a full buffer is stored
  // as the next chunk before the next byte is taken.
  void PutByte(uint8_t value);
  void PutWord(uint32_t value);  // the low 16 bits
  // An absent text (nullopt) is 0x00 0x01, an empty one 0x00 0x00.
  void PutText(std::optional<std::string_view> text);
  // Stores the last, partial buffer. Returns the number of chunks stored.
  size_t Finish();

  // --- Reading modes. Reading past the end of the stream fails with
  // fail::kDefinitionTruncated; a text without its end within
  // kMaxDefinitionText bytes, or with an empty-text marker other than 0 or
  // 1, fails with fail::kDefinitionItemBad.
  uint8_t GetByte();
  uint16_t GetWord();
  // Nothing for an absent text.
  std::optional<std::string> GetText();

  // The stream's length in bytes (reading modes).
  size_t length() const { return length_; }

 private:
  void StoreChunk();
  void LoadChunk(size_t chunk);

  PtfFile& file_;
  const StoredNumber table_;
  const Mode mode_;
  std::array<uint8_t, kDefinitionChunkSize> buffer_{};
  size_t used_ = 0;      // write: bytes in the buffer
  size_t chunk_ = 0;     // write: next chunk number; read: loaded chunk
  bool loaded_ = false;  // read: buffer_ holds chunk_
  size_t position_ = 0;  // read: stream position
  size_t length_ = 0;    // read: stream length
};

// Writes the table's definition from its arrays: every old definition chunk
// of the table is deleted first. Write mode.
void WriteDefinition(PtfTable& table);

// Compares the stored definition with the table's arrays, item by item; the
// first difference makes a declaration-mismatch report
// (fileaccess::ReportDeclarationError) and returns 47. Returns 0 when they
// agree. Damaged definitions fail as DefinitionStream says.
int CompareDefinition(PtfTable& table);

// Replaces the table's arrays (and record length) by those of the stored
// definition. Counts beyond the engine's limits and components naming
// missing fields fail with fail::kDefinitionItemBad. Declared keys and memos
// lose their links to the old arrays. Returns 0.
int LoadDefinition(PtfTable& table);

// The version a table's definition is written with.
uint16_t DefinitionVersionOf(const PtfTable& table);

}  // namespace ptf

#endif  // PTF_TABLE_TABLE_DEFINITION_H_
