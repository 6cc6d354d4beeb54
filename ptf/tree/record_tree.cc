#include "ptf/tree/record_tree.h"

#include <limits>
#include <optional>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/cursor.h"

namespace ptf {

namespace {

using Key = std::vector<uint8_t>;

Key KeyOf(std::span<const uint8_t> key) { return Key(key.begin(), key.end()); }

// The child page of index record `index` in `parent`, which must lie one
// level below its parent (a damaged file could otherwise send a walk round
// in circles).
PtfPage* FetchChild(PtfFile& file, const PtfPage* parent,
                    const RecordNode* index) {
  const uint8_t level = parent->level;
  PtfPage* child = file.cache().FetchPage(index->child_page);
  if (child->level + 1 != level) RaiseFail(fail::kChildLevelBad);
  return child;
}

// The page of `level` on the path of `key`: from the root, through the
// last-not-greater index record of each index page.
PtfPage* Descend(PtfFile& file, std::span<const uint8_t> key, uint8_t level) {
  PtfPage* page = FetchRoot(file);
  if (page->level < level) RaiseFail(fail::kInsertAboveRoot);
  while (page->level > level) {
    const RecordNode* index = TreeOf(page).LastNotGreater(key);
    if (index == nullptr) RaiseFail(fail::kNoIndexEntry);
    page = FetchChild(file, page, index);
  }
  return page;
}

bool IsRoot(const PtfFile& file, const PtfPage* page) {
  return page->number == file.header.root_page;
}

// Takes `node` out of `page`'s tree, marks the page dirty and shrinks its
// estimate. Cursors of the page are detached first.
RecordPtr RemoveFromPage(PtfFile& file, PtfPage* page, RecordNode* node) {
  DetachCursors(*page);
  RecordPtr removed = TreeOf(page).Remove(node);
  file.cache().MarkDirty(page);
  page->size_estimate -= EstimateShare(removed->total_length(), page->level);
  return removed;
}

void FillHole(PtfFile& file, int32_t page) {
  TreePageMover mover(&file);
  SpaceManager(&file.header, &mover, &file.temporary_counter).FillHole(page);
}

void Repair(PtfFile& file, PtfPage* page, const Key& key, bool was_first);

// Removes the record whose key is `key` from the page of `level` on its
// path, then repairs the index records above that page. Every page is
// found by a fresh walk from the root: a repair may split, renumber or
// free pages anywhere on the path.
RecordPtr RemoveAtLevel(PtfFile& file, const Key& key, uint8_t level) {
  PtfPage* page = Descend(file, key, level);
  PageTree& tree = TreeOf(page);
  RecordNode* node = tree.FindKey(key);
  if (node == nullptr) RaiseFail(fail::kNodeNotInTree);
  const bool was_first = node == tree.First();
  RecordPtr removed = RemoveFromPage(file, page, node);
  Repair(file, page, key, was_first);
  return removed;
}

// `page` (dirty) has lost the record `key`. When that was its first record,
// its index record (whose key is `key`) goes: an empty page is freed; else
// a new index record with the page's new first key replaces it.
void Repair(PtfFile& file, PtfPage* page, const Key& key, bool was_first) {
  if (!was_first || IsRoot(file, page)) return;
  const uint8_t parent_level = page->level + 1;
  if (TreeOf(page).empty()) {
    // The slot is filled before anything else frees another: every slot of
    // a region then holds a live page whenever FillHole moves one.
    const int32_t number = page->number;
    file.cache().DropPage(page);
    FillHole(file, number);
    RemoveAtLevel(file, key, parent_level);
    return;
  }
  // The old index record leaves first; the new one then lands in the same
  // parent, since the page's keys still lie in that parent's range.
  PtfPage* parent = Descend(file, key, parent_level);
  PageTree& tree = TreeOf(parent);
  RecordNode* index = tree.FindKey(key);
  if (index == nullptr) RaiseFail(fail::kNodeNotInTree);
  const bool index_was_first = index == tree.First();
  RemoveFromPage(file, parent, index);
  InsertIndexFor(file, page);
  Repair(file, parent, key, index_was_first);
}

}  // namespace

uint32_t EstimateShare(uint16_t total_length, uint8_t level) {
  return total_length + kRecordOverhead +
         (level > 0 ? kIndexRecordOverhead : 0);
}

bool IsStorable(const RecordView& record) {
  // Alone in a leaf.
  const bool fits_leaf =
      kEmptyPageEstimate + EstimateShare(record.total_length(), 0) <=
      kMaxPageEstimate;
  // Two such keys as index records in one page. A page that splits must
  // leave parts its parent can index: were two index records unable to
  // share a page, the root would split again after every split.
  const bool fits_index =
      kEmptyPageEstimate + 2 * EstimateShare(record.key_length, 1) <=
      kMaxPageEstimate;
  return fits_leaf && fits_index;
}

PageTreeFactory& TreeFactoryOf(PtfFile& file) {
  auto* factory = dynamic_cast<PageTreeFactory*>(&file.record_sets());
  if (factory == nullptr) RaiseFail(fail::kNotPageTreeFile);
  return *factory;
}

PtfPage* FetchRoot(PtfFile& file) {
  TreeFactoryOf(file);
  if (file.access().AccessCheck(file, /*wait=*/true) != 0) {
    RaiseFail(fail::kRootAccess);
  }
  if (file.header.change_count == 0) {
    file.header.change_count = 1;
    file.header.root_page = file.NextTemporaryPage();
  } else if (file.header.root_page < file.temporary_counter) {
    // A file committed before its first root page was placed keeps the
    // temporary number; it must not be given to another page.
    file.temporary_counter = file.header.root_page;
  }
  return file.cache().FetchPage(file.header.root_page);
}

RecordNode* FindExactInLeaf(PtfFile& file, std::span<const uint8_t> key,
                            PtfPage** leaf) {
  const Key probe = KeyOf(key);
  PtfPage* page = Descend(file, probe, 0);
  *leaf = page;
  return TreeOf(page).FindKey(probe);
}

RecordNode* FindExact(PtfFile& file, const RecordNode& probe) {
  PtfPage* leaf = nullptr;
  return FindExactInLeaf(file, probe.key(), &leaf);
}

namespace {

// FindNext as the tree's order has it; the caller checks the result.
RecordNode* NextInTree(PtfFile& file, const RecordNode& record) {
  if (record.in_tree()) {
    RecordNode* next = PageTree::Successor(&record);
    if (next != nullptr) return next;
  }
  const Key key = KeyOf(record.key());
  PtfPage* page = FetchRoot(file);
  // The child of the nearest first-greater index record on the way down:
  // where the search goes on when the leaf holds nothing greater.
  std::optional<int32_t> fallback;
  uint8_t fallback_level = 0;
  while (page->level > 0) {
    const RecordNode* index = TreeOf(page).LastNotGreater(key);
    if (index == nullptr) RaiseFail(fail::kNoIndexEntry);
    if (const RecordNode* greater = PageTree::Successor(index)) {
      fallback = greater->child_page;
      fallback_level = page->level - 1;
    }
    page = FetchChild(file, page, index);
  }
  if (RecordNode* next = TreeOf(page).FirstGreater(key)) return next;
  if (!fallback) return nullptr;
  // Every key of that subtree is greater: its first record is the answer.
  page = file.cache().FetchPage(*fallback);
  if (page->level != fallback_level) RaiseFail(fail::kChildLevelBad);
  while (true) {
    RecordNode* first = TreeOf(page).First();
    if (first == nullptr) RaiseFail(fail::kNoIndexEntry);
    if (page->level == 0) return first;
    page = FetchChild(file, page, first);
  }
}

}  // namespace

RecordNode* FindNext(PtfFile& file, const RecordNode& record) {
  RecordNode* next = NextInTree(file, record);
  // In a damaged tree (keys out of order within a page or across pages) the
  // search can come back to a key at or before the one it started from; a
  // walk from record to record would then never end.
  if (next != nullptr && CompareKeys(next->key(), record.key()) <= 0) {
    RaiseFail(fail::kKeyOrderBad);
  }
  return next;
}

RecordNode* FindPrevious(PtfFile& file, const RecordNode& probe) {
  const Key key = KeyOf(probe.key());
  PtfPage* page = FetchRoot(file);
  while (page->level > 0) {
    const RecordNode* index = TreeOf(page).LastLess(key);
    if (index == nullptr) return nullptr;
    page = FetchChild(file, page, index);
  }
  RecordNode* previous = TreeOf(page).LastLess(key);
  if (previous == nullptr || previous->key_length == 0) return nullptr;
  return previous;
}

RecordNode* InsertRecord(PtfFile& file, RecordPtr record) {
  if (file.read_mode()) RaiseFail(fail::kInsertReadMode);
  file.MarkChanged();
  RecordNode* node = record.get();
  InsertAtLevel(file, std::move(record), 0);
  return node;
}

void DeleteRecord(PtfFile& file, RecordNode* record) {
  DeleteKey(file, record->key());
}

void DeleteKey(PtfFile& file, std::span<const uint8_t> key) {
  if (file.read_mode()) RaiseFail(fail::kDeleteReadMode);
  if (key.empty()) RaiseFail(fail::kDeleteEmptyKey);
  const Key copy = KeyOf(key);
  file.MarkChanged();
  RemoveAtLevel(file, copy, 0);
}

void InsertAtLevel(PtfFile& file, RecordPtr record, uint8_t level) {
  PtfPage* page = Descend(file, record->key(), level);
  PageTree& tree = TreeOf(page);
  if (!IsStorable(*record)) {
    // A present key is reported as such, as the insertion would.
    if (tree.FindKey(record->key()) != nullptr) {
      RaiseFail(fail::kDuplicateKey);
    }
    RaiseFail(fail::kSplitTooFew);
  }
  const uint16_t total = record->total_length();
  tree.Insert(std::move(record));
  file.cache().MarkDirty(page);
  page->size_estimate += EstimateShare(total, page->level);
  SplitPage(file, page);
}

void InsertIndexFor(PtfFile& file, PtfPage* page) {
  const RecordNode* first = TreeOf(page).First();
  if (first == nullptr) RaiseFail(fail::kIndexForEmptyPage);
  RecordPtr index = CopyKey(*first);
  index->child_page = page->number;
  InsertAtLevel(file, std::move(index), page->level + 1);
}

PtfPage* GrowRoot(PtfFile& file, PtfPage* root) {
  // The root keeps its number: a new page takes its whole tree and the
  // root becomes an index page one level higher above it.
  if (root->level == std::numeric_limits<uint8_t>::max()) {
    RaiseFail(fail::kTreeTooDeep);
  }
  DetachCursors(*root);
  PtfPageCache& cache = file.cache();
  PtfPage* whole = cache.CreatePage(file.NextTemporaryPage());
  whole->level = root->level;
  whole->records = std::move(root->records);
  whole->size_estimate = root->size_estimate;
  cache.MarkDirty(whole);
  root->records = TreeFactoryOf(file).Empty();
  root->level += 1;
  root->size_estimate = EstimateSize(*root->records, root->level);
  cache.MarkDirty(root);
  InsertIndexFor(file, whole);
  return whole;
}

bool SplitPage(PtfFile& file, PtfPage* page) {
  const uint32_t estimate = page->size_estimate;
  const size_t count = page->records->Count();
  if (estimate <= kMaxPageEstimate &&
      (estimate <= kSmallPageEstimate || count <= kMaxRecordsInLargePage)) {
    return false;
  }
  if (count <= 1) RaiseFail(fail::kSplitTooFew);
  DetachCursors(*page);
  PageTreeFactory& factory = TreeFactoryOf(file);
  PtfPageCache& cache = file.cache();
  if (IsRoot(file, page)) page = GrowRoot(file, page);
  PtfPage* right = cache.CreatePage(file.NextTemporaryPage());
  right->level = page->level;
  right->records = factory.Empty();
  cache.MarkDirty(right);
  cache.MarkDirty(page);
  PageTree& left_tree = TreeOf(page);
  PageTree& right_tree = TreeOf(right);
  RecordPtr middle = left_tree.SplitAtRoot(&right_tree);
  if (left_tree.Count() < right_tree.Count()) {
    left_tree.Insert(std::move(middle));
  } else {
    right_tree.Insert(std::move(middle));
  }
  page->size_estimate = EstimateSize(left_tree, page->level);
  right->size_estimate = EstimateSize(right_tree, right->level);
  InsertIndexFor(file, right);
  SplitPage(file, page);
  SplitPage(file, right);
  return true;
}

void MovePage(PtfFile& file, int32_t from, int32_t to) {
  if (from == to) return;
  TreeFactoryOf(file);
  PtfPageCache& cache = file.cache();
  PtfPage* page = cache.FetchPage(from);
  cache.MarkDirty(page);
  cache.Renumber(page, to);
  if (file.header.root_page == from) {
    file.header.root_page = to;
    return;
  }
  if (page->records->Count() == 0) RaiseFail(fail::kMoveEmptyPage);
  // Packed records (pages built in bulk) stay packed: a commit places
  // every new page, and unpacking them all would cost more than the rest.
  const Key key =
      page->records->form() == RecordSetForm::kPacked
          ? KeyOf(
                static_cast<const PackedRecordSet&>(*page->records).FirstKey())
          : KeyOf(TreeOf(page).First()->key());
  const uint8_t level = page->level;
  // The moved page is dirty and so stays in the cache while the walk
  // fetches others.
  PtfPage* parent = cache.FetchPage(file.header.root_page);
  while (true) {
    if (parent->level <= level) RaiseFail(fail::kMoveParentNotFound);
    RecordNode* index = TreeOf(parent).LastNotGreater(key);
    if (index == nullptr) RaiseFail(fail::kMoveParentNotFound);
    if (index->child_page == from) {
      index->child_page = to;
      cache.MarkDirty(parent);
      return;
    }
    parent = FetchChild(file, parent, index);
  }
}

void TreePageMover::MovePage(int32_t from, int32_t to) {
  ptf::MovePage(file_, from, to);
}

}  // namespace ptf
