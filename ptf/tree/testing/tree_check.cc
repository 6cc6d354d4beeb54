/*
 * Checks a record tree's invariants by a depth-first walk from the root page, and writes dirty
 * pages to disk without a commit log for tests. Checker::Run visits pages through the cache,
 * passing each child its expected level, key range and leftmost flag from the parent's index
 * records. The set of seen page numbers catches pages reached twice and, after the walk, feeds a
 * comparison of region units against the units of reached pages. The first failure is kept, and
 * later visits stop. WriteDirtyPages encodes and places dirty pages, compacts regions, then writes
 * the images and the header.
 */
#include "ptf/tree/testing/tree_check.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>

#include "ptf/store/header.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/space.h"
#include "ptf/store/testing/header_only_access.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"

namespace ptf::testing {

namespace {

using Bytes = std::vector<uint8_t>;

// Writes at most the first 16 bytes in hex, each followed by a space, then the decimal length for
// longer keys; a 20-byte key ends with "... (20)".
std::string Hex(std::span<const uint8_t> key) {
  std::ostringstream out;
  out << std::hex;
  for (size_t i = 0; i < key.size() && i < 16; ++i) {
    out << static_cast<int>(key[i]) << ' ';
  }
  if (key.size() > 16) out << "... (" << std::dec << key.size() << ")";
  return out.str();
}

class Checker {
 public:
  explicit Checker(PtfFile& file) : file_(file) {}

  TreeReport Run() {
    // The root gets no expected level, an empty lower bound, no upper bound, and is on the
    // leftmost path.
    const int32_t root = FetchRoot(file_)->number;
    Visit(root, std::nullopt, Bytes{}, std::nullopt, /*leftmost=*/true);
    report_.pages = static_cast<int>(seen_.size());
    // After a failure the walk stops early and seen_ is incomplete, so the space sums would not be
    // comparable.
    if (report_.error.empty()) CheckSpace();
    return std::move(report_);
  }

 private:
  // Every slot of the regions belongs to a page of the tree: freed pages
  // had their slots filled, placed pages are in the tree.
  void CheckSpace() {
    int64_t region_units = 0;
    // Size classes are counted from 1 up to kMaxSizeClass; each page adds units equal to its
    // ClassOf value.
    for (int k = 1; k <= kMaxSizeClass; ++k) {
      region_units += file_.header.region_end[k] - file_.header.region_start[k];
    }
    int64_t page_units = 0;
    for (int32_t number : seen_) page_units += ClassOf(file_.header, number);
    if (region_units != page_units) {
      Fail("regions hold " + std::to_string(region_units) +
               " units, the tree's pages " + std::to_string(page_units),
           file_.header.root_page);
    }
  }

  // Only the first failure is kept; later calls change nothing, so the report names the earliest
  // broken rule found.
  void Fail(const std::string& what, int32_t page) {
    if (report_.error.empty()) {
      report_.error = what + " (page " + std::to_string(page) + ")";
    }
  }

  // Checks the structure of one page tree; returns false when broken.
  bool CheckTreeShape(const PageTree& tree, int32_t number) {
    bool ok = true;
    // Returns the subtree's node count, bottom up, so each node's count can be compared with its
    // children's sums plus one.
    std::function<uint32_t(const RecordNode*, const RecordNode*)> walk =
        [&](const RecordNode* node, const RecordNode* parent) -> uint32_t {
      if (node == tree.nil()) return 0;
      if (node->parent != parent) {
        Fail("page tree parent link wrong", number);
        ok = false;
      }
      const uint32_t l = walk(node->left, node);
      const uint32_t r = walk(node->right, node);
      if (node->count != l + r + 1) {
        Fail("page tree count wrong", number);
        ok = false;
      }
      return l + r + 1;
    };
    // An empty tree walks nil, which returns 0 at once.
    walk(tree.root() ? tree.root() : tree.nil(), nullptr);
    const RecordNode* nil = tree.nil();
    if (nil->count != 0 || nil->left != nil || nil->right != nil) {
      Fail("nil node changed", number);
      ok = false;
    }
    const size_t n = tree.Count();
    if (n > 0) {
      const int height = tree.Height();
      // For example, 7 records at height 3 give 3 / log2(8) = 1.0; the bound below then allows
      // heights up to 8.
      report_.worst_balance =
          std::max(report_.worst_balance, height / std::log2(n + 1.0));
      // Insertions rotate by subtree counts and removals take from the
      // larger side, which keeps page trees within this height.
      if (height > 2 * std::log2(n + 1.0) + 2) {
        Fail("page tree of " + std::to_string(n) + " records has height " +
                 std::to_string(height),
             number);
        ok = false;
      }
    }
    return ok;
  }

  void Visit(int32_t number, std::optional<uint8_t> level, const Bytes& lower,
             const std::optional<Bytes>& upper, bool leftmost) {
    // Once anything has failed, no further pages are fetched.
    if (!report_.error.empty()) return;
    // Returning here keeps a cycle in the child links from recursing forever.
    if (!seen_.insert(number).second) {
      Fail("page reached twice", number);
      return;
    }
    PtfPage* page = file_.cache().FetchPage(number);
    PageTree& tree = TreeOf(page);
    const bool is_root = !level.has_value();
    if (is_root) report_.levels = page->level + 1;
    if (level && page->level != *level) Fail("level wrong", number);
    // A page tree with broken links or counts cannot be walked reliably, so its records and
    // children are skipped.
    if (!CheckTreeShape(tree, number)) return;
    std::vector<PtfRecord> records;
    tree.ForEach([&](const RecordView& r) {
      records.push_back(PtfRecord{Bytes(r.bytes.begin(), r.bytes.end()),
                                  r.key_length, r.child_page});
    });
    if (records.size() != tree.Count()) Fail("count differs from walk", number);
    if (records.empty()) {
      if (!is_root) Fail("empty page", number);
      return;
    }
    // A non-root page's lower bound is its parent's index key, which must equal the page's first
    // key exactly.
    if (!is_root && CompareKeys(records.front().view().key(), lower) != 0) {
      Fail("index key differs from first key " +
               Hex(records.front().view().key()),
           number);
    }
    for (size_t i = 0; i < records.size(); ++i) {
      const auto key = records[i].view().key();
      if (i > 0 && CompareKeys(records[i - 1].view().key(), key) >= 0) {
        Fail("keys out of order", number);
      }
      // Each key must lie in [lower, upper); upper is absent along the rightmost path.
      if (CompareKeys(key, lower) < 0 ||
          (upper && CompareKeys(key, *upper) >= 0)) {
        Fail("key outside its parent's range " + Hex(key), number);
      }
      if (page->level > 0 && records[i].view().data().size() != 0) {
        Fail("index record with data", number);
      }
    }
    // Only the first leaf on the leftmost path must start with an empty key and no bytes at all.
    if (leftmost && page->level == 0 &&
        (records.front().key_length != 0 || !records.front().bytes.empty())) {
      Fail("leftmost leaf does not begin with the empty-key record", number);
    }
    const uint32_t estimate = EstimateSize(tree, page->level);
    if (page->size_estimate != estimate) {
      Fail("size estimate " + std::to_string(page->size_estimate) +
               " != " + std::to_string(estimate),
           number);
    }
    if (estimate > kMaxPageEstimate ||
        (estimate > kSmallPageEstimate &&
         records.size() > kMaxRecordsInLargePage)) {
      Fail("page breaks the split rule", number);
    }
    // The cursors located on this page form a list linked through next_in_page.
    for (PtfCursor* c = page->cursors; c != nullptr; c = c->next_in_page()) {
      if (c->page() != page || c->current() == nullptr ||
          tree.FindKey(c->current()->key()) != c->current()) {
        Fail("cursor not on a node of its page", number);
      }
    }
    // Child page numbers are cleared on both sides, so only level, records and size estimate are
    // compared.
    try {
      const std::vector<uint8_t> image =
          EncodePage(tree, page->level, page->size_estimate);
      DecodedPage decoded = DecodePage(image);
      for (auto& r : decoded.records) r.child_page = 0;
      std::vector<PtfRecord> plain = records;
      for (auto& r : plain) r.child_page = 0;
      if (decoded.level != page->level || decoded.records != plain ||
          decoded.size_estimate != page->size_estimate) {
        Fail("page image does not decode to its records", number);
      }
    } catch (const PtfFail& e) {
      Fail(std::string("page image fails: ") + e.what(), number);
    }
    // For a leaf this wraps around, but it is used only for index pages, whose level is at least
    // 1.
    const uint8_t child_level = page->level - 1;
    const bool is_leaf = page->level == 0;
    // `page` may leave the cache from here on.
    if (is_leaf) {
      report_.records.insert(report_.records.end(), records.begin(),
                             records.end());
      return;
    }
    for (size_t i = 0; i < records.size(); ++i) {
      // Child i covers keys from its index key up to the next index key; the last child inherits
      // the parent's upper bound. With index keys "" and "m", child 0 gets ["", "m") and child 1
      // gets ["m", upper).
      std::optional<Bytes> next_upper = upper;
      if (i + 1 < records.size()) next_upper = records[i + 1].bytes;
      Visit(records[i].child_page, child_level, records[i].bytes, next_upper,
            leftmost && i == 0);
    }
  }

  PtfFile& file_;
  TreeReport report_;
  // Page numbers reached so far; its size becomes the page count.
  std::set<int32_t> seen_;
};

}  // namespace

TreeReport CheckRecordTree(PtfFile& file) { return Checker(file).Run(); }

void WriteDirtyPages(PtfFile& file) {
  TreePageMover mover(&file);
  SpaceManager space(&file.header, &mover, &file.temporary_counter);
  PtfPageCache& cache = file.cache();
  // The unit count passed to PlacePage is the image size divided by kUnitSize.
  for (PtfPage* page : cache.DirtyPages()) {
    page->image = EncodePage(*page->records, page->level, page->size_estimate);
    space.PlacePage(page->number,
                    static_cast<int>(page->image.size() / kUnitSize));
  }
  space.CompactRegions();
  for (PtfPage* page : cache.DirtyPages()) {
    // Pages made dirty by moves kept their size: encode them now.
    if (page->image.empty()) {
      page->image =
          EncodePage(*page->records, page->level, page->size_estimate);
    }
    // Child numbers are filled in only after placement and compaction, once page numbers no longer
    // change.
    if (page->level > 0) FillChildPages(page->image, *page->records);
    SetImageHome(page->image, page->number);
    file.os_file.WriteAt(PagePosition(page->number), page->image.data(),
                         page->image.size());
    cache.DropPage(page);
  }
  // The log is left empty at the end of the data; the header is then stored at offset 0 and marked
  // committed.
  const int64_t data_end = DataEnd(file.header);
  file.header.log_start = file.header.log_end = static_cast<uint32_t>(data_end);
  std::vector<uint8_t> bytes(kHeaderSize);
  StoreHeader(file.header, bytes);
  file.os_file.WriteAt(0, bytes.data(), bytes.size());
  HeaderOnlyAccess::Committed(file);
}

}  // namespace ptf::testing
