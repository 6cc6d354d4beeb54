/*
 * Turns a stored row into a key value whose unsigned byte order follows the key's order. The
 * constructor copies each component's type, offset, size and direction, and for keys with text
 * components it builds per-byte folding, weight and expansion tables once. Encode then walks the
 * components in key order and writes each one after the last. IsBlankForOpt checks the stored
 * bytes so that OPT keys can skip blank rows.
 */
#include "ptf/keys/key_coder.h"

#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

using fileaccess::FieldType;

// Numbers that rows hold little-endian and keys big-endian.
bool IsReversed(FieldType t) {
  // Reversing a little-endian number into big-endian order makes an unsigned byte comparison
  // follow its magnitude.
  switch (t) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kUshort:
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kUlong:
    case FieldType::kSreal:
    case FieldType::kReal:
      return true;
    default:
      return false;
  }
}

// Inverting every byte reverses the unsigned order for descending components, so 'A' (0x41)
// becomes 0xBE.
void Invert(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

}  // namespace

KeyCoder::KeyCoder(const PtfTable& table, const PtfKey& key) {
  for (const PtfKeyComponent& c : key.components) {
    // A component index past the table's fields fails while the coder is being built, before any
    // row is read.
    if (c.field >= table.fields.size()) RaiseFail(fail::kKeyFieldOutsideRow);
    const PtfField& f = table.fields[c.field];
    parts_.push_back(Part{f.type, f.offset, f.size, c.descending});
    size_ += f.size;
  }
  opt_ = (key.attributes & KeyAttr::kOpt) != 0;
  // The character tables serve text components only; a key of numbers
  // (most record-number keys) needs none, and is made at once.
  const bool has_text =
      std::any_of(parts_.begin(), parts_.end(), [](const Part& p) {
        return p.type == FieldType::kString || p.type == FieldType::kGroup ||
               p.type == FieldType::kCstring || p.type == FieldType::kPstring;
      });
  // Only text types reach EncodeText, so a key without text leaves every character table unset.
  if (!has_text) return;
  expands_.fill(false);

  const CharsetTables& cs = table.Charset();
  const bool nocase = (key.attributes & KeyAttr::kNocase) != 0;
  const bool oem = table.is_oem();
  for (size_t i = 0; i < CharsetTables::kTableSize; ++i) {
    const auto c = static_cast<uint8_t>(i);
    // Folding needs both NOCASE and the cased class flag, so under NOCASE 'a' becomes 'A' while an
    // unflagged byte such as 0xE4 stays as it is.
    fold_[i] = nocase && (cs.Class(c) & CharsetTables::kClassCased) != 0
                   ? cs.Upper(c)
                   : c;
    // An OEM table first converts the ANSI byte to OEM and then uses the OEM weights, never the
    // ANSI ones.
    weigh_[i] = oem ? cs.OemWeight(platform::AnsiToOemChar(c)) : cs.Weight(c);
  }
  for (size_t i = 0; i < CharsetTables::kTableSize; ++i) {
    // Combining the two tables here saves one lookup per byte on the path without expansions.
    fold_and_weigh_[i] = weigh_[fold_[i]];
  }
  // The list ends at the first entry whose character is 0.
  for (size_t e = 0; e < CharsetTables::kMaxExpansions; ++e) {
    const uint8_t* entry = cs.Expansion(e);
    if (entry[0] == 0) break;
    if (expands_[entry[0]]) continue;  // the first entry of a character wins
    has_expansions_ = true;
    expands_[entry[0]] = true;
    replacement_[entry[0]] = {entry[1], entry[2]};
  }
}

void KeyCoder::EncodeText(const uint8_t* text, size_t length, size_t size,
                          uint8_t* out) const {
  if (!has_expansions_) {
    for (size_t i = 0; i < length; ++i) out[i] = fold_and_weigh_[text[i]];
    // Padding takes the weight of byte 0, so a shorter text sorts before a longer text with the
    // same start: CSTRING(5) "AB" gives A, B, then three zero weights.
    std::memset(out + length, fold_and_weigh_[0], size - length);
    return;
  }
  // Each expanded byte becomes two; the output stops after `size` bytes.
  size_t o = 0;
  // The output index can run ahead of the input index. For size 3 where 0xC6 expands to AE, the
  // input C6 Q Y gives A E Q and drops Y.
  for (size_t i = 0; i < size && o < size; ++i) {
    // Past the text, byte 0 is folded, and expanded if it has an entry, just like a text byte.
    const uint8_t c = fold_[i < length ? text[i] : 0];
    if (expands_[c]) {
      out[o++] = weigh_[replacement_[c][0]];
      if (o < size) out[o++] = weigh_[replacement_[c][1]];
    } else {
      out[o++] = weigh_[c];
    }
  }
}

void KeyCoder::Encode(std::span<const uint8_t> row, uint8_t* out) const {
  for (const Part& p : parts_) {
    // Written as two comparisons so that offset plus size cannot overflow.
    if (p.offset > row.size() || p.size > row.size() - p.offset) {
      RaiseFail(fail::kKeyFieldOutsideRow);
    }
    const uint8_t* in = row.data() + p.offset;
    const size_t s = p.size;
    bool invert = p.descending;
    // A zero-size part writes nothing and does not move the output.
    if (s == 0) continue;
    if (IsReversed(p.type)) {
      std::reverse_copy(in, in + s, out);
      // For REAL, 1.0 reverses to BF F0 00… after gaining the sign bit. For -1.0, the reversed
      // bytes have the sign set and are inverted to 40 0F FF….
      if (p.type == FieldType::kSreal || p.type == FieldType::kReal) {
        // A negative value is inverted (which the inversion of a
        // descending component cancels); a positive one gains the sign.
        if ((out[0] & kSignBit) != 0) {
          invert = !invert;
        } else {
          out[0] |= kSignBit;
        }
      } else if (p.type == FieldType::kShort || p.type == FieldType::kLong) {
        // Flipping the two's-complement sign bit orders signed numbers: LONG -1 gives 7F FF FF FF
        // and 0 gives 80 00 00 00.
        out[0] ^= kSignBit;
      }
    } else if (p.type == FieldType::kDecimal) {
      std::memcpy(out, in, s);
      // For -12 stored as F0 12, clearing the sign nibble gives 00 12, setting the top bit gives
      // 80 12, and inverting gives 7F ED.
      const bool negative = (out[0] & kDecimalSignMask) != 0;
      if (negative) out[0] &= kDecimalDigitMask;
      out[0] ^= kSignBit;
      if (negative) invert = !invert;
    } else if (p.type == FieldType::kString || p.type == FieldType::kGroup) {
      EncodeText(in, s, s, out);
    } else if (p.type == FieldType::kCstring) {
      const void* end = std::memchr(in, 0, s);
      const size_t n = end ? static_cast<const uint8_t*>(end) - in : s;
      EncodeText(in, n, s, out);
    } else if (p.type == FieldType::kPstring) {
      // The length byte is capped at the field, so PSTRING(5) with length 200 encodes A B C D and
      // one pad byte.
      const size_t n = std::min<size_t>(in[0], s - 1);
      EncodeText(in + 1, n, s, out);
    } else {
      std::memcpy(out, in, s);
    }
    if (invert) Invert(out, s);
    out += s;
  }
}

bool KeyCoder::IsBlank(const Part& p, const uint8_t* field) {
  if (p.size == 0) return true;
  switch (p.type) {
    case FieldType::kString:
    case FieldType::kGroup:
      return std::all_of(field, field + p.size,
                         [](uint8_t c) { return c == kBlankChar; });
    case FieldType::kCstring:
    case FieldType::kPstring:
      return field[0] == 0;
    default:
      return std::all_of(field, field + p.size,
                         [](uint8_t c) { return c == 0; });
  }
}

bool KeyCoder::IsBlankForOpt(std::span<const uint8_t> row) const {
  // A key without OPT never reports a blank row, so every row gets an entry.
  if (!opt_) return false;
  for (const Part& p : parts_) {
    if (p.offset > row.size() || p.size > row.size() - p.offset) {
      RaiseFail(fail::kKeyFieldOutsideRow);
    }
    if (!IsBlank(p, row.data() + p.offset)) return false;
  }
  return true;
}

}  // namespace ptf
