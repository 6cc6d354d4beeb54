/*
 * Tests the block cipher with a key whose words are all zero and with keys derived from three
 * passwords, checking round trips, changed blocks and key derivation.
 */
#include "ptf/store/cipher.h"

#include <gtest/gtest.h>

#include <random>

#include "ptf/store/layout.h"

namespace ptf {
namespace {

using Block = std::array<uint8_t, 64>;

// Lays out 16 words little-endian, the way the cipher reads a block.
Block Words(const std::array<uint32_t, 16>& words) {
  Block b;
  for (int i = 0; i < 16; ++i) StoreLe32(b.data() + 4 * i, words[i]);
  return b;
}

TEST(Cipher, ZeroKeyRotatesTheWords) {
  // With every key word 0, step i swaps words 0 and i: the block ends up
  // rotated by one word.
  std::array<uint32_t, 16> w;
  for (int i = 0; i < 16; ++i) w[i] = 0x01010101u * i + 7;
  Block block = Words(w);
  EncipherBlock(block, CipherKey{});
  std::array<uint32_t, 16> rotated;
  rotated[0] = w[15];
  for (int i = 1; i < 16; ++i) rotated[i] = w[i - 1];
  EXPECT_EQ(block, Words(rotated));
  DecipherBlock(block, CipherKey{});
  EXPECT_EQ(block, Words(w));
}

TEST(Cipher, RoundTripsAndChangesEveryBlock) {
  std::mt19937 rng(11);
  // The passwords are 1, 5 and 28 bytes long.
  for (const char* password : {"a", "owner", "a much longer owner password"}) {
    const CipherKey key = MakeCipherKey(password);
    // Derivation depends on the password alone, so it gives the same key twice.
    EXPECT_EQ(key, MakeCipherKey(password));
    for (int round = 0; round < 50; ++round) {
      // The length is 8 whole blocks, since EncipherBlocks handles whole blocks only.
      std::vector<uint8_t> plain(64 * 8);
      for (auto& b : plain) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> bytes = plain;
      EncipherBlocks(bytes, key);
      for (size_t at = 0; at < bytes.size(); at += 64) {
        EXPECT_FALSE(std::equal(bytes.begin() + at, bytes.begin() + at + 64,
                                plain.begin() + at));
      }
      DecipherBlocks(bytes, key);
      ASSERT_EQ(bytes, plain);
    }
  }
  // Changing one letter's case changes the key.
  EXPECT_NE(MakeCipherKey("owner"), MakeCipherKey("Owner"));
}

}  // namespace
}  // namespace ptf
