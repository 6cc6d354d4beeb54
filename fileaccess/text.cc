/*
 * Converts TextRefs to strings and applies the blank-padding rules of fixed-length program
 * strings. TakeText selects a reading rule from the length: -1 reads up to a NUL within
 * kMaxNulTerminatedText bytes, -2 reads as many bytes as the first byte gives, and a positive
 * length reads that many bytes and clips trailing blanks. The remaining helpers clip, trim, pad,
 * store and compare string_views.
 */
#include "fileaccess/text.h"

#include <algorithm>
#include <cstring>

namespace fileaccess {

std::string TakeText(const TextRef& ref) {
  if (ref.address == nullptr) return {};
  switch (ref.length) {
    case kTextNulTerminated: {
      return std::string(ref.address,
                         strnlen(ref.address, kMaxNulTerminatedText));
    }
    case kTextLengthPrefixed: {
      // The length byte is read unsigned, so the text is 0 to 255 bytes; its blanks are kept, e.g.
      // "\x03ab " gives "ab ".
      const size_t n = static_cast<unsigned char>(ref.address[0]);
      return std::string(ref.address + 1, n);
    }
    default:
      // Length 0 and negative lengths other than -1 and -2 (e.g. -7) give an empty string without
      // reading.
      if (ref.length <= 0) return {};
      return std::string(
          Clip(std::string_view(ref.address, static_cast<size_t>(ref.length))));
  }
}

bool HasText(const TextRef& ref) { return !TakeText(ref).empty(); }

std::string_view Clip(std::string_view text) {
  // "ab  " has its last non-blank at 1, giving "ab"; an all-blank text gives npos and so an empty
  // view.
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view()
                                        : text.substr(0, last + 1);
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view()
                                         : text.substr(first);
}

std::string PadTo(std::string_view text, size_t size) {
  std::string out(text.substr(0, std::min(text.size(), size)));
  out.resize(size, ' ');
  return out;
}

// Writes exactly `size` bytes with no terminator; "xy" into 4 bytes leaves "xy  ".
void StoreFixed(std::string_view text, char* field, size_t size) {
  const size_t n = std::min(text.size(), size);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', size - n);
}

// Only a to z are folded, so other bytes must match exactly, and texts of different sizes are
// never equal.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return upper(x) == upper(y); });
}

bool EqualPadded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (a.substr(0, n) != b.substr(0, n)) return false;
  // After the common prefix only the longer side has bytes left; "NEW.PTF" against "NEW.PTF  x"
  // leaves "  x", which is not all blanks.
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  return rest.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace fileaccess
