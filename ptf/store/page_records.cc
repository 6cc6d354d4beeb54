/*
 * Implements the record containers that pages hold. SortedRecordSet keeps a vector in key order,
 * placing and finding keys by binary search with KeyLess, and refuses duplicate keys on insert.
 * PackedRecordSet walks and appends records laid out as two native 16-bit lengths, key then total,
 * followed by the bytes, counting bytes used and records as it goes. SortedRecordSetFactory wraps
 * decoded records, or a lone empty-key record, in a SortedRecordSet.
 */
#include "ptf/store/page_records.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

// Orders a record before a bare key, the comparator shape lower_bound needs to search records by
// key.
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
  // lower_bound lands on the first key not less than key, so an equal key, if present, is exactly
  // there.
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

void PackedRecordSet::ForEach(
    const std::function<void(const RecordView&)>& visit) const {
  const uint8_t* p = at_;
  const uint8_t* const end = at_ + used_;
  while (p < end) {
    uint16_t lengths[2];
    // memcpy reads the lengths because the packed bytes carry no alignment for uint16_t.
    std::memcpy(lengths, p, kPackedLengths);
    p += kPackedLengths;
    visit(RecordView{std::span<const uint8_t>(p, lengths[1]), lengths[0], 0});
    p += lengths[1];
  }
}

void PackedRecordSet::Append(const RecordView& record) {
  assert(PackedSize(record) <= room());
  const uint16_t lengths[2] = {record.key_length, record.total_length()};
  uint8_t* p = at_ + used_;
  std::memcpy(p, lengths, kPackedLengths);
  // Skipped for an empty record, whose bytes.data() may be null; memcpy does not allow a null
  // pointer even for zero bytes.
  if (!record.bytes.empty()) {
    std::memcpy(p + kPackedLengths, record.bytes.data(), record.bytes.size());
  }
  // Both length words and the bytes count toward used_, matching the step ForEach takes past each
  // record.
  used_ += PackedSize(record);
  ++count_;
}

std::span<const uint8_t> PackedRecordSet::FirstKey() const {
  if (count_ == 0) return {};
  uint16_t key_length = 0;
  // The key length is the first of the two length words, and the key starts right after both.
  std::memcpy(&key_length, at_, sizeof key_length);
  return std::span<const uint8_t>(at_ + kPackedLengths, key_length);
}

std::unique_ptr<PageRecordSet> SortedRecordSetFactory::FromSorted(
    std::vector<PtfRecord> records) {
  return std::make_unique<SortedRecordSet>(std::move(records));
}

std::unique_ptr<PageRecordSet> SortedRecordSetFactory::NewRoot() {
  auto set = std::make_unique<SortedRecordSet>();
  // A default record is the empty-key record the root starts with.
  set->Insert(PtfRecord{});
  return set;
}

}  // namespace ptf
