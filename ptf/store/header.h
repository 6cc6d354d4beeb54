// PtfHeader: the 512 bytes at position 0 of a PTF file, and the questions
// answered from its region table (DataEnd, ClassOf).
#ifndef PTF_STORE_HEADER_H_
#define PTF_STORE_HEADER_H_

#include <array>
#include <cstdint>
#include <span>

#include "ptf/store/layout.h"

namespace ptf {

struct PtfHeader {
  uint32_t home_position = 0;  // always 0
  uint16_t block_size = kHeaderSize;
  uint32_t log_start = 0;  // equal to log_end when no log is pending
  uint32_t log_end = 0;
  uint32_t magic = 0;     // kMagic in a valid header
  uint16_t reserved = 0;  // kept as read, zero in new files
  // The last record or table number issued, in stored (big-endian) order.
  std::array<uint8_t, 4> last_number{};
  int32_t change_count = 0;  // advanced by every commit
  int32_t root_page = 0;
  // Pages of class k occupy region_start[k], region_start[k] + k, ... below
  // region_end[k]. Entry 0 of both is always 0.
  std::array<int32_t, kRegionCount> region_start{};
  std::array<int32_t, kRegionCount> region_end{};

  // Whether the header holds the magic value, i.e. is a valid header.
  bool valid() const { return magic == kMagic; }

  bool operator==(const PtfHeader&) const = default;
};

// Decodes the 512 header bytes at `bytes` (at least kHeaderSize long).
PtfHeader LoadHeader(std::span<const uint8_t> bytes);

// Encodes `header` into the 512 bytes at `bytes` (at least kHeaderSize).
void StoreHeader(const PtfHeader& header, std::span<uint8_t> bytes);

// Whether the region table keeps its rules: entry 0 is 0 in both arrays, for
// every class 0 <= start <= end <= kMaxRegionBound and (end - start) is a
// multiple of the class, and each region ends at or below the start of the
// next. Space management relies on this; a header read from disk that
// breaks it is damaged.
bool RegionTableValid(const PtfHeader& header);

// Fails with fail::kRegionTableBad unless RegionTableValid(header).
void CheckRegionTable(const PtfHeader& header);

// The position just past the data area: 512 + 256 x the end of the highest
// non-empty region, or 512 when every region is empty.
int64_t DataEnd(const PtfHeader& header);

// The size class (1..59) of page `page`: 0 for a temporary (negative) page
// number; fails with fail::kPageInNoRegion when the number is not the
// start of a slot of some region.
int ClassOf(const PtfHeader& header, int32_t page);

}  // namespace ptf

#endif  // PTF_STORE_HEADER_H_
