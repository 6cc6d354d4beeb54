// Space management: where pages of each size class live in the file.
//
// Pages of class k (k units of 256 bytes) lie in region k of the header's
// region table; regions are in ascending order of class with free units
// between them. These operations change the region table in memory and
// move pages to keep it that way; a move renumbers a page (the record tree
// updates the cache and the parent's index record or the root).
#ifndef PTF_STORE_SPACE_H_
#define PTF_STORE_SPACE_H_

#include <cstdint>

#include "ptf/store/header.h"

namespace ptf {

// Renumbers pages. The record tree implements this for a PtfFile.
class PageMover {
 public:
  virtual ~PageMover() = default;

  // Gives the page numbered `from` the number `to`. Space management never
  // asks for a move onto the page's own number.
  virtual void MovePage(int32_t from, int32_t to) = 0;
};

// How a commit leaves the free units between regions.
enum class RegionGaps : uint8_t {
  // As the file's rules do at every commit: CompactRegions.
  kCompact,
  // Kept as growth room, so that a page growing into the next class finds
  // room without every region above it moving, as long as they stay within
  // kGrowthRoomShare of the units in use; beyond that, compacted.
  kGrowthRoom,
};

// The free units kept as growth room are at most the units in use divided
// by this.
inline constexpr int32_t kGrowthRoomShare = 8;

// Units (256 bytes) holding pages, over all regions.
int64_t UsedUnits(const PtfHeader& header);

// Free units between regions, below the data end.
int64_t FreeUnits(const PtfHeader& header);

// Whether CompactRegions would leave the region table as it is: the layout
// the file's rules give after a commit.
bool RegionsCompact(const PtfHeader& header);

// The next temporary page number from `counter` (-1, -2, ...): the number
// of a page that has no place in the file yet.
int32_t NextTemporaryPage(int32_t* counter);

// The space operations on one header's region table. Holds no state of
// its own; construct one where needed.
class SpaceManager {
 public:
  // `temporary_counter` is the open file's counter of temporary numbers.
  SpaceManager(PtfHeader* header, PageMover* mover, int32_t* temporary_counter)
      : header_(*header),
        mover_(*mover),
        temporary_counter_(*temporary_counter) {}

  // A free slot for a page of class k (1..59): taken from the gap below
  // region k when lower regions can be moved down to open one, else at the
  // end of region k after moving higher regions up. Returns its number.
  int32_t AllocateSlot(int k);

  // Places page `page` for an image of class k (0 leaves it temporary):
  // nothing when it already has that class; otherwise the page leaves its
  // old slot (filled by FillHole) and moves to a new slot. Returns the
  // page's number afterwards.
  int32_t PlacePage(int32_t page, int k);

  // Fills the slot of page `page` (being freed) with the last page of its
  // region and shrinks the region. Nothing for a temporary number.
  void FillHole(int32_t page);

  // Closes the gaps below regions: a region of two or more pages moves down
  // page by page while a whole page fits below it; a region of at most one
  // page moves right behind its predecessor.
  void CompactRegions();

  // After the placement of a commit: CompactRegions, unless `gaps` keeps
  // growth room and the free units stay within the bound.
  void SettleGaps(RegionGaps gaps);

  // Opens at least `need` free units directly above region k by moving
  // region k and lower regions down. False (and nothing moved) when that is
  // impossible.
  bool MakeRoomBelow(int k, int32_t need);

  // Opens at least `need` (at most k) free units directly above region k by
  // moving higher regions up; fails with fail::kRoomAboveTooLarge when
  // `need` exceeds k. Above class 59 the file simply grows.
  void MakeRoomAbove(int k, int32_t need);

 private:
  void Move(int32_t from, int32_t to);
  // Adds `shift` to both bounds of region k, failing with fail::kFileFull
  // when the region would end beyond the largest page number.
  void ShiftRegion(int k, int32_t shift);

  PtfHeader& header_;
  PageMover& mover_;
  int32_t& temporary_counter_;
};

}  // namespace ptf

#endif  // PTF_STORE_SPACE_H_
