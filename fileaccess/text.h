// Program texts: references to texts held elsewhere (an address and a signed
// length), and the blank-padding conventions of fixed-length strings.
#ifndef FILEACCESS_TEXT_H_
#define FILEACCESS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fileaccess {

// Length conventions of a TextRef. Any positive length is the size of a
// fixed-length, blank-padded text.
inline constexpr int32_t kTextAbsent = 0;
inline constexpr int32_t kTextNulTerminated = -1;
inline constexpr int32_t kTextLengthPrefixed = -2;

// A NUL-terminated text is read up to its NUL but never beyond this many
// bytes, so that a missing terminator cannot run through memory.
inline constexpr size_t kMaxNulTerminatedText = 65535;

// A reference to a text owned by someone else (a constant, a program
// variable). The referenced bytes must outlive every use of the reference.
struct TextRef {
  const char* address = nullptr;
  int32_t length = kTextAbsent;

  static TextRef Nul(const char* text) { return {text, kTextNulTerminated}; }
  static TextRef Fixed(const char* text, int32_t size) { return {text, size}; }
  // `text` points at the length byte; the text follows it.
  static TextRef Prefixed(const char* text) {
    return {text, kTextLengthPrefixed};
  }
};

// The text a reference stands for: absent (no address, length 0, or an
// undefined negative length) gives ""; a NUL-terminated text up to its NUL
// (at most kMaxNulTerminatedText bytes); a length-prefixed text the number
// of bytes its first byte gives; a fixed-length text its bytes without the
// trailing blanks. Never reads beyond the stated length.
std::string TakeText(const TextRef& ref);

// True when TakeText(ref) is not empty.
bool HasText(const TextRef& ref);

// `text` without its trailing blanks ("clipped").
std::string_view Clip(std::string_view text);

// `text` without its leading blanks.
std::string_view TrimLeadingBlanks(std::string_view text);

// `text` cut to `size` bytes or padded with blanks to `size` bytes.
std::string PadTo(std::string_view text, size_t size);

// Writes `text` into the fixed-length field `field` of `size` bytes, cut or
// padded with blanks.
void StoreFixed(std::string_view text, char* field, size_t size);

// True when `a` and `b` are equal with ASCII letters compared without
// regard to case (labels and names).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Compares two program strings byte for byte, the shorter side padded with
// blanks; case-sensitive.
bool EqualPadded(std::string_view a, std::string_view b);

}  // namespace fileaccess

#endif  // FILEACCESS_TEXT_H_
