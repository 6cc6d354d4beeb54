/*
 * Tests ItemHeap's growth rule and its ordering. Capacity must follow 1, 3, 7, 15, 31 as each full
 * push grows it to twice plus one, it must stop exactly at a small limit, and pops must always
 * match the smallest element of a std::multiset model.
 */
#include "ptf/sort/item_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace ptf {
namespace {

struct IntCompare {
  int operator()(int a, int b) const { return a < b ? -1 : (a > b ? 1 : 0); }
};

TEST(ItemHeapTest, CapacityGrowsToTwicePlusOneOnlyWhenFull) {
  ItemHeap<int, IntCompare> heap(IntCompare{});
  EXPECT_EQ(heap.capacity(), 0u);
  std::vector<size_t> seen;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(heap.Push(100 - i));
    seen.push_back(heap.capacity());
  }
  const std::vector<size_t> expected = {1,  3,  3,  7,  7,  7,  7,  15,
                                        15, 15, 15, 15, 15, 15, 15, 31};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(heap.limit(), size_t{1073741798});
}

TEST(ItemHeapTest, GrowthStopsAtTheLimitAndAFullHeapRefusesAPush) {
  ItemHeap<int, IntCompare> heap(IntCompare{}, 10);
  std::vector<size_t> seen;
  for (int i = 0; i < 10; ++i) {
    // i * 7 % 10 visits 0 to 9 once each (0, 7, 4, 1, ...), so the pops must count up from 0.
    ASSERT_TRUE(heap.Push(i * 7 % 10));
    seen.push_back(heap.capacity());
  }
  // After 7, growth jumps straight to the limit of 10, because 7 exceeds (10 - 1) / 2.
  EXPECT_EQ(seen, (std::vector<size_t>{1, 3, 3, 7, 7, 7, 7, 10, 10, 10}));
  EXPECT_FALSE(heap.Push(-1));
  EXPECT_EQ(heap.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(heap.Pop(), i);
  EXPECT_TRUE(heap.empty());
}

TEST(ItemHeapTest, MixedPushesAndPopsAlwaysYieldTheSmallest) {
  // unique_ptr elements check that the heap only moves its values and never copies them.
  ItemHeap<std::unique_ptr<int>, decltype([](const std::unique_ptr<int>& a,
                                             const std::unique_ptr<int>& b) {
             return *a < *b ? -1 : (*a > *b ? 1 : 0);
           })>
      heap({});
  std::multiset<int> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    if (model.empty() || rng() % 3 != 0) {
      const int v = static_cast<int>(rng() % 500);  // many duplicates
      ASSERT_TRUE(heap.Push(std::make_unique<int>(v)));
      model.insert(v);
    } else {
      ASSERT_EQ(*heap.Pop(), *model.begin());
      model.erase(model.begin());
    }
    ASSERT_EQ(heap.size(), model.size());
  }
  while (!model.empty()) {
    ASSERT_EQ(*heap.Pop(), *model.begin());
    model.erase(model.begin());
  }
  EXPECT_TRUE(heap.empty());
}

}  // namespace
}  // namespace ptf
