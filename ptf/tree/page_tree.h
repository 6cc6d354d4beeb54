// The records of one page in memory: a binary search tree ordered by key
// and balanced by subtree counts (PageTree), and the factory that gives
// every page of a file such a tree (PageTreeFactory).
//
// Balance. After an insertion each node q on the way back up is looked at
// with L and R its subtrees: when R is larger than L and R's right subtree
// holds at least as many nodes as L, q rotates left (R takes q's place);
// the mirror case rotates right. A removal replaces the node by one taken
// from its larger subtree. Searches are therefore logarithmic in the
// page's record count.
//
// Every empty link points to the nil node of the file, a record with no
// bytes, count 0 and both links pointing to itself. It is never written.
#ifndef PTF_TREE_PAGE_TREE_H_
#define PTF_TREE_PAGE_TREE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ptf/store/page_cache.h"
#include "ptf/store/page_records.h"
#include "ptf/tree/record_node.h"

namespace ptf {

class PageTree : public PageRecordSet {
 public:
  // An empty tree ending in `nil`.
  explicit PageTree(RecordNode* nil) : nil_(nil), root_(nil) {}
  // Frees every node of the tree.
  ~PageTree() override;
  PageTree(const PageTree&) = delete;
  PageTree& operator=(const PageTree&) = delete;

  // Builds the tree of `sorted` (ascending keys, none equal): the record at
  // position n / 2 is the root, the records before it form the left
  // subtree and the rest the right subtree, each built the same way.
  void Build(std::vector<PtfRecord> sorted);

  size_t Count() const override { return root_->count; }
  bool empty() const { return root_ == nil_; }
  void ForEach(
      const std::function<void(const RecordView&)>& visit) const override;

  RecordNode* root() const { return empty() ? nullptr : root_; }
  RecordNode* nil() const { return nil_; }

  // The first / last record, or null when the tree is empty.
  RecordNode* First() const;
  RecordNode* Last() const;

  // The last record whose key is not greater than `key`, or null.
  RecordNode* LastNotGreater(std::span<const uint8_t> key) const;
  // The first record whose key is greater than `key`, or null.
  RecordNode* FirstGreater(std::span<const uint8_t> key) const;
  // The last record whose key is less than `key`, or null.
  RecordNode* LastLess(std::span<const uint8_t> key) const;
  // The record whose key equals `key`, or null.
  RecordNode* FindKey(std::span<const uint8_t> key) const;

  // The next / previous record of the same page tree as `node`, or null.
  static RecordNode* Successor(const RecordNode* node);
  static RecordNode* Predecessor(const RecordNode* node);

  // Takes `record` into the tree at its place and rebalances the path.
  // Fails with fail::kDuplicateKey (the tree unchanged, the record freed)
  // when a record with the same key is present. Returns the node.
  RecordNode* Insert(RecordPtr record);

  // Takes `node`, a node of this tree, out of it and hands it back
  // (unlinked, count 0). Fails with fail::kCursorDeleteParent, the tree
  // unchanged, when the node's parent does not hold it.
  RecordPtr Remove(RecordNode* node);

  // Remove of the node whose key equals `key`, found by a walk from the
  // root; fails with fail::kNodeNotInTree when the walk reaches nil.
  RecordPtr RemoveKey(std::span<const uint8_t> key);

  // Splits the tree at its root node: the left subtree stays, the right
  // subtree becomes the tree of `right` (which must be empty), and the
  // root node is handed back unlinked. The tree must not be empty.
  RecordPtr SplitAtRoot(PageTree* right);

  // Height (nodes on the longest path from the root; 0 when empty).
  int Height() const;

 private:
  bool IsNil(const RecordNode* node) const { return node == nil_; }
  RecordNode* BuildRange(std::vector<PtfRecord>& sorted, size_t begin,
                         size_t end, RecordNode* parent);
  void InsertAt(RecordNode** slot, RecordNode* parent, RecordNode* node);
  void Rebalance(RecordNode** slot);
  void RotateLeft(RecordNode** slot);
  void RotateRight(RecordNode** slot);
  // The link that holds `node`: its parent's left or right, or the root.
  RecordNode** SlotOf(RecordNode* node);
  void Recount(RecordNode* node) const;
  void FreeSubtree(RecordNode* node);

  RecordNode* const nil_;
  RecordNode* root_;
};

// Makes the page trees of one PtfFile and owns the nil node they share.
// Give one to the PtfFile constructor; the record tree operations need it.
class PageTreeFactory : public RecordSetFactory {
 public:
  PageTreeFactory();
  ~PageTreeFactory() override;

  std::unique_ptr<PageRecordSet> FromSorted(
      std::vector<PtfRecord> records) override;
  // A tree holding the empty-key record only.
  std::unique_ptr<PageRecordSet> NewRoot() override;
  // Detaches the cursors located in `page` (they keep copies of their
  // keys) before the page goes.
  void BeforeDrop(PtfPage& page) override;

  // An empty tree.
  std::unique_ptr<PageTree> Empty();

  RecordNode* nil() { return &nil_; }

 private:
  RecordNode nil_;
};

// Gives a page whose records are packed (built in bulk) the records in
// the form its file's factory makes.
void UnpackRecords(PtfPage* page);

// The page tree of a loaded page of a file whose factory is a
// PageTreeFactory; packed records are unpacked first.
inline PageTree& TreeOf(PtfPage* page) {
  if (page->records->form() == RecordSetForm::kPacked) UnpackRecords(page);
  return static_cast<PageTree&>(*page->records);
}

}  // namespace ptf

#endif  // PTF_TREE_PAGE_TREE_H_
