// The page cache of one open PTF file (PtfPageCache) and its page objects
// (PtfPage).
//
// Every page is read through the cache. Page objects are found through 100
// hash buckets; clean pages sit on a ring in least-recently-used order and
// are trimmed before every fetch; dirty pages sit on a ring in the order
// they became dirty and leave that ring only through a commit (which
// writes them and keeps them as clean pages) or a discard. The cache never
// writes a page itself. The remap list tells where a page's newest image lies
// while a committed log is pending.
#ifndef PTF_STORE_PAGE_CACHE_H_
#define PTF_STORE_PAGE_CACHE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ptf/store/layout.h"
#include "ptf/store/page_records.h"

namespace ptf {

class PtfFile;
class PtfCursor;  // the record tree's cursor

// One page in memory. Owned by its file's cache.
class PtfPage {
 public:
  PtfPage(PtfFile* file, int32_t number) : file(file), number(number) {}
  PtfPage(const PtfPage&) = delete;
  PtfPage& operator=(const PtfPage&) = delete;

  // The page's records; none until the page is loaded.
  std::unique_ptr<PageRecordSet> records;
  PtfFile* const file;
  int32_t number;
  // The stored image: held only between reading and decoding, and between
  // encoding at a commit and writing. Empty when there is none.
  std::vector<uint8_t> image;
  uint32_t last_use = 0;  // use clock at the last touch
  uint32_t created = 0;   // use clock when the object was made
  uint32_t use_count = 0;
  uint32_t size_estimate = kEmptyPageEstimate;
  bool dirty = false;
  uint8_t level = 0;
  // The cursors located in this page; kept by the record tree.
  PtfCursor* cursors = nullptr;

 private:
  friend class PtfPageCache;
  std::unique_ptr<PtfPage> hash_next_;
  PtfPage* ring_prev_ = nullptr;
  PtfPage* ring_next_ = nullptr;
};

class PtfPageCache {
 public:
  // The page hash starts with this many buckets and grows fourfold
  // whenever it holds more than kMaxChain pages per bucket, so that a
  // large change (thousands of dirty pages held until one commit) keeps
  // lookups short.
  static constexpr size_t kBuckets = 100;
  static constexpr size_t kMaxChain = 4;
  // Trimming starts at this many clean pages...
  static constexpr uint32_t kTrimFloor = 20;
  // ...and is unconditional from this many on.
  static constexpr uint32_t kTrimCeiling = 100;
  // In between, the oldest page stays while its idle time is below this
  // factor times its age divided by the clean count.
  static constexpr uint32_t kIdleFactor = 4;

  explicit PtfPageCache(PtfFile* file) : file_(*file) {}
  ~PtfPageCache();
  PtfPageCache(const PtfPageCache&) = delete;
  PtfPageCache& operator=(const PtfPageCache&) = delete;

  // The loaded page `page`, after trimming the clean ring. A page not in the
  // cache is made and loaded: a temporary (negative) number gets the root
  // records of a new file, any other is read (ReadImage) and decoded. A
  // clean page becomes the most recently used. The pointer stays valid until
  // the next fetch, which may trim the page.
  PtfPage* FetchPage(int32_t page);

  // The page object of `page` if the cache holds one (the one renumbered
  // last when two carry the number for a moment); nothing is loaded.
  PtfPage* Find(int32_t page) const;

  // Makes a page object with no records (the caller gives it some) and puts
  // it on the clean ring.
  PtfPage* CreatePage(int32_t page);

  // Reads the image of `page` into page->image unless it holds one: the
  // whole slot of the page's class, from the newest remap entry of its home
  // position or from its home. Fails with fail::kShortRead when the file is
  // too short, fail::kImageNotSlot when the image's stored size rounded up
  // to 256 differs from the slot, fail::kPageInNoRegion for a page without
  // a slot.
  const std::vector<uint8_t>& ReadImage(PtfPage* page);

  // Moves a clean page to the end of the dirty ring and sets the file's
  // changed flag. Nothing for a page that is dirty already.
  void MarkDirty(PtfPage* page);

  // Moves a dirty page, now written home, back to the clean ring as the
  // most recently used page and frees its image: its records are what the
  // disk holds. Nothing for a clean page.
  void MarkClean(PtfPage* page);

  // Frees a page object: its record set (after the record tree detaches its
  // cursors), its hash entry, its ring place and its image.
  void DropPage(PtfPage* page);

  // Drops every clean page, then every dirty page, then clears the remap.
  void DropAll();

  // Gives `page` the number `to` and rehashes it.
  void Renumber(PtfPage* page, int32_t to);

  // Drops least recently used clean pages: nothing below kTrimFloor clean
  // pages; from kTrimCeiling on unconditionally; in between while the
  // oldest page's idle time is at least kIdleFactor x its age / clean count.
  void Trim();

  // The remap list: where the newest image of a home position lies in a
  // pending commit log. Newest entries win.
  void AddRemap(int64_t home, int64_t log_position);
  std::optional<int64_t> LookupRemap(int64_t home) const;
  void ClearRemap() { remap_.clear(); }

  // The pages of each ring: dirty in the order they became dirty, clean
  // least recently used first.
  std::vector<PtfPage*> DirtyPages() const { return RingPages(dirty_head_); }
  std::vector<PtfPage*> CleanPages() const { return RingPages(clean_head_); }

  uint32_t clean_count() const { return clean_count_; }
  uint32_t dirty_count() const { return dirty_count_; }
  uint32_t use_clock() const { return use_clock_; }

 private:
  size_t Bucket(int32_t page) const;
  static void RingAppend(PtfPage** head, PtfPage* page);
  static void RingUnlink(PtfPage** head, PtfPage* page);
  static std::vector<PtfPage*> RingPages(PtfPage* head);

  // Advances the use clock and appends a clean page at the most recently
  // used end of the clean ring.
  void Touch(PtfPage* page);
  // Takes `page` out of its bucket and hands over its ownership.
  std::unique_ptr<PtfPage> Unhash(PtfPage* page);
  void Hash(std::unique_ptr<PtfPage> page);
  // Spreads the hashed pages over `buckets` buckets.
  void Rehash(size_t buckets);
  void Load(PtfPage* page);
  // Reads the whole slot of page `number` into *image (resized to the
  // slot), with the checks of ReadImage.
  void ReadSlot(int32_t number, std::vector<uint8_t>* image);

  PtfFile& file_;
  std::vector<std::unique_ptr<PtfPage>> buckets_{kBuckets};
  // The pages in the hash.
  size_t hashed_ = 0;
  std::vector<std::pair<int64_t, int64_t>> remap_;  // newest last
  // The image of the page being loaded; reused by every load.
  std::vector<uint8_t> load_buffer_;
  uint32_t use_clock_ = 0;
  PtfPage* clean_head_ = nullptr;  // least recently used
  uint32_t clean_count_ = 0;
  PtfPage* dirty_head_ = nullptr;  // first to become dirty
  uint32_t dirty_count_ = 0;
};

}  // namespace ptf

#endif  // PTF_STORE_PAGE_CACHE_H_
