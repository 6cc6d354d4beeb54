#include "ptf/store/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ptf/store/fail_codes.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_file.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/store/testing/header_only_access.h"
#include "ptf/store/testing/memory_file_system.h"

namespace ptf {
namespace {

using testing::FailCodeOf;
using testing::HeaderOnlyAccess;
using testing::MemoryFileSystem;

constexpr int kPages = 120;

PtfRecord Rec(const std::string& key) {
  PtfRecord r;
  r.bytes.assign(key.begin(), key.end());
  r.key_length = static_cast<uint16_t>(key.size());
  return r;
}

// The image of a one-unit leaf holding one record with key `key`.
std::vector<uint8_t> LeafImage(const std::string& key) {
  SortedRecordSet set;
  set.Insert(Rec(key));
  return EncodePage(set, 0, EstimateSize(set, 0));
}

void Put(std::vector<uint8_t>* file, int64_t position,
         const std::vector<uint8_t>& bytes) {
  if (file->size() < position + bytes.size()) {
    file->resize(position + bytes.size());
  }
  std::copy(bytes.begin(), bytes.end(), file->begin() + position);
}

// A file of kPages one-unit leaves; page n holds the key "page<n>".
class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PtfHeader h;
    h.magic = kMagic;
    h.region_end[1] = kPages;
    for (int k = 2; k <= kMaxSizeClass; ++k) {
      h.region_start[k] = h.region_end[k] = kPages;
    }
    std::vector<uint8_t> bytes(kHeaderSize);
    StoreHeader(h, bytes);
    for (int n = 0; n < kPages; ++n) {
      Put(&bytes, PagePosition(n), LeafImage("page" + std::to_string(n)));
    }
    fs_.SetBytes("p.ptf", bytes);
    ASSERT_EQ(file_.Open("p.ptf", 0x42, ""), 0);
  }

  std::string FirstKey(PtfPage* page) {
    std::string key;
    bool first = true;
    page->records->ForEach([&](const RecordView& r) {
      if (first) key.assign(r.key().begin(), r.key().end());
      first = false;
    });
    return key;
  }

  MemoryFileSystem fs_;
  HeaderOnlyAccess access_;
  PtfFile file_{&fs_, &access_};
  PtfPageCache& cache_ = file_.cache();
};

TEST_F(PageCacheTest, FetchReadsAndDecodes) {
  PtfPage* page = cache_.FetchPage(7);
  ASSERT_NE(page->records, nullptr);
  EXPECT_EQ(FirstKey(page), "page7");
  EXPECT_EQ(page->level, 0);
  EXPECT_EQ(page->size_estimate, 13u + 5 + 5);
  EXPECT_TRUE(page->image.empty());  // released after decoding
  EXPECT_EQ(cache_.FetchPage(7), page);
  EXPECT_EQ(cache_.clean_count(), 1u);

  PtfPage* root = cache_.FetchPage(-1);  // the root of a new file
  EXPECT_EQ(root->records->Count(), 1u);
  EXPECT_EQ(FirstKey(root), "");
  EXPECT_EQ(FailCodeOf([&] { cache_.FetchPage(kPages); }),
            fail::kPageInNoRegion);
}

TEST_F(PageCacheTest, ReadImageUsesTheNewestRemapEntry) {
  std::vector<uint8_t> bytes = fs_.Bytes("p.ptf");
  const int64_t log = PagePosition(kPages);
  Put(&bytes, log, LeafImage("older"));
  Put(&bytes, log + 256, LeafImage("newer"));
  fs_.SetBytes("p.ptf", bytes);
  cache_.AddRemap(PagePosition(3), log);
  cache_.AddRemap(PagePosition(4), log);
  cache_.AddRemap(PagePosition(3), log + 256);
  EXPECT_EQ(cache_.LookupRemap(PagePosition(3)), log + 256);
  EXPECT_EQ(FirstKey(cache_.FetchPage(3)), "newer");
  EXPECT_EQ(FirstKey(cache_.FetchPage(4)), "older");
  EXPECT_EQ(FirstKey(cache_.FetchPage(5)), "page5");
  cache_.DropAll();  // clears the remap too
  EXPECT_FALSE(cache_.LookupRemap(PagePosition(3)).has_value());
  EXPECT_EQ(FirstKey(cache_.FetchPage(3)), "page3");
}

TEST_F(PageCacheTest, ImageMustFillItsSlot) {
  std::vector<uint8_t> bytes = fs_.Bytes("p.ptf");
  SortedRecordSet big;
  std::string key(300, ' ');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i % 97);
  big.Insert(Rec(key));  // a two-unit image in a slot of one
  Put(&bytes, PagePosition(2), EncodePage(big, 0, EstimateSize(big, 0)));
  bytes.resize(PagePosition(kPages - 1));  // the last page is cut off
  fs_.SetBytes("p.ptf", bytes);
  EXPECT_EQ(FailCodeOf([&] { cache_.FetchPage(2); }), fail::kImageNotSlot);
  EXPECT_EQ(FailCodeOf([&] { cache_.FetchPage(kPages - 1); }),
            fail::kShortRead);
  // A damaged page leaves no image behind; it fails again the same way.
  EXPECT_EQ(FailCodeOf([&] { cache_.FetchPage(2); }), fail::kImageNotSlot);
}

TEST_F(PageCacheTest, LoadsOfEverySlotSizeShareNoBytes) {
  // One two-unit page (number kPages) after the one-unit pages.
  std::vector<uint8_t> bytes = fs_.Bytes("p.ptf");
  file_.header.region_end[2] = kPages + 2;
  for (int k = 3; k <= kMaxSizeClass; ++k) {
    file_.header.region_start[k] = file_.header.region_end[k] = kPages + 2;
  }
  SortedRecordSet big;
  std::string key(300, ' ');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i % 97);
  big.Insert(Rec(key));
  Put(&bytes, PagePosition(kPages), EncodePage(big, 0, EstimateSize(big, 0)));
  // Page 9's slot holds garbage.
  std::fill_n(bytes.begin() + PagePosition(9), kUnitSize, uint8_t{0xEE});
  fs_.SetBytes("p.ptf", bytes);

  EXPECT_EQ(FirstKey(cache_.FetchPage(kPages)), key);
  EXPECT_EQ(FirstKey(cache_.FetchPage(3)), "page3");
  EXPECT_NE(FailCodeOf([&] { cache_.FetchPage(9); }), 0);
  EXPECT_EQ(FirstKey(cache_.FetchPage(4)), "page4");
  cache_.DropAll();
  EXPECT_EQ(FirstKey(cache_.FetchPage(kPages)), key);
  EXPECT_EQ(cache_.FetchPage(kPages)->records->Count(), 1u);
  EXPECT_EQ(FirstKey(cache_.FetchPage(3)), "page3");
}

TEST_F(PageCacheTest, DirtyPagesLeaveTheCleanRing) {
  PtfPage* a = cache_.FetchPage(1);
  PtfPage* b = cache_.FetchPage(2);
  PtfPage* c = cache_.FetchPage(3);
  EXPECT_FALSE(file_.changed());
  cache_.MarkDirty(c);
  cache_.MarkDirty(a);
  cache_.MarkDirty(a);
  EXPECT_TRUE(file_.changed());
  EXPECT_EQ(cache_.dirty_count(), 2u);
  EXPECT_EQ(cache_.clean_count(), 1u);
  EXPECT_EQ(cache_.DirtyPages(), (std::vector<PtfPage*>{c, a}));
  EXPECT_EQ(cache_.CleanPages(), (std::vector<PtfPage*>{b}));

  // Dirty pages survive any amount of trimming.
  for (int n = 10; n < kPages; ++n) cache_.FetchPage(n);
  EXPECT_EQ(cache_.Find(1), a);
  EXPECT_EQ(cache_.Find(3), c);

  cache_.Renumber(a, -9);
  EXPECT_EQ(cache_.Find(-9), a);
  EXPECT_EQ(cache_.Find(1), nullptr);
  cache_.DropPage(c);
  EXPECT_EQ(cache_.dirty_count(), 1u);
  EXPECT_EQ(cache_.Find(3), nullptr);
  cache_.DropAll();
  EXPECT_EQ(cache_.dirty_count(), 0u);
  EXPECT_EQ(cache_.clean_count(), 0u);
}

// Thousands of dirty pages (a large change before its commit) are all
// found again as the hash grows, also after a renumbering.
TEST_F(PageCacheTest, ManyDirtyPagesStayFindable) {
  constexpr int kMany = 3000;
  for (int n = 1; n <= kMany; ++n) cache_.MarkDirty(cache_.FetchPage(-n));
  for (int n = 1; n <= kMany; ++n) {
    PtfPage* page = cache_.Find(-n);
    ASSERT_NE(page, nullptr) << -n;
    EXPECT_EQ(page->number, -n);
  }
  PtfPage* moved = cache_.Find(-17);
  cache_.Renumber(moved, -kMany - 5);
  EXPECT_EQ(cache_.Find(-kMany - 5), moved);
  EXPECT_EQ(cache_.Find(-17), nullptr);
  EXPECT_EQ(cache_.dirty_count(), static_cast<uint32_t>(kMany));
}

TEST_F(PageCacheTest, FetchTouchesTheLeastRecentlyUsedEnd) {
  PtfPage* a = cache_.FetchPage(1);
  PtfPage* b = cache_.FetchPage(2);
  EXPECT_EQ(cache_.CleanPages(), (std::vector<PtfPage*>{a, b}));
  cache_.FetchPage(1);
  EXPECT_EQ(cache_.CleanPages(), (std::vector<PtfPage*>{b, a}));
  EXPECT_EQ(a->use_count, 3u);  // made, loaded, fetched again
  EXPECT_EQ(a->last_use, cache_.use_clock());
}

// Clean page objects made with CreatePage, given chosen stamps.
class TrimTest : public PageCacheTest {
 protected:
  std::vector<PtfPage*> Make(int count) {
    std::vector<PtfPage*> pages;
    for (int n = 0; n < count; ++n) pages.push_back(cache_.CreatePage(n));
    return pages;
  }
};

TEST_F(TrimTest, NeverBelowTwentyCleanPages) {
  auto pages = Make(19);
  for (PtfPage* p : pages) p->last_use = p->created = 0;  // long idle
  cache_.Trim();
  EXPECT_EQ(cache_.clean_count(), 19u);
}

TEST_F(TrimTest, BetweenTwentyAndHundredIdleTimeAgainstAge) {
  auto pages = Make(20);  // use clock 20
  ASSERT_EQ(cache_.use_clock(), 20u);
  // The oldest page: age 20, so it stays while idle < 4 x (20 / 20).
  pages[0]->created = 0;
  pages[0]->last_use = 17;  // idle 3
  cache_.Trim();
  EXPECT_EQ(cache_.clean_count(), 20u);
  pages[0]->last_use = 16;  // idle 4: dropped, then 19 remain
  cache_.Trim();
  EXPECT_EQ(cache_.clean_count(), 19u);
  EXPECT_EQ(cache_.Find(0), nullptr);
  EXPECT_EQ(cache_.Find(1), pages[1]);
}

TEST_F(TrimTest, UnconditionalFromHundredCleanPages) {
  auto pages = Make(100);  // use clock 100
  for (PtfPage* p : pages) {
    p->created = 0;
    p->last_use = cache_.use_clock();  // none idle at all
  }
  cache_.Trim();
  // One page goes unconditionally; at 99 the rule keeps the rest.
  EXPECT_EQ(cache_.clean_count(), 99u);
  EXPECT_EQ(cache_.Find(0), nullptr);
}

TEST_F(TrimTest, FetchTrimsFirst) {
  auto pages = Make(25);
  for (PtfPage* p : pages) p->last_use = p->created = 0;
  cache_.MarkDirty(pages[0]);  // dirty pages do not count
  cache_.FetchPage(50);
  // 24 clean before the fetch: idle pages dropped down to 19, plus page 50.
  EXPECT_EQ(cache_.clean_count(), 20u);
  EXPECT_EQ(cache_.Find(0), pages[0]);
  EXPECT_EQ(cache_.Find(1), nullptr);
  EXPECT_NE(cache_.Find(24), nullptr);
}

}  // namespace
}  // namespace ptf
