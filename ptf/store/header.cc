/*
 * Converts the 512-byte file header between its stored little-endian form and PtfHeader, and
 * answers questions from its region table. LoadHeader and StoreHeader mirror each other at the
 * header_offset positions. DataEnd and ClassOf read the table as RegionTableValid describes it, so
 * their answers hold only for a table that passes that check.
 */
#include "ptf/store/header.h"

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace ho = header_offset;

// The span's length is not checked, so `bytes` must hold kHeaderSize bytes: the last end entry, at
// 272 + 59 x 4 = 508, finishes exactly at 512.
PtfHeader LoadHeader(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  PtfHeader h;
  h.home_position = LoadLe32(p + ho::kHomePosition);
  h.block_size = LoadLe16(p + ho::kBlockSize);
  h.log_start = LoadLe32(p + ho::kLogStart);
  h.log_end = LoadLe32(p + ho::kLogEnd);
  h.magic = LoadLe32(p + ho::kMagic);
  h.reserved = LoadLe16(p + ho::kReserved);
  for (int i = 0; i < 4; ++i) h.last_number[i] = p[ho::kLastNumber + i];
  h.change_count = static_cast<int32_t>(LoadLe32(p + ho::kChangeCount));
  h.root_page = static_cast<int32_t>(LoadLe32(p + ho::kRootPage));
  for (int k = 0; k < kRegionCount; ++k) {
    h.region_start[k] = static_cast<int32_t>(
        LoadLe32(p + ho::kRegionStart + k * ho::kRegionEntryWidth));
    h.region_end[k] = static_cast<int32_t>(
        LoadLe32(p + ho::kRegionEnd + k * ho::kRegionEntryWidth));
  }
  return h;
}

void StoreHeader(const PtfHeader& h, std::span<uint8_t> bytes) {
  uint8_t* p = bytes.data();
  StoreLe32(p + ho::kHomePosition, h.home_position);
  StoreLe16(p + ho::kBlockSize, h.block_size);
  StoreLe32(p + ho::kLogStart, h.log_start);
  StoreLe32(p + ho::kLogEnd, h.log_end);
  StoreLe32(p + ho::kMagic, h.magic);
  StoreLe16(p + ho::kReserved, h.reserved);
  for (int i = 0; i < 4; ++i) p[ho::kLastNumber + i] = h.last_number[i];
  StoreLe32(p + ho::kChangeCount, static_cast<uint32_t>(h.change_count));
  StoreLe32(p + ho::kRootPage, static_cast<uint32_t>(h.root_page));
  for (int k = 0; k < kRegionCount; ++k) {
    StoreLe32(p + ho::kRegionStart + k * ho::kRegionEntryWidth,
              static_cast<uint32_t>(h.region_start[k]));
    StoreLe32(p + ho::kRegionEnd + k * ho::kRegionEntryWidth,
              static_cast<uint32_t>(h.region_end[k]));
  }
}

// Example: after class 2 ends at 10, a class 3 region from 10 to 19 passes because 9 is a multiple
// of 3, but an end of 20 fails. Entry 0 is 0 and each start is at least the previous end, so no
// entry of a passing table is negative.
bool RegionTableValid(const PtfHeader& h) {
  if (h.region_start[0] != 0 || h.region_end[0] != 0) return false;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    const int32_t start = h.region_start[k];
    const int32_t end = h.region_end[k];
    if (start < h.region_end[k - 1] || end < start || end > kMaxRegionBound) {
      return false;
    }
    if ((end - start) % k != 0) return false;
  }
  return true;
}

void CheckRegionTable(const PtfHeader& header) {
  if (!RegionTableValid(header)) RaiseFail(fail::kRegionTableBad);
}

// Scans from class 59 down and stops at the first non-empty region, which in a valid table has the
// highest end. Example: a highest non-empty end of 40 gives 512 + 256 x 40 = 10752.
int64_t DataEnd(const PtfHeader& h) {
  for (int k = kMaxSizeClass; k >= 1; --k) {
    if (h.region_end[k] != h.region_start[k]) {
      return PagePosition(h.region_end[k]);
    }
  }
  return PagePosition(h.region_end[0]);
}

// Example: for a class 3 region from 10 to 19, page 13 gives 3, but page 14 lies 4 units in, which
// is not a multiple of 3, so it falls through to the failure. Valid regions do not overlap, so no
// later class could hold it.
int ClassOf(const PtfHeader& h, int32_t page) {
  if (page < 0) return 0;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    if (h.region_start[k] <= page && page < h.region_end[k]) {
      // A number inside a slot but not at its start names no page.
      if ((page - h.region_start[k]) % k != 0) break;
      return k;
    }
  }
  RaiseFail(fail::kPageInNoRegion);
}

}  // namespace ptf
