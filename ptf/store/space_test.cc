#include "ptf/store/space.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using testing::FailCodeOf;

// Applies moves to a model of the pages (number -> identity and class) and
// checks each move: the source exists, and the destination's units are not
// used by any other page.
class FakeMover : public PageMover {
 public:
  struct Page {
    int id;
    int size_class;
  };

  void MovePage(int32_t from, int32_t to) override {
    moves.emplace_back(from, to);
    auto it = pages.find(from);
    ASSERT_NE(it, pages.end()) << "move of missing page " << from;
    const Page page = it->second;
    pages.erase(it);
    if (to >= 0) {
      for (const auto& [number, other] : pages) {
        if (number < 0) continue;
        const bool overlap =
            to < number + other.size_class && number < to + page.size_class;
        ASSERT_FALSE(overlap)
            << "move " << from << "->" << to << " overlaps page " << number;
      }
    }
    ASSERT_TRUE(pages.emplace(to, page).second);
  }

  std::map<int32_t, Page> pages;
  std::vector<std::pair<int32_t, int32_t>> moves;
};

// Regions from a list of (class, start, end); every page slot in them gets
// a page in the mover's model.
PtfHeader Regions(std::initializer_list<std::array<int32_t, 3>> regions,
                  FakeMover* mover) {
  PtfHeader h;
  h.magic = kMagic;
  int id = 0;
  for (const auto& [k, start, end] : regions) {
    h.region_start[k] = start;
    h.region_end[k] = end;
    for (int32_t n = start; n < end; n += k) mover->pages[n] = {id++, k};
  }
  // Empty classes above the last given one sit at its end.
  int32_t bound = 0;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    if (h.region_end[k] == 0 && h.region_start[k] == 0) {
      h.region_start[k] = h.region_end[k] = bound;
    }
    bound = h.region_end[k];
  }
  return h;
}

// The region table keeps its rules and holds exactly the model's pages,
// each in the region of its class.
void ExpectConsistent(const PtfHeader& h, const FakeMover& mover) {
  ASSERT_TRUE(RegionTableValid(h));
  size_t slots = 0;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    for (int32_t n = h.region_start[k]; n < h.region_end[k]; n += k) {
      auto it = mover.pages.find(n);
      ASSERT_NE(it, mover.pages.end()) << "empty slot " << n << " class " << k;
      ASSERT_EQ(it->second.size_class, k) << "page " << n;
      ++slots;
    }
  }
  ASSERT_EQ(slots, mover.pages.size()) << "pages outside the regions";
}

TEST(Space, FirstPageOfANewFileMovesTheRegionsAbove) {
  FakeMover mover;
  PtfHeader h;
  h.magic = kMagic;
  int32_t temporaries = -1;
  mover.pages[-1] = {0, 3};
  SpaceManager space(&h, &mover, &temporaries);
  EXPECT_EQ(space.PlacePage(-1, 3), 0);
  EXPECT_EQ(h.region_start[3], 0);
  EXPECT_EQ(h.region_end[3], 3);
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(h.region_end[k], 0);
  for (int k = 4; k <= kMaxSizeClass; ++k) {
    EXPECT_EQ(h.region_start[k], 3);
    EXPECT_EQ(h.region_end[k], 3);
  }
  EXPECT_EQ(mover.moves, (std::vector<std::pair<int32_t, int32_t>>{{-1, 0}}));
  EXPECT_EQ(DataEnd(h), 512 + 3 * 256);
  ExpectConsistent(h, mover);
}

TEST(Space, AllocateSlotTakesTheGapBelow) {
  FakeMover mover;
  PtfHeader h = Regions({{1, 0, 2}, {3, 10, 16}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  EXPECT_EQ(space.AllocateSlot(3), 7);
  EXPECT_EQ(h.region_start[3], 7);
  EXPECT_TRUE(mover.moves.empty());
}

TEST(Space, AllocateSlotMovesLowerRegionsDown) {
  FakeMover mover;
  PtfHeader h = Regions({{1, 0, 1}, {2, 5, 9}, {3, 9, 12}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  const int32_t slot = space.AllocateSlot(3);
  EXPECT_EQ(slot, 6);
  EXPECT_EQ(h.region_start[2], 1);
  EXPECT_EQ(h.region_end[2], 5);
  EXPECT_EQ(mover.moves,
            (std::vector<std::pair<int32_t, int32_t>>{{7, 3}, {5, 1}}));
  mover.pages[slot] = {99, 3};
  ExpectConsistent(h, mover);
}

TEST(Space, AllocateSlotMovesHigherRegionsUp) {
  FakeMover mover;
  PtfHeader h = Regions(
      {{1, 0, 2}, {2, 2, 6}, {3, 6, 9}, {4, 9, 13}, {5, 13, 23}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  const int32_t slot = space.AllocateSlot(2);
  EXPECT_EQ(slot, 6);
  EXPECT_EQ(h.region_end[2], 8);
  EXPECT_EQ(h.region_start[3], 8);
  mover.pages[slot] = {99, 2};
  ExpectConsistent(h, mover);
  // Class 1 always grows upward.
  const int32_t one = space.AllocateSlot(1);
  EXPECT_EQ(one, 2);
  EXPECT_EQ(h.region_start[1], 0);
  mover.pages[one] = {100, 1};
  ExpectConsistent(h, mover);
}

TEST(Space, FillHoleMovesTheLastPageIn) {
  FakeMover mover;
  PtfHeader h = Regions({{2, 0, 6}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  mover.pages.erase(0);
  space.FillHole(0);
  EXPECT_EQ(mover.moves, (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  EXPECT_EQ(h.region_end[2], 4);
  ExpectConsistent(h, mover);
  // The last page leaves no hole to fill; a temporary number has no slot.
  mover.pages.erase(2);
  space.FillHole(2);
  space.FillHole(-3);
  EXPECT_EQ(mover.moves.size(), 1u);
  EXPECT_EQ(h.region_end[2], 2);
  ExpectConsistent(h, mover);
}

TEST(Space, PlacePageInAnotherClassFreesItsOldSlot) {
  FakeMover mover;
  PtfHeader h = Regions({{1, 0, 3}, {2, 3, 7}}, &mover);
  const int id = mover.pages[0].id;
  int32_t temporaries = -4;
  SpaceManager space(&h, &mover, &temporaries);
  mover.pages[0].size_class = 2;
  const int32_t placed = space.PlacePage(0, 2);
  EXPECT_EQ(mover.pages[placed].id, id);
  EXPECT_EQ(mover.moves.front(), (std::pair<int32_t, int32_t>{0, -5}));
  EXPECT_EQ(temporaries, -5);
  EXPECT_EQ(h.region_end[1], 2);
  ExpectConsistent(h, mover);
  EXPECT_EQ(space.PlacePage(placed, 2), placed);  // same class: nothing
}

TEST(Space, CompactRegionsClosesGaps) {
  FakeMover mover;
  PtfHeader h = Regions(
      {{1, 0, 1}, {2, 5, 11}, {3, 14, 17}, {4, 20, 20}, {5, 25, 35}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  space.CompactRegions();
  ExpectConsistent(h, mover);
  const std::array<std::array<int32_t, 2>, 6> expected = {
      {{0, 0}, {0, 1}, {1, 7}, {7, 10}, {10, 10}, {10, 20}}};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(h.region_start[k], expected[k][0]) << k;
    EXPECT_EQ(h.region_end[k], expected[k][1]) << k;
  }
  EXPECT_EQ(h.region_start[59], 20);
  EXPECT_EQ(DataEnd(h), 512 + 20 * 256);
  // A region of two or more pages keeps a gap smaller than one page.
  FakeMover mover2;
  PtfHeader h2 = Regions({{1, 0, 1}, {4, 3, 11}}, &mover2);
  SpaceManager space2(&h2, &mover2, &temporaries);
  space2.CompactRegions();
  EXPECT_EQ(h2.region_start[4], 3);
  EXPECT_TRUE(mover2.moves.empty());
}

TEST(Space, Failures) {
  FakeMover mover;
  PtfHeader h = Regions({{2, 0, 4}}, &mover);
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  EXPECT_EQ(FailCodeOf([&] { space.MakeRoomAbove(3, 4); }),
            fail::kRoomAboveTooLarge);
  EXPECT_EQ(FailCodeOf([&] { ClassOf(h, 4); }), fail::kPageInNoRegion);
  EXPECT_EQ(FailCodeOf([&] { ClassOf(h, 1); }), fail::kPageInNoRegion);
  EXPECT_EQ(ClassOf(h, 2), 2);
  EXPECT_EQ(ClassOf(h, -1), 0);
  EXPECT_EQ(FailCodeOf([&] { space.AllocateSlot(60); }), fail::kBadSizeClass);

  // Class 1 fills the file up to 10 units below the largest bound.
  PtfHeader full;
  full.region_end[1] = kMaxRegionBound - 10;
  for (int k = 2; k <= kMaxSizeClass; ++k) {
    full.region_start[k] = full.region_end[k] = full.region_end[1];
  }
  ASSERT_TRUE(RegionTableValid(full));
  SpaceManager crowded(&full, &mover, &temporaries);
  EXPECT_EQ(FailCodeOf([&] { crowded.AllocateSlot(59); }), fail::kFileFull);
}

TEST(Space, RegionTableRules) {
  PtfHeader h;
  EXPECT_TRUE(RegionTableValid(h));
  h.region_start[2] = 0;
  h.region_end[2] = 3;  // not a multiple of 2
  EXPECT_FALSE(RegionTableValid(h));
  h.region_end[2] = 4;
  EXPECT_FALSE(RegionTableValid(h));  // region 3 starts below region 2's end
  for (int k = 3; k <= kMaxSizeClass; ++k)
    h.region_start[k] = h.region_end[k] = 4;
  EXPECT_TRUE(RegionTableValid(h));
  h.region_end[0] = 1;
  EXPECT_FALSE(RegionTableValid(h));
  EXPECT_EQ(FailCodeOf([&] { CheckRegionTable(h); }), fail::kRegionTableBad);
}

// Growth room: the free units placement leaves between regions are kept
// while they stay within one in kGrowthRoomShare of the units in use, and
// compacted otherwise; kCompact compacts as the file's rules do.
TEST(Space, SettleGapsKeepsBoundedGrowthRoom) {
  struct Case {
    const char* what;
    std::initializer_list<std::array<int32_t, 3>> regions;
    int64_t used;
    int64_t free;
    bool compact;  // before settling
    bool kept;     // kGrowthRoom leaves the table as it is
  };
  const Case cases[] = {
      {"compact", {{1, 0, 80}, {3, 82, 88}}, 86, 2, true, true},
      {"a page of room below two",
       {{1, 0, 80}, {3, 83, 89}},
       86,
       3,
       false,
       true},
      {"one page after a gap", {{1, 0, 80}, {4, 81, 85}}, 84, 1, false, true},
      {"beyond the bound", {{1, 0, 2}, {3, 10, 16}}, 8, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const RegionGaps gaps :
         {RegionGaps::kGrowthRoom, RegionGaps::kCompact}) {
      FakeMover mover;
      PtfHeader h = Regions(c.regions, &mover);
      EXPECT_EQ(UsedUnits(h), c.used);
      EXPECT_EQ(FreeUnits(h), c.free);
      EXPECT_EQ(RegionsCompact(h), c.compact);
      const PtfHeader before = h;
      int32_t temporaries = 0;
      SpaceManager space(&h, &mover, &temporaries);
      space.SettleGaps(gaps);
      ExpectConsistent(h, mover);
      if (gaps == RegionGaps::kGrowthRoom && c.kept) {
        EXPECT_EQ(h, before);
      } else {
        EXPECT_TRUE(RegionsCompact(h));
        // RegionsCompact says exactly whether CompactRegions moves anything.
        EXPECT_EQ(h == before, c.compact);
      }
    }
  }
}

TEST(Space, RandomPlacementCampaignKeepsEveryPage) {
  std::mt19937 rng(20240611);
  FakeMover mover;
  PtfHeader h;
  h.magic = kMagic;
  int32_t temporaries = 0;
  SpaceManager space(&h, &mover, &temporaries);
  int next_id = 0;
  std::map<int, int> classes;  // id -> class, the truth to compare with
  for (int step = 0; step < 3000; ++step) {
    const int op = rng() % 10;
    // Small classes most of the time, now and then a large one.
    const int k = rng() % 4 == 0 ? 1 + rng() % kMaxSizeClass : 1 + rng() % 6;
    if (op < 5 || mover.pages.empty()) {  // a new page
      const int32_t t = NextTemporaryPage(&temporaries);
      mover.pages[t] = {next_id, k};
      classes[next_id++] = k;
      const int32_t placed = space.PlacePage(t, k);
      ASSERT_EQ(mover.pages.at(placed).size_class, k);
    } else {
      auto it = mover.pages.begin();
      std::advance(it, rng() % mover.pages.size());
      const int32_t n = it->first;
      const int id = it->second.id;
      if (op < 7) {  // the page's image changes size
        mover.pages[n].size_class = k;
        const int32_t placed = space.PlacePage(n, k);
        ASSERT_EQ(mover.pages.at(placed).id, id);
        classes[id] = k;
      } else if (op < 9) {  // the page is freed
        mover.pages.erase(n);
        classes.erase(id);
        space.FillHole(n);
      } else {
        space.CompactRegions();
      }
    }
    if (HasFatalFailure()) return;
    ExpectConsistent(h, mover);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(mover.pages.size(), classes.size());
  for (const auto& [n, page] : mover.pages) {
    EXPECT_EQ(classes.at(page.id), page.size_class);
  }
  space.CompactRegions();
  ExpectConsistent(h, mover);
}

}  // namespace
}  // namespace ptf
