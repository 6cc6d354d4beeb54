#include "ptf/store/page_records.h"

#include <algorithm>

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

bool KeyLess(const PtfRecord& a, std::span<const uint8_t> key) {
  return CompareKeys(a.view().key(), key) < 0;
}

}  // namespace

void SortedRecordSet::ForEach(
    const std::function<void(const RecordView&)>& visit) const {
  for (const PtfRecord& r : records_) visit(r.view());
}

void SortedRecordSet::Insert(PtfRecord record) {
  const auto key = record.view().key();
  auto it = std::lower_bound(records_.begin(), records_.end(), key, KeyLess);
  if (it != records_.end() && CompareKeys(it->view().key(), key) == 0) {
    RaiseFail(fail::kDuplicateKey);
  }
  records_.insert(it, std::move(record));
}

bool SortedRecordSet::Erase(std::span<const uint8_t> key) {
  auto it = std::lower_bound(records_.begin(), records_.end(), key, KeyLess);
  if (it == records_.end() || CompareKeys(it->view().key(), key) != 0) {
    return false;
  }
  records_.erase(it);
  return true;
}

std::unique_ptr<PageRecordSet> SortedRecordSetFactory::FromSorted(
    std::vector<PtfRecord> records) {
  return std::make_unique<SortedRecordSet>(std::move(records));
}

std::unique_ptr<PageRecordSet> SortedRecordSetFactory::NewRoot() {
  auto set = std::make_unique<SortedRecordSet>();
  set->Insert(PtfRecord{});
  return set;
}

}  // namespace ptf
