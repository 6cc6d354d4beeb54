/*
 * Tests the run-length packing: exact packed bytes for small bodies, that PackBodyInto leaves its
 * buffer alone when packing does not apply, that PackBody matches a plain byte-by-byte reference
 * on random bodies and round-trips, and that UnpackBody raises the matching fail code for each
 * kind of damaged input.
 */
#include "ptf/store/packing.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FailCodeOf;

TEST(PackBody, ThreeHundredZeros) {
  const Bytes body(300, 0x00);
  auto packed = PackBody(body);
  ASSERT_TRUE(packed.has_value());
  // One literal byte, then 299 repeats: 299 is 0x12B, so its low seven bits 0x2B with the more bit
  // give 0xAB and the rest gives 0x02; the empty final literal is the count 0x00.
  EXPECT_EQ(*packed, (Bytes{0x01, 0x00, 0xAB, 0x02, 0x00}));
  EXPECT_EQ(UnpackBody(*packed, body.size()), body);
}

TEST(PackBody, ThreeEqualBytesAreNoRunFourAre) {
  EXPECT_FALSE(PackBody(Bytes{1, 2, 2, 2, 3}).has_value());
  EXPECT_FALSE(PackBody(Bytes{}).has_value());
  // Literal 2 (1, 2), repeat 3, final literal 1 (3).
  auto packed = PackBody(Bytes{1, 2, 2, 2, 2, 3});
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(*packed, (Bytes{0x02, 0x01, 0x02, 0x03, 0x01, 0x03}));
}

TEST(PackBodyInto, AppendsAfterWhatTheBufferHoldsOrLeavesIt) {
  Bytes out{9, 9};
  // When packing does not apply the buffer keeps its two bytes, and a later success appends after
  // them.
  EXPECT_FALSE(PackBodyInto(Bytes{1, 2, 2, 2, 3}, &out));
  EXPECT_EQ(out, (Bytes{9, 9}));
  EXPECT_TRUE(PackBodyInto(Bytes{1, 2, 2, 2, 2, 3}, &out));
  EXPECT_EQ(out, (Bytes{9, 9, 0x02, 0x01, 0x02, 0x03, 0x01, 0x03}));
}

// The packing spelled out byte by byte: every maximal run of four or more
// equal bytes becomes a repeat. PackBody must give exactly these bytes.
std::optional<Bytes> PackByteByByte(const Bytes& body) {
  auto put_count = [](size_t n, Bytes* out) {
    while (n > 0x7F) {
      out->push_back(static_cast<uint8_t>((n & 0x7F) | 0x80));
      n >>= 7;
    }
    out->push_back(static_cast<uint8_t>(n));
  };
  Bytes out;
  size_t pending = 0;
  bool packed = false;
  // Each step takes the whole run of equal bytes at i with no word-at-a-time search, so it checks
  // FindRun's result by a different route.
  for (size_t i = 0; i < body.size();) {
    size_t j = i + 1;
    while (j < body.size() && body[j] == body[i]) ++j;
    if (j - i >= 4) {
      put_count(i + 1 - pending, &out);
      out.insert(out.end(), body.begin() + pending, body.begin() + i + 1);
      put_count(j - i - 1, &out);
      pending = j;
      packed = true;
    }
    i = j;
  }
  if (!packed) return std::nullopt;
  put_count(body.size() - pending, &out);
  out.insert(out.end(), body.begin() + pending, body.end());
  return out;
}

TEST(PackBody, RandomBodiesPackCanonicallyAndRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes body;
    // Pieces of the same value can follow one another and merge into longer runs; lengths up to
    // 400 give repeat counts that need two count bytes.
    const int pieces = rng() % 20;
    for (int p = 0; p < pieces; ++p) {
      const uint8_t value = rng() % 3;  // small alphabet: runs happen
      const size_t length = 1 + rng() % (rng() % 4 == 0 ? 400 : 6);
      body.insert(body.end(), length, value);
    }
    auto packed = PackBody(body);
    ASSERT_EQ(packed, PackByteByByte(body)) << "round " << round;
    if (!packed) continue;
    EXPECT_EQ(UnpackBody(*packed, body.size()), body);
  }
}

// In the six-byte case all five 0x80 bytes carry the more bit, so GetCount runs out of groups; in
// the 32-bit case the fifth group 0x7F lands at bit 28 and makes the count 2^35 - 1.
TEST(UnpackBody, DamagedInputFailsWithItsCode) {
  struct Case {
    const char* what;
    Bytes packed;
    size_t expanded;
    int code;
  } cases[] = {
      {"literal past expanded length",
       {0x05, 1, 2, 3, 4, 5},
       4,
       fail::kUnpackLiteralOverrun},
      {"repeat past expanded length",
       {0x01, 7, 0x09},
       5,
       fail::kUnpackRepeatOverrun},
      {"literal bytes missing", {0x04, 1, 2}, 10, fail::kPackedTruncated},
      {"count missing", {0x01, 7}, 10, fail::kPackedTruncated},
      {"count ends inside", {0x01, 7, 0x80}, 10, fail::kPackedTruncated},
      {"count of six bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       10,
       fail::kPackedCountTooLong},
      {"count above 32 bits",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       10,
       fail::kPackedCountTooLong},
      {"repeat before any byte", {0x00, 0x03}, 3, fail::kRepeatWithoutByte},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailCodeOf([&] { UnpackBody(c.packed, c.expanded); }), c.code)
        << c.what;
  }
}

TEST(UnpackBody, StopsAtExpandedLength) {
  // Ends after the repeat: the trailing literal count is never read.
  EXPECT_EQ(UnpackBody(Bytes{0x01, 9, 0x02}, 3), (Bytes{9, 9, 9}));
  // Bytes after the expanded length are ignored.
  EXPECT_EQ(UnpackBody(Bytes{0x02, 1, 2, 0xFF}, 2), (Bytes{1, 2}));
}

}  // namespace
}  // namespace ptf
