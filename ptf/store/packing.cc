#include "ptf/store/packing.h"

#include <bit>
#include <cstring>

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

// The first position p >= from where kMinRun equal bytes start, or the
// body's length when there is none. Eight positions are tested at once:
// byte b of x ^ (x shifted by d bytes) is zero exactly when the bytes at
// p + b and p + b + d are equal.
size_t FindRun(std::span<const uint8_t> body, size_t from) {
  constexpr uint64_t kLowBits = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr size_t kWord = sizeof(uint64_t);
  const size_t length = body.size();
  const uint8_t* data = body.data();
  auto load = [data](size_t at) {
    uint64_t word;
    std::memcpy(&word, data + at, kWord);
    return word;
  };
  size_t p = from;
  // Loads reach up to p + kMinRun - 1 + kWord - 1.
  while (p + kMinRun - 1 + kWord <= length) {
    const uint64_t x = load(p);
    const uint64_t differ =
        (x ^ load(p + 1)) | (x ^ load(p + 2)) | (x ^ load(p + 3));
    // Marks a zero byte; only bytes above a true zero can be marked
    // falsely, so the lowest mark is exact.
    const uint64_t zero = (differ - kLowBits) & ~differ & kHighBits;
    if (zero != 0) {
      static_assert(std::endian::native == std::endian::little && kMinRun == 4);
      return p + static_cast<size_t>(std::countr_zero(zero)) / 8;
    }
    p += kWord;
  }
  for (; p + kMinRun <= length; ++p) {
    if (data[p] == data[p + 1] && data[p] == data[p + 2] &&
        data[p] == data[p + 3]) {
      return p;
    }
  }
  return length;
}

}  // namespace

std::optional<std::vector<uint8_t>> PackBody(std::span<const uint8_t> body) {
  std::vector<uint8_t> out;
  if (!PackBodyInto(body, &out)) return std::nullopt;
  return out;
}

bool PackBodyInto(std::span<const uint8_t> body, std::vector<uint8_t>* out) {
  const size_t length = body.size();
  size_t pending = 0;
  bool packed = false;
  size_t i = 0;
  while (i < length) {
    // i is the first byte of a run of equal bytes; skip to the first run
    // of kMinRun or more at or after it (a run that starts inside a
    // shorter one cannot start earlier than that one ends).
    const size_t start = FindRun(body, i);
    if (start == length) break;
    size_t j = start + kMinRun;
    while (j < length && body[j] == body[start]) ++j;
    if (!packed) out->reserve(out->size() + length + kMaxCountBytes * 2);
    PutCount(start + 1 - pending, out);
    out->insert(out->end(), body.begin() + pending, body.begin() + start + 1);
    PutCount(j - start - 1, out);
    pending = j;
    packed = true;
    i = j;
  }
  if (!packed) return false;
  PutCount(length - pending, out);
  out->insert(out->end(), body.begin() + pending, body.end());
  return true;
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
