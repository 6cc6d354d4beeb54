// KeyCoder: the key value encoding of one key of one table, with its
// character tables prepared once, so that a BUILD encodes a million rows
// without rebuilding them per row.
//
//   KeyCoder coder(table, key);
//   std::vector<uint8_t> value(coder.size());
//   coder.Encode(row, value.data());
//
// The coder copies what it needs from the table and the key: it stays valid
// while they change, and describes them as they were when it was made.
#ifndef PTF_KEYS_KEY_CODER_H_
#define PTF_KEYS_KEY_CODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fileaccess/field_types.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// Bytes of the encodings that have a fixed meaning.
inline constexpr uint8_t kSignBit = 0x80;          // of the first encoded byte
inline constexpr uint8_t kDecimalSignMask = 0xF0;  // DECIMAL sign nibble
inline constexpr uint8_t kDecimalDigitMask = 0x0F;
inline constexpr uint8_t kBlankChar = 0x20;  // STRING and GROUP padding

class KeyCoder {
 public:
  KeyCoder(const PtfTable& table, const PtfKey& key);
  // Not copied: the character tables of a key without text stay unset.
  KeyCoder(const KeyCoder&) = delete;
  KeyCoder& operator=(const KeyCoder&) = delete;

  // The key size: the sum of the component sizes.
  size_t size() const { return size_; }

  // Writes the key value of `row` to `out` (size() bytes). Fails with
  // fail::kKeyFieldOutsideRow when a component's field lies outside `row`.
  void Encode(std::span<const uint8_t> row, uint8_t* out) const;

  // True when the key has OPT and every component of `row` is blank (as
  // stored: STRING and GROUP spaces, CSTRING and PSTRING an empty text,
  // others all zero). False for a key without OPT.
  bool IsBlankForOpt(std::span<const uint8_t> row) const;

 private:
  struct Part {
    fileaccess::FieldType type;
    uint32_t offset;
    uint32_t size;
    bool descending;
  };

  void EncodeText(const uint8_t* text, size_t length, size_t size,
                  uint8_t* out) const;
  static bool IsBlank(const Part& part, const uint8_t* field);

  std::vector<Part> parts_;
  size_t size_ = 0;
  bool opt_ = false;
  // The character tables, filled only for a key with text components (a
  // key of numbers never reads them).
  // Per input byte: NOCASE folding (identity without NOCASE), and the fold
  // followed by the conversion and the collation weight (used when there
  // are no expansions).
  std::array<uint8_t, 256> fold_;
  std::array<uint8_t, 256> fold_and_weigh_;
  // Per byte after folding: the conversion (OEM tables) and the weight.
  std::array<uint8_t, 256> weigh_;
  // Expansions: for each expanded byte its two replacements.
  bool has_expansions_ = false;
  std::array<bool, 256> expands_;
  std::array<std::array<uint8_t, 2>, 256> replacement_;
};

}  // namespace ptf

#endif  // PTF_KEYS_KEY_CODER_H_
