/*
 * Keeps the in-memory pages of one PTF file: a chained hash owns every page object, and two
 * intrusive circular rings order them, clean pages least recently used first and dirty pages in
 * the order they became dirty. Fetching trims the clean ring, finds or creates the page, loads its
 * records and moves a clean page to the used end. A page must leave its ring before joining
 * another, and leave the hash before its number changes.
 */
#include "ptf/store/page_cache.h"

#include "ptf/store/fail_codes.h"
#include "ptf/store/header.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/ptf_file.h"

namespace ptf {

PtfPageCache::~PtfPageCache() { DropAll(); }

size_t PtfPageCache::Bucket(int32_t page) const {
  // The number is taken as unsigned so temporary negative numbers still map into range: page -1
  // becomes 4294967295, which is bucket 95 of 100.
  return static_cast<uint32_t>(page) % buckets_.size();
}

void PtfPageCache::RingAppend(PtfPage** head, PtfPage* page) {
  // An empty ring becomes a single page linked to itself; otherwise the page goes just before the
  // head, which is the ring's most recent end.
  if (*head == nullptr) {
    page->ring_prev_ = page->ring_next_ = page;
    *head = page;
    return;
  }
  PtfPage* tail = (*head)->ring_prev_;
  page->ring_prev_ = tail;
  page->ring_next_ = *head;
  tail->ring_next_ = page;
  (*head)->ring_prev_ = page;
}

void PtfPageCache::RingUnlink(PtfPage** head, PtfPage* page) {
  if (page->ring_next_ == page) {
    *head = nullptr;
  } else {
    page->ring_prev_->ring_next_ = page->ring_next_;
    page->ring_next_->ring_prev_ = page->ring_prev_;
    if (*head == page) *head = page->ring_next_;
  }
  page->ring_prev_ = page->ring_next_ = nullptr;
}

std::vector<PtfPage*> PtfPageCache::RingPages(PtfPage* head) {
  std::vector<PtfPage*> pages;
  if (head == nullptr) return pages;
  PtfPage* p = head;
  do {
    pages.push_back(p);
    p = p->ring_next_;
  } while (p != head);
  return pages;
}

void PtfPageCache::Touch(PtfPage* page) {
  // The caller must already have taken the page off any ring, since it is appended here without
  // unlinking.
  ++use_clock_;
  page->last_use = use_clock_;
  ++page->use_count;
  ++clean_count_;
  RingAppend(&clean_head_, page);
}

std::unique_ptr<PtfPage> PtfPageCache::Unhash(PtfPage* page) {
  std::unique_ptr<PtfPage>* link = &buckets_[Bucket(page->number)];
  while (link->get() != page) link = &(*link)->hash_next_;
  std::unique_ptr<PtfPage> owned = std::move(*link);
  *link = std::move(owned->hash_next_);
  --hashed_;
  return owned;
}

void PtfPageCache::Hash(std::unique_ptr<PtfPage> page) {
  // The count rises first and the bucket is chosen after any growth: with 100 buckets the 401st
  // page grows the table to 400.
  if (++hashed_ > kMaxChain * buckets_.size()) Rehash(buckets_.size() * 4);
  std::unique_ptr<PtfPage>& bucket = buckets_[Bucket(page->number)];
  page->hash_next_ = std::move(bucket);
  bucket = std::move(page);
}

void PtfPageCache::Rehash(size_t buckets) {
  std::vector<std::unique_ptr<PtfPage>> old = std::move(buckets_);
  buckets_ = std::vector<std::unique_ptr<PtfPage>>(buckets);
  for (std::unique_ptr<PtfPage>& chain : old) {
    while (chain) {
      std::unique_ptr<PtfPage> page = std::move(chain);
      chain = std::move(page->hash_next_);
      std::unique_ptr<PtfPage>& bucket = buckets_[Bucket(page->number)];
      page->hash_next_ = std::move(bucket);
      bucket = std::move(page);
    }
  }
}

PtfPage* PtfPageCache::Find(int32_t page) const {
  for (PtfPage* p = buckets_[Bucket(page)].get(); p != nullptr;
       p = p->hash_next_.get()) {
    if (p->number == page) return p;
  }
  return nullptr;
}

PtfPage* PtfPageCache::CreatePage(int32_t page) {
  auto owned = std::make_unique<PtfPage>(&file_, page);
  PtfPage* p = owned.get();
  // Stamped before Touch advances the clock, so the page's age counts its own first touch.
  p->created = use_clock_;
  Hash(std::move(owned));
  Touch(p);
  return p;
}

PtfPage* PtfPageCache::FetchPage(int32_t page) {
  Trim();
  PtfPage* p = Find(page);
  if (p == nullptr) p = CreatePage(page);
  // A new page, or one whose earlier load raised, has no records and is loaded; a page given
  // records by its creator is not read.
  if (!p->records) Load(p);
  if (!p->dirty) {
    RingUnlink(&clean_head_, p);
    --clean_count_;
    Touch(p);
  }
  return p;
}

void PtfPageCache::Load(PtfPage* page) {
  RecordSetFactory& factory = file_.record_sets();
  if (page->number < 0) {
    page->records = factory.NewRoot();
    page->level = 0;
    page->size_estimate = EstimateSize(*page->records, 0);
    return;
  }
  // An image that ReadImage fetched earlier is released whether or not it
  // decodes. Otherwise the image is read into the buffer the cache keeps
  // for loads: the records are copied out of it, and a page-sized
  // allocation per load would cost more than the decoding.
  std::vector<uint8_t> held = std::move(page->image);
  // Clearing after the move makes the image surely empty; if ReadSlot or DecodePage raises, held
  // is freed on unwinding and records stays null.
  page->image.clear();
  if (held.empty()) ReadSlot(page->number, &load_buffer_);
  DecodedPage decoded = DecodePage(held.empty() ? load_buffer_ : held);
  page->records = factory.FromSorted(std::move(decoded.records));
  page->level = decoded.level;
  page->size_estimate = decoded.size_estimate;
}

const std::vector<uint8_t>& PtfPageCache::ReadImage(PtfPage* page) {
  if (!page->image.empty()) return page->image;
  std::vector<uint8_t> image;
  ReadSlot(page->number, &image);
  page->image = std::move(image);
  return page->image;
}

void PtfPageCache::ReadSlot(int32_t number, std::vector<uint8_t>* image) {
  const int k = ClassOf(file_.header, number);
  if (k == 0) RaiseFail(fail::kPageInNoRegion);
  const size_t length = static_cast<size_t>(k) * kUnitSize;
  const int64_t home = PagePosition(number);
  const int64_t position = LookupRemap(home).value_or(home);
  image->resize(length);
  file_.os_file.ReadExact(position, image->data(), length);
  if (RoundUpToUnit(ImageStoredSize(*image)) != static_cast<int64_t>(length)) {
    RaiseFail(fail::kImageNotSlot);
  }
}

void PtfPageCache::MarkDirty(PtfPage* page) {
  if (page->dirty) return;
  file_.MarkChanged();
  RingUnlink(&clean_head_, page);
  --clean_count_;
  RingAppend(&dirty_head_, page);
  ++dirty_count_;
  page->dirty = true;
}

void PtfPageCache::MarkClean(PtfPage* page) {
  if (!page->dirty) return;
  RingUnlink(&dirty_head_, page);
  --dirty_count_;
  page->dirty = false;
  // Swapping with an empty vector releases the image's capacity, which clear alone would keep.
  std::vector<uint8_t>().swap(page->image);
  Touch(page);
}

void PtfPageCache::DropPage(PtfPage* page) {
  file_.record_sets().BeforeDrop(*page);
  page->records.reset();
  if (page->dirty) {
    RingUnlink(&dirty_head_, page);
    --dirty_count_;
  } else {
    RingUnlink(&clean_head_, page);
    --clean_count_;
  }
  Unhash(page);  // frees the object and its image
}

void PtfPageCache::DropAll() {
  while (clean_head_ != nullptr) DropPage(clean_head_);
  while (dirty_head_ != nullptr) DropPage(dirty_head_);
  remap_.clear();
}

void PtfPageCache::Renumber(PtfPage* page, int32_t to) {
  // The page is unhashed under its old number first, because Unhash finds the bucket from
  // page->number.
  std::unique_ptr<PtfPage> owned = Unhash(page);
  owned->number = to;
  Hash(std::move(owned));
}

void PtfPageCache::Trim() {
  while (clean_count_ >= kTrimFloor) {
    PtfPage* oldest = clean_head_;
    const uint32_t idle = use_clock_ - oldest->last_use;
    const uint32_t age = use_clock_ - oldest->created;
    if (clean_count_ < kTrimCeiling &&
        idle < kIdleFactor * (age / clean_count_)) {
      break;
    }
    DropPage(oldest);
  }
}

void PtfPageCache::AddRemap(int64_t home, int64_t log_position) {
  remap_.emplace_back(home, log_position);
}

std::optional<int64_t> PtfPageCache::LookupRemap(int64_t home) const {
  for (auto it = remap_.rbegin(); it != remap_.rend(); ++it) {
    if (it->first == home) return it->second;
  }
  return std::nullopt;
}

}  // namespace ptf
