/*
 * Unit tests for PageTree, run on trees made by a factory. They check the exact shapes that Build
 * and the count rotations give, that failing calls leave the tree unchanged, which node replaces a
 * removed one, the search results around each key, SplitAtRoot, and a random run checked against
 * std::set with a bound on the height. The Keys helper also checks every node's parent link and
 * count.
 */
#include "ptf/tree/page_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using testing::FailCodeOf;

// The span points into the string's own characters, so the string must outlive every use of it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string KeyText(const RecordNode* node) {
  if (node == nullptr) return "<none>";
  return std::string(node->key().begin(), node->key().end());
}

RecordPtr Rec(const std::string& key) { return MakeRecord(Bytes(key)); }

// The keys in order, after checking counts and parent links of every node.
std::vector<std::string> Keys(const PageTree& tree) {
  // Works out each subtree's size from the bottom up, expecting each node's parent link to point
  // to the caller's node (null at the root) and its stored count to equal that size.
  std::function<uint32_t(const RecordNode*, const RecordNode*)> check =
      [&](const RecordNode* n, const RecordNode* parent) -> uint32_t {
    if (n == tree.nil()) return 0;
    EXPECT_EQ(n->parent, parent) << KeyText(n);
    const uint32_t count = check(n->left, n) + check(n->right, n) + 1;
    EXPECT_EQ(n->count, count) << KeyText(n);
    return count;
  };
  // An empty tree has a null root(), so the check starts at nil and yields 0.
  check(tree.root() ? tree.root() : tree.nil(), nullptr);
  std::vector<std::string> keys;
  tree.ForEach([&](const RecordView& r) {
    keys.emplace_back(r.key().begin(), r.key().end());
  });
  EXPECT_EQ(keys.size(), tree.Count());
  return keys;
}

// The numbers are zero-padded, so that byte order matches numeric order: "k0009" sorts before
// "k0010".
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%04d", i);
  return buf;
}

class PageTreeTest : public ::testing::Test {
 protected:
  // Declared before tree_, so the factory and its nil node are built before the tree and outlive
  // it.
  PageTreeFactory factory_;
  std::unique_ptr<PageTree> tree_ = factory_.Empty();
};

TEST_F(PageTreeTest, BuildPutsTheMiddleRecordAtEachRoot) {
  std::vector<PtfRecord> sorted;
  for (int i = 0; i < 6; ++i) {
    const std::string k = Key(i);
    // A key length of 5 covers the whole key, and child_page is set to the record's position, so
    // the test can tell which record ended up at root->right.
    sorted.push_back(PtfRecord{{k.begin(), k.end()}, 5, i});
  }
  tree_->Build(sorted);
  // Of 6 records, position 3 is the root; of the 3 before it, position 1;
  // of the 2 after it, the second.
  const RecordNode* root = tree_->root();
  EXPECT_EQ(KeyText(root), Key(3));
  EXPECT_EQ(KeyText(root->left), Key(1));
  EXPECT_EQ(KeyText(root->right), Key(5));
  EXPECT_EQ(KeyText(root->right->left), Key(4));
  EXPECT_EQ(root->right->child_page, 5);
  EXPECT_EQ(Keys(*tree_), (std::vector<std::string>{Key(0), Key(1), Key(2),
                                                    Key(3), Key(4), Key(5)}));
}

TEST_F(PageTreeTest, InsertionRotatesBySubtreeCounts) {
  // b then d: d hangs right of b with an empty left side, so b rotates
  // left; c then lands between and the counts rotate it up.
  tree_->Insert(Rec("b"));
  tree_->Insert(Rec("d"));
  EXPECT_EQ(KeyText(tree_->root()), "d");
  tree_->Insert(Rec("c"));
  EXPECT_EQ(KeyText(tree_->root()), "c");
  EXPECT_EQ(KeyText(tree_->root()->left), "b");
  EXPECT_EQ(KeyText(tree_->root()->right), "d");
  EXPECT_EQ(Keys(*tree_), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(PageTreeTest, DuplicateKeyFailsAndLeavesTheTree) {
  for (const char* k : {"a", "b", "c"}) tree_->Insert(Rec(k));
  EXPECT_EQ(FailCodeOf([&] { tree_->Insert(Rec("b")); }), fail::kDuplicateKey);
  EXPECT_EQ(Keys(*tree_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PageTreeTest, RemovalErrors) {
  for (const char* k : {"a", "b", "c"}) tree_->Insert(Rec(k));
  EXPECT_EQ(FailCodeOf([&] { tree_->RemoveKey(Bytes("bb")); }),
            fail::kNodeNotInTree);
  // A node whose parent does not hold it.
  RecordNode* a = tree_->FindKey(Bytes("a"));
  RecordNode* c = tree_->FindKey(Bytes("c"));
  RecordNode* real_parent = a->parent;
  a->parent = c;
  EXPECT_EQ(FailCodeOf([&] { tree_->Remove(a); }), fail::kCursorDeleteParent);
  a->parent = real_parent;
  EXPECT_EQ(Keys(*tree_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(PageTreeTest, RemovalTakesFromTheLargerSubtree) {
  std::vector<PtfRecord> sorted;
  for (int i = 0; i < 7; ++i) {
    const std::string k = Key(i);
    sorted.push_back(PtfRecord{{k.begin(), k.end()}, 5, 0});
  }
  tree_->Build(sorted);  // root 3, left {0,1,2}, right {4,5,6}
  tree_->RemoveKey(Bytes(Key(3)));
  // Equal sides: the successor 4 takes the root's place.
  EXPECT_EQ(KeyText(tree_->root()), Key(4));
  tree_->RemoveKey(Bytes(Key(4)));
  // Now the left side is larger: the predecessor 2 moves up.
  EXPECT_EQ(KeyText(tree_->root()), Key(2));
  EXPECT_EQ(Keys(*tree_),
            (std::vector<std::string>{Key(0), Key(1), Key(2), Key(5), Key(6)}));
}

TEST_F(PageTreeTest, SearchesInOnePage) {
  for (const char* k : {"b", "d", "f"}) tree_->Insert(Rec(k));
  struct Case {
    const char* probe;
    const char* last_not_greater;
    const char* first_greater;
    const char* last_less;
  };
  // The "" probe comes before every key, and "bb" falls between b and d, so both sit where the
  // answers change.
  const Case cases[] = {
      {"a", "<none>", "b", "<none>"}, {"b", "b", "d", "<none>"},
      {"c", "b", "d", "b"},           {"d", "d", "f", "b"},
      {"f", "f", "<none>", "d"},      {"g", "f", "<none>", "f"},
      {"", "<none>", "b", "<none>"},  {"bb", "b", "d", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    EXPECT_EQ(KeyText(tree_->LastNotGreater(Bytes(c.probe))),
              c.last_not_greater);
    EXPECT_EQ(KeyText(tree_->FirstGreater(Bytes(c.probe))), c.first_greater);
    EXPECT_EQ(KeyText(tree_->LastLess(Bytes(c.probe))), c.last_less);
  }
  // Successor and predecessor walk the whole page both ways.
  std::string forward, backward;
  for (RecordNode* n = tree_->First(); n; n = PageTree::Successor(n)) {
    forward += KeyText(n);
  }
  for (RecordNode* n = tree_->Last(); n; n = PageTree::Predecessor(n)) {
    backward += KeyText(n);
  }
  EXPECT_EQ(forward, "bdf");
  EXPECT_EQ(backward, "fdb");
}

TEST_F(PageTreeTest, SplitAtRootKeepsLeftAndHandsOverRight) {
  for (int i = 0; i < 9; ++i) tree_->Insert(Rec(Key(i)));
  const std::string middle = KeyText(tree_->root());
  auto right = factory_.Empty();
  RecordPtr split = tree_->SplitAtRoot(right.get());
  EXPECT_EQ(KeyText(split.get()), middle);
  EXPECT_EQ(split->count, 0u);
  std::vector<std::string> all = Keys(*tree_);
  all.push_back(middle);
  for (const std::string& k : Keys(*right)) all.push_back(k);
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) expected.push_back(Key(i));
  EXPECT_EQ(all, expected);
  for (const std::string& k : Keys(*tree_)) EXPECT_LT(k, middle);
}

// Random insertions and removals against a std::set; the shape stays a
// valid search tree with correct counts, and its height logarithmic.
TEST_F(PageTreeTest, RandomChangesKeepOrderCountsAndBalance) {
  // A fixed seed makes every run repeat the same sequence of changes.
  std::mt19937 rng(7);
  std::set<std::string> model;
  double worst = 0;
  for (int step = 0; step < 20000; ++step) {
    // Drawing from only 800 keys makes repeated inserts and removals of absent keys common, which
    // exercises both failure paths.
    const std::string k = Key(static_cast<int>(rng() % 800));
    // The tree always grows below 50 keys; above that, the 55 % bias lets the set drift slowly
    // upward.
    const bool grow = model.size() < 50 || rng() % 100 < 55;
    if (grow) {
      const int code = FailCodeOf([&] { tree_->Insert(Rec(k)); });
      EXPECT_EQ(code, model.insert(k).second ? 0 : fail::kDuplicateKey);
    } else if (model.erase(k) == 1) {
      RecordPtr removed = tree_->RemoveKey(Bytes(k));
      EXPECT_EQ(KeyText(removed.get()), k);
    } else {
      EXPECT_EQ(FailCodeOf([&] { tree_->RemoveKey(Bytes(k)); }),
                fail::kNodeNotInTree);
    }
    // The full check costs time linear in the size, so it runs only every 997 steps and on the
    // last step.
    if (step % 997 == 0 || step == 19999) {
      EXPECT_EQ(Keys(*tree_),
                std::vector<std::string>(model.begin(), model.end()));
    }
    if (!model.empty()) {
      // A bound of 2 means that with 400 keys (log2 401 ≈ 8.65) the height must stay below about
      // 17.
      worst = std::max(worst, tree_->Height() / std::log2(model.size() + 1.0));
    }
  }
  EXPECT_LT(worst, 2.0);
}

}  // namespace
}  // namespace ptf
