/*
 * Keeps each size class k as a contiguous run of k-unit page slots in region k, with regions in
 * ascending class order, and moves pages through the PageMover so that the region table matches
 * where the pages lie. AllocateSlot slides lower regions down through MakeRoomBelow or higher ones
 * up through MakeRoomAbove. PlacePage pairs FillHole with AllocateSlot, and SettleGaps chooses
 * whether CompactRegions closes the gaps that are left over.
 */
#include "ptf/store/space.h"

#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

int32_t NextTemporaryPage(int32_t* counter) { return --*counter; }

int64_t UsedUnits(const PtfHeader& header) {
  int64_t used = 0;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    used += header.region_end[k] - header.region_start[k];
  }
  return used;
}

int64_t FreeUnits(const PtfHeader& header) {
  return (DataEnd(header) - kHeaderSize) / kUnitSize - UsedUnits(header);
}

bool RegionsCompact(const PtfHeader& header) {
  // CompactRegions changes nothing exactly when every region already lies
  // where it would put it (each step only depends on the region below,
  // which then stays where it is).
  const auto& start = header.region_start;
  const auto& end = header.region_end;
  for (int k = 2; k <= kMaxSizeClass; ++k) {
    const int32_t used = end[k] - start[k];
    const int32_t gap = start[k] - end[k - 1];
    // A region of two or more pages may keep a gap smaller than one of its pages; an empty or
    // one-page region must touch its predecessor.
    if (used > k ? gap >= k : gap != 0) return false;
  }
  return true;
}

void SpaceManager::Move(int32_t from, int32_t to) {
  if (from != to) mover_.MovePage(from, to);
}

void SpaceManager::ShiftRegion(int k, int32_t shift) {
  // Compared before adding, so the check itself cannot overflow.
  if (header_.region_end[k] > kMaxRegionBound - shift) {
    RaiseFail(fail::kFileFull);
  }
  header_.region_start[k] += shift;
  header_.region_end[k] += shift;
}

bool SpaceManager::MakeRoomBelow(int k, int32_t need) {
  // Region 1 never moves down, so a chain of calls that reaches class 0 fails before anything has
  // moved.
  if (k <= 0) return false;
  auto& start = header_.region_start;
  auto& end = header_.region_end;
  const int32_t gap = start[k + 1] - end[k];
  if (gap >= need) return true;
  // Pages to shift, rounded up: need 3, gap 0 and k 2 give 2 pages, so 4 units are opened below
  // first.
  const int32_t m = (need - gap + k - 1) / k;
  if (!MakeRoomBelow(k - 1, m * k)) return false;
  while (start[k + 1] - end[k] < need) {
    // An empty region has no page to move; only its bounds go down.
    if (end[k] != start[k]) Move(end[k] - k, start[k] - k);
    start[k] -= k;
    end[k] -= k;
  }
  return true;
}

void SpaceManager::MakeRoomAbove(int k, int32_t need) {
  if (need > k) RaiseFail(fail::kRoomAboveTooLarge);
  if (k >= kMaxSizeClass) return;
  auto& start = header_.region_start;
  auto& end = header_.region_end;
  const int k1 = k + 1;
  const int32_t gap = start[k1] - end[k];
  if (gap >= need) return;
  int32_t shift;
  // Only the first page hops to the freed end, which shifts the region by one page (k1 > need)
  // without moving the rest.
  if (end[k1] - start[k1] > k1) {
    MakeRoomAbove(k1, k1);
    Move(start[k1], end[k1]);
    shift = k1;
  } else {
    // Since shift ≤ need ≤ k < k1, the recursive call stays within its limit.
    shift = need - gap;
    MakeRoomAbove(k1, shift);
    if (end[k1] != start[k1]) Move(start[k1], start[k1] + shift);
  }
  ShiftRegion(k1, shift);
}

int32_t SpaceManager::AllocateSlot(int k) {
  if (k < 1 || k > kMaxSizeClass) RaiseFail(fail::kBadSizeClass);
  if (MakeRoomBelow(k - 1, k)) {
    header_.region_start[k] -= k;
    return header_.region_start[k];
  }
  MakeRoomAbove(k, k);
  const int32_t slot = header_.region_end[k];
  if (slot > kMaxRegionBound - k) RaiseFail(fail::kFileFull);
  header_.region_end[k] += k;
  return slot;
}

void SpaceManager::FillHole(int32_t page) {
  const int k = ClassOf(header_, page);
  if (k == 0) return;
  Move(header_.region_end[k] - k, page);
  header_.region_end[k] -= k;
}

int32_t SpaceManager::PlacePage(int32_t page, int k) {
  if (k < 0 || k > kMaxSizeClass) RaiseFail(fail::kBadSizeClass);
  const int old = ClassOf(header_, page);
  if (k == old) return page;
  if (old != 0) {
    // The page leaves first for a temporary number, because FillHole moves the region's last page
    // onto its old one.
    const int32_t temporary = NextTemporaryPage(&temporary_counter_);
    Move(page, temporary);
    FillHole(page);
    page = temporary;
  }
  if (k != 0) {
    const int32_t slot = AllocateSlot(k);
    Move(page, slot);
    page = slot;
  }
  return page;
}

void SpaceManager::SettleGaps(RegionGaps gaps) {
  // Gaps are kept while free × 8 ≤ used: 3 free units against 86 used stay, while 8 against 8 are
  // compacted.
  if (gaps == RegionGaps::kGrowthRoom &&
      FreeUnits(header_) * kGrowthRoomShare <= UsedUnits(header_)) {
    return;
  }
  CompactRegions();
}

void SpaceManager::CompactRegions() {
  auto& start = header_.region_start;
  auto& end = header_.region_end;
  // Ascending order matters because each region settles against the final end of the one below.
  for (int k = 2; k <= kMaxSizeClass; ++k) {
    const int32_t used = end[k] - start[k];
    if (used > k) {
      while (start[k] - end[k - 1] >= k) {
        Move(end[k] - k, start[k] - k);
        start[k] -= k;
        end[k] -= k;
      }
    } else {
      if (used == k) Move(start[k], end[k - 1]);
      start[k] = end[k - 1];
      end[k] = start[k] + used;
    }
  }
}

}  // namespace ptf
