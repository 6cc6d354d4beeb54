// The records a page object holds in memory, behind a small interface so
// that the record tree can keep them in its own balanced per-page tree.
//
// The page store needs only three things of that container: the number of
// records, a walk in ascending key order (to encode the page), and a way to
// build one from decoded records. SortedRecordSet is a plain sorted vector
// that serves until the record tree supplies its own.
#ifndef PTF_STORE_PAGE_RECORDS_H_
#define PTF_STORE_PAGE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ptf/store/record.h"

namespace ptf {

class PtfPage;

// How a record set holds its records: in the form its file's factory
// makes (which the record tree searches and changes), or packed one after
// another in a single buffer (pages built in bulk from records that arrive
// in key order), which the record tree turns into its own form the first
// time it searches or changes the page.
enum class RecordSetForm { kFactoryMade, kPacked };

// The records of one page, in key order.
class PageRecordSet {
 public:
  virtual ~PageRecordSet() = default;

  virtual RecordSetForm form() const { return RecordSetForm::kFactoryMade; }

  // The number of records (the page's RecordCount).
  virtual size_t Count() const = 0;

  // Calls `visit` for each record in ascending key order. The views stay
  // valid only during the call.
  virtual void ForEach(
      const std::function<void(const RecordView&)>& visit) const = 0;
};

// Makes the record containers of one file's pages. One per PtfFile; it may
// keep state shared by all pages of the file (such as the empty node that
// ends every page tree).
class RecordSetFactory {
 public:
  virtual ~RecordSetFactory() = default;

  // A container holding `records`, which are in ascending key order with no
  // two keys equal (DecodePage guarantees both).
  virtual std::unique_ptr<PageRecordSet> FromSorted(
      std::vector<PtfRecord> records) = 0;

  // The container of the root page of a new file: the empty-key record
  // only.
  virtual std::unique_ptr<PageRecordSet> NewRoot() = 0;

  // Called by the page cache just before `page` is dropped, while its
  // records still exist; cursors positioned in the page detach here.
  virtual void BeforeDrop(PtfPage& page) { (void)page; }
};

// A sorted vector of records.
class SortedRecordSet : public PageRecordSet {
 public:
  SortedRecordSet() = default;
  explicit SortedRecordSet(std::vector<PtfRecord> sorted)
      : records_(std::move(sorted)) {}

  size_t Count() const override { return records_.size(); }
  void ForEach(
      const std::function<void(const RecordView&)>& visit) const override;

  // Inserts `record` at its place; fails with fail::kDuplicateKey when a
  // record with the same key is present.
  void Insert(PtfRecord record);

  // Removes the record with the key of `key`; false when there is none.
  bool Erase(std::span<const uint8_t> key);

  const std::vector<PtfRecord>& records() const { return records_; }

 private:
  std::vector<PtfRecord> records_;
};

// Records packed one after another into a stretch of a shared block, in
// the order they are appended, which must be ascending key order with no
// two keys equal: per record its key length and total length (16-bit each,
// native order) and its bytes. The pages of one bulk build share blocks of
// many pages, so a page costs neither an allocation per record nor one of
// its own.
class PackedRecordSet : public PageRecordSet {
 public:
  // Records packed into the `capacity` bytes at `at`, which lie inside
  // `block`; the set keeps the block alive.
  PackedRecordSet(std::shared_ptr<uint8_t[]> block, uint8_t* at,
                  size_t capacity)
      : block_(std::move(block)), at_(at), capacity_(capacity) {}

  // The bytes a record takes packed.
  static size_t PackedSize(const RecordView& record) {
    return kPackedLengths + record.bytes.size();
  }

  RecordSetForm form() const override { return RecordSetForm::kPacked; }
  size_t Count() const override { return count_; }
  void ForEach(
      const std::function<void(const RecordView&)>& visit) const override;

  // The bytes used and the bytes left.
  size_t used() const { return used_; }
  size_t room() const { return capacity_ - used_; }

  // Appends a copy of `record`, which must fit the room left; its key must
  // be greater than the last one's (the caller's guarantee).
  void Append(const RecordView& record);

  // The key of the first record; empty when there is none.
  std::span<const uint8_t> FirstKey() const;

 private:
  static constexpr size_t kPackedLengths = 2 * sizeof(uint16_t);

  std::shared_ptr<uint8_t[]> block_;
  uint8_t* const at_;
  const size_t capacity_;
  size_t used_ = 0;
  size_t count_ = 0;
};

class SortedRecordSetFactory : public RecordSetFactory {
 public:
  std::unique_ptr<PageRecordSet> FromSorted(
      std::vector<PtfRecord> records) override;
  std::unique_ptr<PageRecordSet> NewRoot() override;
};

}  // namespace ptf

#endif  // PTF_STORE_PAGE_RECORDS_H_
