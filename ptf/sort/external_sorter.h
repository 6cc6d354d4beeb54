// ExternalSorter: sorts any number of fixed-length byte items into ascending
// unsigned byte order, for the index builds of the engine.
//
// Up to about one megabyte of items is kept in an in-memory heap; when that
// fills, the heap is written as a sorted run to a SpillStream, and at the end
// all runs are merged at once through a heap of RunReaders, so every item is
// written once and read once. Use:
//
//   ptf::ExternalSorter sorter(ptf::SortItemType(key_size + 4));
//   for (...) sorter.Add(item);
//   if (sorter.FinishInput() != ptf::kSortOk) ... the build fails ...
//   ptf::SortItem item;
//   ptf::SortNext r;
//   while ((r = sorter.Next(&item)) == ptf::SortNext::kItem) ... use item ...
//   if (r == ptf::SortNext::kFailed) ... the build fails ...
//
// The sorter's destructor releases everything and deletes the temporary
// file, at any point of the sort.
#ifndef PTF_SORT_EXTERNAL_SORTER_H_
#define PTF_SORT_EXTERNAL_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/file.h"
#include "ptf/sort/item_heap.h"
#include "ptf/sort/spill_stream.h"

namespace ptf {

// A run is spilled when an add finds more than this many item bytes held.
inline constexpr size_t kMaxHeldBytes = 999999;
// Size of a run reader's read buffer; reads of this many bytes or more go
// straight to the stream.
inline constexpr size_t kRunReaderBufferSize = 500;
// Each run starts with its byte count, 32-bit unsigned little-endian.
inline constexpr size_t kRunLengthSize = 4;

// Results of ExternalSorter::FinishInput.
enum : int {
  kSortOk = 0,
  kSortTooManyRuns = 1,  // more runs than the merge heap can hold
  kSortWriteFailed = 2,  // a write to the spill stream failed or fell short
  kSortReadFailed = 3,   // a run could not be read back in full
};

// One item: exactly SortItemType::Size() bytes, owned by whoever holds it.
using SortItem = std::vector<uint8_t>;

// What Next and RunReader::Advance deliver.
enum class SortNext {
  kItem,    // an item was delivered
  kEnd,     // every item has been delivered
  kFailed,  // the sort cannot go on (see ExternalSorter::Next)
};

class RunReader;

// The type of the items: their length L and the operations on them.
class SortItemType {
 public:
  // `length` is L, at least 1 and small enough that a run's byte count fits
  // its 32-bit field; std::invalid_argument otherwise.
  explicit SortItemType(size_t length);

  // Always L.
  size_t Size() const { return length_; }

  // Compares L unsigned bytes: -1, 0 or 1.
  int Compare(const uint8_t* a, const uint8_t* b) const;

  // Appends the L bytes of `item` to `stream`.
  void Write(const uint8_t* item, SpillStream* stream) const;

  // Makes `item` L bytes long and fills it from `reader`. False when the
  // reader cannot deliver all L bytes.
  bool Read(RunReader* reader, SortItem* item) const;

 private:
  size_t length_;
};

// Reads one run of a SpillStream, the bytes [start, end), through a read
// buffer of 500 bytes, and holds the run's current item.
class RunReader {
 public:
  // `stream` (not owned) must outlive the reader.
  RunReader(SpillStream* stream, uint64_t start, uint64_t end);

  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  // Reads the run's next item into current(): kEnd when the run is
  // exhausted (current() is then released), kFailed when its bytes cannot
  // be read in full.
  SortNext Advance(const SortItemType& type);

  // Reads exactly `n` bytes of the run into `dest`. False when the stream
  // fails or ends first; bytes not read are never handed out.
  bool Read(void* dest, size_t n);

  SortItem& current() { return current_; }
  const SortItem& current() const { return current_; }

 private:
  SpillStream* const stream_;
  uint64_t position_;  // the next byte of the run to hand out
  const uint64_t end_;
  std::unique_ptr<uint8_t[]> buffer_;  // allocated on first use
  size_t buffer_index_ = 0;            // next unread byte of the buffer
  size_t buffer_fill_ = 0;             // bytes the last fill delivered
  SortItem current_;
};

// See the top of this file. Not thread-safe; not copyable or movable.
class ExternalSorter {
 public:
  // An empty sorter for items of `type`. The temporary file, if one is
  // needed, is made through `fs` (not owned, must outlive the sorter).
  explicit ExternalSorter(SortItemType type, platform::FileSystem* fs =
                                                 platform::DefaultFileSystem());

  // Releases every item and reader, closes and deletes the temporary file.
  ~ExternalSorter();

  ExternalSorter(const ExternalSorter&) = delete;
  ExternalSorter& operator=(const ExternalSorter&) = delete;

  // Adds a copy of `item`, which must be Size() bytes long
  // (std::invalid_argument otherwise). Before FinishInput only
  // (std::logic_error otherwise). When more than 999999 item bytes are
  // held, they are first spilled as a sorted run.
  void Add(std::span<const uint8_t> item);

  // Ends the input; called once (std::logic_error otherwise). Answers
  // kSortOk, or kSortTooManyRuns, kSortWriteFailed or kSortReadFailed when
  // the runs cannot all be merged; Next then answers kFailed.
  int FinishInput();

  // Moves the next item in ascending order into `item`: kItem, or kEnd when
  // all have been delivered. kFailed when FinishInput did not answer
  // kSortOk, or when a run could not be read back (a failed or short read
  // of the temporary file); *item then holds nothing of use and every later
  // call answers kFailed too. After FinishInput only (std::logic_error
  // otherwise).
  SortNext Next(SortItem* item);

  // Runs written so far.
  uint64_t run_count() const { return runs_; }
  // Item bytes held in the input heap.
  size_t bytes_held() const { return bytes_held_; }
  // The spill stream; null until the first run is spilled.
  const SpillStream* spill_stream() const { return stream_.get(); }

 private:
  struct SlotCompare {
    const ExternalSorter* sorter;
    int operator()(uint32_t a, uint32_t b) const;
  };
  struct ReaderCompare {
    const SortItemType* type;
    int operator()(const std::unique_ptr<RunReader>& a,
                   const std::unique_ptr<RunReader>& b) const;
  };
  enum class Phase { kInput, kFromHeap, kMerge, kFailed };

  const uint8_t* Slot(uint32_t slot) const;
  void SpillRun();
  int OpenRuns();
  int Fail(int result);

  const SortItemType type_;
  platform::FileSystem* const fs_;
  Phase phase_ = Phase::kInput;

  // Input: the bytes of the held items, slot after slot, and a heap of
  // their slot numbers.
  std::vector<uint8_t> arena_;
  ItemHeap<uint32_t, SlotCompare> items_;
  size_t bytes_held_ = 0;

  std::unique_ptr<SpillStream> stream_;
  uint64_t runs_ = 0;
  std::vector<uint32_t> run_lengths_;  // as written, to check the read-back

  // Merge: one reader per run not yet exhausted.
  ItemHeap<std::unique_ptr<RunReader>, ReaderCompare> readers_;
};

}  // namespace ptf

#endif  // PTF_SORT_EXTERNAL_SORTER_H_
