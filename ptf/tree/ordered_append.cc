#include "ptf/tree/ordered_append.h"

#include <utility>

#include "platform/large_buffer.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/page_cache.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

// The leaves of a run are packed into blocks of this size (about 130 full
// pages), so that a large copy allocates once per 130 pages.
constexpr size_t kBlockSize = platform::kLargeBufferUnit;

// Whether a leaf of `estimate` and `count` records can take one more
// record of share `share` without breaking the split rule.
bool LeafTakes(uint32_t estimate, size_t count, uint32_t share) {
  const uint32_t after = estimate + share;
  return after <= kMaxPageEstimate &&
         (after <= kSmallPageEstimate || count + 1 <= kMaxRecordsInLargePage);
}

}  // namespace

OrderedAppend::OrderedAppend(PtfFile* file, std::span<const uint8_t> lower)
    : file_(*file), last_(lower.begin(), lower.end()) {
  if (file_.read_mode()) RaiseFail(fail::kInsertReadMode);
  const RecordPtr probe = MakeRecord(lower);
  if (const RecordNode* next = FindNext(file_, *probe)) {
    upper_.emplace(next->key().begin(), next->key().end());
  }
  // The records above `lower` in its own leaf would lie before the new
  // leaves although their keys are greater: they wait for Finish.
  PtfPage* leaf = nullptr;
  FindExactInLeaf(file_, lower, &leaf);
  PageTree& tree = TreeOf(leaf);
  if (RecordNode* above = tree.FirstGreater(lower)) {
    // The first record of a leaf is not above the key that led to it.
    if (above == tree.First()) RaiseFail(fail::kKeyOrderBad);
    DetachCursors(*leaf);
    file_.cache().MarkDirty(leaf);
    while (RecordNode* node = tree.FirstGreater(lower)) {
      RecordPtr removed = tree.Remove(node);
      leaf->size_estimate -= EstimateShare(removed->total_length(), 0);
      held_back_.push_back(std::move(removed));
    }
  }
  StartPage();
}

void OrderedAppend::StartPage() {
  // A packed record takes less than its share of the estimate, so a leaf
  // never needs more than kMaxPageEstimate bytes.
  if (block_ == nullptr || kBlockSize - block_used_ < kMaxPageEstimate) {
    block_ = platform::MakeLargeBuffer(kBlockSize);
    block_used_ = 0;
  }
  pending_ = std::make_unique<PackedRecordSet>(
      block_, block_.get() + block_used_, kMaxPageEstimate);
  estimate_ = kEmptyPageEstimate;
}

void OrderedAppend::Add(const RecordView& record) {
  const std::span<const uint8_t> key = record.key();
  const bool in_run = CompareKeys(key, last_) > 0 &&
                      (!upper_ || CompareKeys(key, *upper_) < 0) &&
                      IsStorable(record);
  if (!in_run) {
    held_back_.push_back(MakeRecord(key, record.data()));
    return;
  }
  const uint32_t share = EstimateShare(record.total_length(), 0);
  if (!LeafTakes(estimate_, pending_->Count(), share)) FlushPage();
  pending_->Append(record);
  estimate_ += share;
  last_.assign(key.begin(), key.end());
}

void OrderedAppend::FlushPage() {
  if (pending_->Count() == 0) return;
  PtfPage* root = FetchRoot(file_);
  if (root->level == 0) GrowRoot(file_, root);
  PtfPageCache& cache = file_.cache();
  PtfPage* page = cache.CreatePage(file_.NextTemporaryPage());
  block_used_ += pending_->used();
  RecordPtr index = MakeRecord(pending_->FirstKey());
  index->child_page = page->number;
  page->level = 0;
  page->records = std::move(pending_);
  page->size_estimate = estimate_;
  cache.MarkDirty(page);
  InsertAtLevel(file_, std::move(index), 1);
  StartPage();
}

void OrderedAppend::Finish() {
  // A last leaf of one record goes in beside its neighbours instead.
  if (pending_->Count() == 1) {
    pending_->ForEach([&](const RecordView& r) {
      held_back_.push_back(MakeRecord(r.key(), r.data()));
    });
    StartPage();
  }
  FlushPage();
  for (RecordPtr& record : held_back_) InsertRecord(file_, std::move(record));
  held_back_.clear();
}

}  // namespace ptf
