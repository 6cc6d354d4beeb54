#include "ptf/store/packing.h"

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

// A run shorter than this is copied as literal bytes.
constexpr size_t kMinRun = 4;
constexpr uint8_t kMoreBit = 0x80;
constexpr uint8_t kGroupMask = 0x7F;
constexpr int kGroupBits = 7;
// Five groups hold any 32-bit count.
constexpr int kMaxCountBytes = 5;

void PutCount(uint64_t n, std::vector<uint8_t>* out) {
  while (n > kGroupMask) {
    out->push_back(static_cast<uint8_t>((n & kGroupMask) | kMoreBit));
    n >>= kGroupBits;
  }
  out->push_back(static_cast<uint8_t>(n));
}

// Reads one count at *pos of `packed`.
uint64_t GetCount(std::span<const uint8_t> packed, size_t* pos) {
  uint64_t n = 0;
  for (int i = 0; i < kMaxCountBytes; ++i) {
    if (*pos >= packed.size()) RaiseFail(fail::kPackedTruncated);
    const uint8_t b = packed[(*pos)++];
    n |= static_cast<uint64_t>(b & kGroupMask) << (kGroupBits * i);
    if ((b & kMoreBit) == 0) {
      if (n > UINT32_MAX) RaiseFail(fail::kPackedCountTooLong);
      return n;
    }
  }
  RaiseFail(fail::kPackedCountTooLong);
}

}  // namespace

std::optional<std::vector<uint8_t>> PackBody(std::span<const uint8_t> body) {
  std::vector<uint8_t> out;
  const size_t length = body.size();
  size_t pending = 0;
  bool packed = false;
  size_t i = 0;
  while (i < length) {
    size_t j = i + 1;
    while (j < length && body[j] == body[i]) ++j;
    if (j - i >= kMinRun) {
      PutCount(i + 1 - pending, &out);
      out.insert(out.end(), body.begin() + pending, body.begin() + i + 1);
      PutCount(j - i - 1, &out);
      pending = j;
      packed = true;
    }
    i = j;
  }
  if (!packed) return std::nullopt;
  PutCount(length - pending, &out);
  out.insert(out.end(), body.begin() + pending, body.end());
  return out;
}

std::vector<uint8_t> UnpackBody(std::span<const uint8_t> packed,
                                size_t expanded_length) {
  std::vector<uint8_t> out;
  out.reserve(expanded_length);
  size_t pos = 0;
  while (out.size() < expanded_length) {
    const size_t remaining = expanded_length - out.size();
    const uint64_t literal = GetCount(packed, &pos);
    if (literal > remaining) RaiseFail(fail::kUnpackLiteralOverrun);
    if (literal > packed.size() - pos) RaiseFail(fail::kPackedTruncated);
    out.insert(out.end(), packed.begin() + pos,
               packed.begin() + pos + static_cast<size_t>(literal));
    pos += static_cast<size_t>(literal);
    if (out.size() == expanded_length) break;

    const uint64_t repeat = GetCount(packed, &pos);
    if (repeat > expanded_length - out.size()) {
      RaiseFail(fail::kUnpackRepeatOverrun);
    }
    if (repeat != 0 && out.empty()) RaiseFail(fail::kRepeatWithoutByte);
    if (repeat != 0) {
      const uint8_t last = out.back();
      out.insert(out.end(), static_cast<size_t>(repeat), last);
    }
  }
  return out;
}

}  // namespace ptf
