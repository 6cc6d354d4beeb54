// ItemHeap: the min-heap of the external sorter, kept as an implicit tree in
// an array (the children of place a are 2a + 1 and 2a + 2).
#ifndef PTF_SORT_ITEM_HEAP_H_
#define PTF_SORT_ITEM_HEAP_H_

#include <cstddef>
#include <memory>
#include <utility>

namespace ptf {

// The most elements a heap ever holds; its array never grows beyond this.
inline constexpr size_t kMaxHeapItems = 1073741798;

// A min-heap of `T` values (default-constructible and movable), ordered by
// `Compare`, a callable taking two `const T&` and answering a negative
// number, 0 or a positive number. The array starts empty and grows only when
// a push finds it full: to 2 x capacity + 1 places, but never beyond the
// heap's limit. Not thread-safe.
template <typename T, typename Compare>
class ItemHeap {
 public:
  // `limit` (at least 1) caps the number of elements; tests pass a small
  // one, the sorter keeps kMaxHeapItems.
  explicit ItemHeap(Compare compare, size_t limit = kMaxHeapItems)
      : compare_(std::move(compare)), limit_(limit < 1 ? 1 : limit) {}

  ItemHeap(const ItemHeap&) = delete;
  ItemHeap& operator=(const ItemHeap&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return capacity_; }
  size_t limit() const { return limit_; }

  // Adds `value`. Returns false, leaving the heap unchanged, when it already
  // holds `limit()` elements. Allocation failure throws std::bad_alloc with
  // the heap unchanged.
  bool Push(T value) {
    if (count_ == capacity_) {
      if (capacity_ >= limit_) return false;
      Grow();
    }
    size_t i = count_;
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (compare_(value, array_[parent]) >= 0) break;
      array_[i] = std::move(array_[parent]);
      i = parent;
    }
    array_[i] = std::move(value);
    ++count_;
    return true;
  }

  // Removes and returns the smallest element (of equal ones, any). The heap
  // must not be empty.
  T Pop() {
    T top = std::move(array_[0]);
    --count_;
    if (count_ == 0) return top;
    T last = std::move(array_[count_]);
    size_t a = 0;
    for (;;) {
      size_t c = 2 * a + 1;
      if (c >= count_) break;
      if (c + 1 < count_ && compare_(array_[c + 1], array_[c]) < 0) ++c;
      if (compare_(last, array_[c]) <= 0) break;
      array_[a] = std::move(array_[c]);
      a = c;
    }
    array_[a] = std::move(last);
    return top;
  }

  // Drops every element and releases the array.
  void Clear() {
    array_.reset();
    capacity_ = 0;
    count_ = 0;
  }

 private:
  void Grow() {
    const size_t grown =
        capacity_ > (limit_ - 1) / 2 ? limit_ : 2 * capacity_ + 1;
    auto array = std::make_unique<T[]>(grown);
    for (size_t i = 0; i < count_; ++i) array[i] = std::move(array_[i]);
    array_ = std::move(array);
    capacity_ = grown;
  }

  Compare compare_;
  size_t limit_;
  std::unique_ptr<T[]> array_;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace ptf

#endif  // PTF_SORT_ITEM_HEAP_H_
