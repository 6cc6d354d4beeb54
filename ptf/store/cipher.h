// Encipherment of 64-byte blocks with a key derived from the owner
// password. A block is seen as 16 little-endian 32-bit words.
#ifndef PTF_STORE_CIPHER_H_
#define PTF_STORE_CIPHER_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ptf {

inline constexpr int kCipherWords = 16;
using CipherKey = std::array<uint32_t, kCipherWords>;

// The key block of a non-empty owner password.
CipherKey MakeCipherKey(std::string_view password);

// Enciphers / deciphers one 64-byte block in place.
void EncipherBlock(std::span<uint8_t, 64> block, const CipherKey& key);
void DecipherBlock(std::span<uint8_t, 64> block, const CipherKey& key);

// Enciphers / deciphers every 64-byte block of `bytes`, whose length must be
// a multiple of 64.
void EncipherBlocks(std::span<uint8_t> bytes, const CipherKey& key);
void DecipherBlocks(std::span<uint8_t> bytes, const CipherKey& key);

}  // namespace ptf

#endif  // PTF_STORE_CIPHER_H_
