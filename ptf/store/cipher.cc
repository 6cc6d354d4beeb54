#include "ptf/store/cipher.h"

#include <string>

#include "ptf/store/layout.h"

namespace ptf {

namespace {

constexpr int kWordBytes = 4;
// Byte i of the derivation goes to byte (i x kSpread) mod 64 of the key.
constexpr int kSpread = 17;
// The key block is enciphered with itself this many times.
constexpr int kSelfRounds = 2;

using Words = std::array<uint32_t, kCipherWords>;

Words LoadWords(const uint8_t* p) {
  Words w;
  for (int i = 0; i < kCipherWords; ++i) w[i] = LoadLe32(p + kWordBytes * i);
  return w;
}

void StoreWords(const Words& w, uint8_t* p) {
  for (int i = 0; i < kCipherWords; ++i) StoreLe32(p + kWordBytes * i, w[i]);
}

// One encipher step; `key` may be `w` itself, in which case each step takes
// its key word from the block's current contents.
void Encipher(Words& w, const Words& key) {
  for (int i = 0; i < kCipherWords; ++i) {
    const uint32_t k = key[i];
    const int j = static_cast<int>(k % kCipherWords);
    const uint32_t a = w[i];
    const uint32_t b = w[j];
    w[j] = ((b & k) | (a & ~k)) + k;
    w[i] = ((a & k) | (b & ~k)) + k;
  }
}

void Decipher(Words& w, const Words& key) {
  for (int i = kCipherWords - 1; i >= 0; --i) {
    const uint32_t k = key[i];
    const int j = static_cast<int>(k % kCipherWords);
    const uint32_t p = w[i] - k;
    const uint32_t q = w[j] - k;
    w[i] = (p & k) | (q & ~k);
    w[j] = (q & k) | (p & ~k);
  }
}

}  // namespace

CipherKey MakeCipherKey(std::string_view password) {
  // The password followed by its terminating zero byte.
  std::string s(password);
  s.push_back('\0');
  uint8_t bytes[kCipherBlockSize];
  for (int i = 0; i < kCipherBlockSize; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[(i + 1) % s.size()]);
    bytes[(i * kSpread) % kCipherBlockSize] = static_cast<uint8_t>(c + i);
  }
  Words key = LoadWords(bytes);
  for (int round = 0; round < kSelfRounds; ++round) Encipher(key, key);
  return key;
}

void EncipherBlock(std::span<uint8_t, 64> block, const CipherKey& key) {
  Words w = LoadWords(block.data());
  Encipher(w, key);
  StoreWords(w, block.data());
}

void DecipherBlock(std::span<uint8_t, 64> block, const CipherKey& key) {
  Words w = LoadWords(block.data());
  Decipher(w, key);
  StoreWords(w, block.data());
}

void EncipherBlocks(std::span<uint8_t> bytes, const CipherKey& key) {
  for (size_t at = 0; at + kCipherBlockSize <= bytes.size();
       at += kCipherBlockSize) {
    EncipherBlock(bytes.subspan(at).first<kCipherBlockSize>(), key);
  }
}

void DecipherBlocks(std::span<uint8_t> bytes, const CipherKey& key) {
  for (size_t at = 0; at + kCipherBlockSize <= bytes.size();
       at += kCipherBlockSize) {
    DecipherBlock(bytes.subspan(at).first<kCipherBlockSize>(), key);
  }
}

}  // namespace ptf
