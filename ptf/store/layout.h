// Byte layout of a PTF file: sizes, field offsets of the header and of a
// page image, and the little- and big-endian accessors every reader and
// writer of those bytes uses.
#ifndef PTF_STORE_LAYOUT_H_
#define PTF_STORE_LAYOUT_H_

#include <cstdint>

namespace ptf {

// --- Sizes ----------------------------------------------------------------
inline constexpr int kHeaderSize = 512;      // the header at position 0
inline constexpr int kUnitSize = 256;        // one page-number unit
inline constexpr int kCipherBlockSize = 64;  // every transfer is a multiple
inline constexpr int kMaxSizeClass = 59;     // largest page: 59 units
inline constexpr int kRegionCount = kMaxSizeClass + 1;  // entry 0 is a bound
inline constexpr int kMaxPageSize = kMaxSizeClass * kUnitSize;  // 15104
inline constexpr uint32_t kMagic = 0x53704F74;
inline constexpr uint8_t kPadByte = 0xB0;  // fills an image to its slot

// The highest page-number bound a region may have: every page then ends
// below 2^31, where the lock bytes of the file begin.
inline constexpr int32_t kMaxRegionBound =
    (INT32_MAX - kHeaderSize) / kUnitSize;

// --- Header (PtfHeader) field offsets -------------------------------------
namespace header_offset {
inline constexpr int kHomePosition = 0;  // 4 bytes, always 0
inline constexpr int kBlockSize = 4;     // 2 bytes, 512
inline constexpr int kLogStart = 6;      // 4 bytes
inline constexpr int kLogEnd = 10;       // 4 bytes
inline constexpr int kMagic = 14;        // 4 bytes
inline constexpr int kReserved = 18;     // 2 bytes, not interpreted
inline constexpr int kLastNumber = 20;   // 4 bytes, big-endian
inline constexpr int kChangeCount = 24;  // 4 bytes, signed
inline constexpr int kRootPage = 28;     // 4 bytes
inline constexpr int kRegionStart = 32;  // 60 entries of 4 bytes
inline constexpr int kRegionEnd = 272;   // 60 entries of 4 bytes
inline constexpr int kRegionEntryWidth = 4;
}  // namespace header_offset

// --- Page image (PtfPage as stored) field offsets -------------------------
namespace page_offset {
inline constexpr int kHomePosition = 0;  // 4 bytes
inline constexpr int kStoredSize = 4;    // 2 bytes
inline constexpr int kExpandedSize = 6;  // 2 bytes
inline constexpr int kSizeEstimate = 8;  // 2 bytes, low 16 bits
inline constexpr int kRecordCount = 10;  // 2 bytes
inline constexpr int kLevel = 12;        // 1 byte
inline constexpr int kChildPages = 13;   // 4 bytes per record, index pages
}  // namespace page_offset

inline constexpr int kPageHeaderSize = 13;
inline constexpr int kChildPageWidth = 4;

// --- Size estimate of a page ----------------------------------------------
// A new page's estimate, and what each record adds to it: its total length
// plus kRecordOverhead, plus kIndexRecordOverhead more in an index page.
inline constexpr uint32_t kEmptyPageEstimate = kPageHeaderSize;
inline constexpr uint32_t kRecordOverhead = 5;
inline constexpr uint32_t kIndexRecordOverhead = 4;

// The longest record, key and data bytes together.
inline constexpr int kMaxRecordLength = 15093;

// The position of page `page` in the file.
inline constexpr int64_t PagePosition(int32_t page) {
  return kHeaderSize + int64_t{kUnitSize} * page;
}

// `n` rounded up to a multiple of 256.
inline constexpr int64_t RoundUpToUnit(int64_t n) {
  return (n + kUnitSize - 1) / kUnitSize * kUnitSize;
}

// --- Integer accessors ----------------------------------------------------
inline uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}
inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace ptf

#endif  // PTF_STORE_LAYOUT_H_
