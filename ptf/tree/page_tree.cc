/*
 * Implements the page trees: Build shapes a tree from sorted records by splitting at midpoints,
 * searches walk down from the root keeping the best candidate, Successor and Predecessor climb
 * parent links, and Insert and Remove change links and then recompute subtree counts. Every tree
 * of a file ends its empty links in the one nil node that the factory owns, and nil's count of 0
 * stands in for an empty subtree in every count sum. UnpackRecords turns a page's packed records
 * into such a tree.
 */
#include "ptf/tree/page_tree.h"

#include <algorithm>

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/ptf_file.h"
#include "ptf/tree/cursor.h"

namespace ptf {

PageTree::~PageTree() { FreeSubtree(root_); }

// Frees children before their parent; the nil test ends the recursion, since nil's own links point
// back to nil.
void PageTree::FreeSubtree(RecordNode* node) {
  if (IsNil(node)) return;
  FreeSubtree(node->left);
  FreeSubtree(node->right);
  delete node;
}

// The nodes already in the tree are freed first, and each record's bytes are moved out of `sorted`
// into its node.
void PageTree::Build(std::vector<PtfRecord> sorted) {
  FreeSubtree(root_);
  root_ = BuildRange(sorted, 0, sorted.size(), nullptr);
}

// For 6 records, [0,6) puts position 3 at the root, [0,3) gives 1 and [4,6) gives 5. Each count is
// set to end - begin with no Recount, because a range's length is its subtree's size.
RecordNode* PageTree::BuildRange(std::vector<PtfRecord>& sorted, size_t begin,
                                 size_t end, RecordNode* parent) {
  if (begin == end) return nil_;
  const size_t middle = begin + (end - begin) / 2;
  auto node = std::make_unique<RecordNode>();
  PtfRecord& record = sorted[middle];
  node->bytes = std::move(record.bytes);
  node->key_length = record.key_length;
  node->child_page = record.child_page;
  node->parent = parent;
  node->count = static_cast<uint32_t>(end - begin);
  // From here the node is owned only through its parent's link, or through root_ once Build stores
  // it.
  RecordNode* raw = node.release();
  raw->left = BuildRange(sorted, begin, middle, raw);
  raw->right = BuildRange(sorted, middle + 1, end, raw);
  return raw;
}

void PageTree::ForEach(
    const std::function<void(const RecordView&)>& visit) const {
  for (RecordNode* n = First(); n != nullptr; n = Successor(n)) {
    visit(n->view());
  }
}

RecordNode* PageTree::First() const {
  if (empty()) return nullptr;
  RecordNode* n = root_;
  while (!IsNil(n->left)) n = n->left;
  return n;
}

RecordNode* PageTree::Last() const {
  if (empty()) return nullptr;
  RecordNode* n = root_;
  while (!IsNil(n->right)) n = n->right;
  return n;
}

// A node not greater than `key` is the best candidate so far, and the walk goes right to look for
// a larger one. A greater node sends the walk left. For the keys b, d, f and the probe "c", b is
// kept, and the walk leaves through d's empty left link.
RecordNode* PageTree::LastNotGreater(std::span<const uint8_t> key) const {
  RecordNode* found = nullptr;
  for (RecordNode* n = root_; !IsNil(n);) {
    if (CompareKeys(n->key(), key) > 0) {
      n = n->left;
    } else {
      found = n;
      n = n->right;
    }
  }
  return found;
}

// The mirror of LastNotGreater: a greater node is kept and the walk goes left to look for a
// smaller one.
RecordNode* PageTree::FirstGreater(std::span<const uint8_t> key) const {
  RecordNode* found = nullptr;
  for (RecordNode* n = root_; !IsNil(n);) {
    if (CompareKeys(n->key(), key) > 0) {
      found = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return found;
}

RecordNode* PageTree::LastLess(std::span<const uint8_t> key) const {
  RecordNode* found = nullptr;
  for (RecordNode* n = root_; !IsNil(n);) {
    if (CompareKeys(n->key(), key) < 0) {
      found = n;
      n = n->right;
    } else {
      n = n->left;
    }
  }
  return found;
}

RecordNode* PageTree::FindKey(std::span<const uint8_t> key) const {
  for (RecordNode* n = root_; !IsNil(n);) {
    const int c = CompareKeys(key, n->key());
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

// Nil is recognised by its count of 0, so these need no tree.
RecordNode* PageTree::Successor(const RecordNode* node) {
  // With a right subtree, the answer is its leftmost node. Otherwise the walk climbs while it
  // comes from a right child; the first parent reached from the left follows the node, and
  // reaching the root's null parent means the node was last.
  if (node->right->count != 0) {
    RecordNode* n = node->right;
    while (n->left->count != 0) n = n->left;
    return n;
  }
  const RecordNode* child = node;
  RecordNode* p = node->parent;
  while (p != nullptr && p->right == child) {
    child = p;
    p = p->parent;
  }
  return p;
}

RecordNode* PageTree::Predecessor(const RecordNode* node) {
  if (node->left->count != 0) {
    RecordNode* n = node->left;
    while (n->right->count != 0) n = n->right;
    return n;
  }
  const RecordNode* child = node;
  RecordNode* p = node->parent;
  while (p != nullptr && p->left == child) {
    child = p;
    p = p->parent;
  }
  return p;
}

// This is correct only when both children's counts are already up to date, which is why callers
// recount from the bottom up.
void PageTree::Recount(RecordNode* node) const {
  node->count = node->left->count + node->right->count + 1;
}

// The node is taken before the insertion, and release comes only after InsertAt returns, so while
// the insertion can fail the RecordPtr still owns the node.
RecordNode* PageTree::Insert(RecordPtr record) {
  RecordNode* node = record.get();
  // Fails before any link changes when the key is present.
  InsertAt(&root_, nullptr, node);
  record.release();
  return node;
}

// Keys are compared on the way down, before any link changes, so a duplicate fails with the tree
// untouched. The new node becomes a leaf of count 1, and on the way back each ancestor is
// recounted and then rebalanced at its own slot.
void PageTree::InsertAt(RecordNode** slot, RecordNode* parent,
                        RecordNode* node) {
  RecordNode* q = *slot;
  if (IsNil(q)) {
    node->left = node->right = nil_;
    node->parent = parent;
    node->count = 1;
    *slot = node;
    return;
  }
  const int c = CompareKeys(node->key(), q->key());
  if (c == 0) RaiseFail(fail::kDuplicateKey);
  InsertAt(c < 0 ? &q->left : &q->right, q, node);
  Recount(q);
  Rebalance(slot);
}

// Inserting b, d, then c: at b (l=0, r=1) it rotates left and d becomes the root. Then c lands
// right of b, which rotates it up, and d (l=2, r=0) rotates right, leaving c at the root. Only
// single rotations are made.
void PageTree::Rebalance(RecordNode** slot) {
  RecordNode* q = *slot;
  const uint32_t l = q->left->count;
  const uint32_t r = q->right->count;
  if (r > l && q->right->right->count >= l) {
    RotateLeft(slot);
  } else if (l > r && q->left->left->count >= r) {
    RotateRight(slot);
  }
}

// The inner subtree r->left moves across to q. The nil node is never given a parent, because every
// tree of the file shares it. q is recounted before r, since r's new count includes q's.
void PageTree::RotateLeft(RecordNode** slot) {
  RecordNode* q = *slot;
  RecordNode* r = q->right;
  q->right = r->left;
  if (!IsNil(r->left)) r->left->parent = q;
  r->left = q;
  r->parent = q->parent;
  q->parent = r;
  *slot = r;
  Recount(q);
  Recount(r);
}

void PageTree::RotateRight(RecordNode** slot) {
  RecordNode* q = *slot;
  RecordNode* l = q->left;
  q->left = l->right;
  if (!IsNil(l->right)) l->right->parent = q;
  l->right = q;
  l->parent = q->parent;
  q->parent = l;
  *slot = l;
  Recount(q);
  Recount(l);
}

// Hands back the address of the link, so the caller can replace the node in place. A parent that
// does not point back at the node raises kCursorDeleteParent.
RecordNode** PageTree::SlotOf(RecordNode* node) {
  RecordNode* p = node->parent;
  if (p == nullptr) {
    if (root_ != node) RaiseFail(fail::kCursorDeleteParent);
    return &root_;
  }
  if (p->left == node) return &p->left;
  if (p->right == node) return &p->right;
  RaiseFail(fail::kCursorDeleteParent);
}

// The replacement comes from the larger subtree; on a tie it comes from the right, as the
// successor. Removing the root 3 of a built 0..6 tree moves 4 up, with 4's old parent 5 as `fix`.
RecordPtr PageTree::Remove(RecordNode* x) {
  if (!x->in_tree()) RaiseFail(fail::kNodeNotInTree);
  RecordNode** slot = SlotOf(x);
  RecordNode* l = x->left;
  RecordNode* r = x->right;
  RecordNode* replacement;
  // The lowest node whose count changes; the counts are recomputed from
  // there up to the root.
  RecordNode* fix;
  if (l->count > r->count) {
    if (IsNil(r)) {
      replacement = l;
      fix = x->parent;
    } else {
      // x's predecessor, the rightmost node of the left subtree.
      RecordNode* y = l;
      while (!IsNil(y->right)) y = y->right;
      if (y == l) {
        fix = y;
      } else {
        RecordNode* yp = y->parent;
        yp->right = y->left;
        if (!IsNil(y->left)) y->left->parent = yp;
        y->left = l;
        l->parent = y;
        fix = yp;
      }
      y->right = r;
      r->parent = y;
      replacement = y;
    }
  } else {
    if (IsNil(l)) {
      replacement = r;
      fix = x->parent;
    } else {
      // x's successor, the leftmost node of the right subtree.
      RecordNode* y = r;
      while (!IsNil(y->left)) y = y->left;
      if (y == r) {
        fix = y;
      } else {
        RecordNode* yp = y->parent;
        yp->left = y->right;
        if (!IsNil(y->right)) y->right->parent = yp;
        y->right = r;
        r->parent = y;
        fix = yp;
      }
      y->left = l;
      l->parent = y;
      replacement = y;
    }
  }
  *slot = replacement;
  // This must come before the recount loop, because the walk up from `fix` passes through the
  // replacement's parent link.
  if (!IsNil(replacement)) replacement->parent = x->parent;
  for (RecordNode* n = fix; n != nullptr; n = n->parent) Recount(n);
  x->left = x->right = x->parent = nullptr;
  x->count = 0;
  return RecordPtr(x);
}

RecordPtr PageTree::RemoveKey(std::span<const uint8_t> key) {
  RecordNode* node = FindKey(key);
  if (node == nullptr) RaiseFail(fail::kNodeNotInTree);
  return Remove(node);
}

// Neither side is rebalanced; each keeps its shape, and its top node's parent is reset to null so
// that it becomes a root.
RecordPtr PageTree::SplitAtRoot(PageTree* right) {
  RecordNode* s = root_;
  root_ = s->left;
  if (!IsNil(root_)) root_->parent = nullptr;
  right->FreeSubtree(right->root_);
  right->root_ = s->right;
  if (!IsNil(right->root_)) right->root_->parent = nullptr;
  s->left = s->right = s->parent = nullptr;
  s->count = 0;
  return RecordPtr(s);
}

int PageTree::Height() const {
  std::function<int(const RecordNode*)> height = [&](const RecordNode* n) {
    return IsNil(n) ? 0 : 1 + std::max(height(n->left), height(n->right));
  };
  return height(root_);
}

// Nil's links point to itself, so reading a child of nil gives nil again with count 0, which
// Successor and Predecessor test for.
PageTreeFactory::PageTreeFactory() {
  nil_.left = nil_.right = &nil_;
  nil_.count = 0;
}

PageTreeFactory::~PageTreeFactory() = default;

std::unique_ptr<PageRecordSet> PageTreeFactory::FromSorted(
    std::vector<PtfRecord> records) {
  auto tree = Empty();
  tree->Build(std::move(records));
  return tree;
}

std::unique_ptr<PageRecordSet> PageTreeFactory::NewRoot() {
  auto tree = Empty();
  tree->Insert(MakeRecord(0, 0));
  return tree;
}

void PageTreeFactory::BeforeDrop(PtfPage& page) { DetachCursors(page); }

std::unique_ptr<PageTree> PageTreeFactory::Empty() {
  return std::make_unique<PageTree>(&nil_);
}

// The records are copied into owned vectors before page->records is replaced, since the views
// passed to the callback point into the packed set's storage. ForEach gives the records in
// ascending order, as FromSorted expects.
void UnpackRecords(PtfPage* page) {
  std::vector<PtfRecord> records;
  records.reserve(page->records->Count());
  page->records->ForEach([&](const RecordView& r) {
    records.push_back(
        PtfRecord{std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()),
                  r.key_length, r.child_page});
  });
  page->records = page->file->record_sets().FromSorted(std::move(records));
}

}  // namespace ptf
