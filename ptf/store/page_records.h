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
#include <functional>
#include <memory>
#include <vector>

#include "ptf/store/record.h"

namespace ptf {

class PtfPage;

// The records of one page, in key order.
class PageRecordSet {
 public:
  virtual ~PageRecordSet() = default;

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

class SortedRecordSetFactory : public RecordSetFactory {
 public:
  std::unique_ptr<PageRecordSet> FromSorted(
      std::vector<PtfRecord> records) override;
  std::unique_ptr<PageRecordSet> NewRoot() override;
};

}  // namespace ptf

#endif  // PTF_STORE_PAGE_RECORDS_H_
