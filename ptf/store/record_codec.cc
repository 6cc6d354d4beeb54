/*
 * Writes and reads the records of one page body with front compression. Each record stores only
 * the bytes that follow the ones it shares with the record before it, and omits length fields
 * equal to that record's. EncodeRecord encodes one record per call given its predecessor.
 * RecordDecoder replays the same chain, carrying the previous lengths and leading bytes as state,
 * so the records must be decoded in page order from the first one.
 */
#include "ptf/store/record_codec.h"

#include <algorithm>

#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace rf = record_flag;

void EncodeRecord(const RecordView* previous, const RecordView& record,
                  std::vector<uint8_t>* out) {
  const uint16_t total = record.total_length();
  uint8_t flags = 0;
  size_t shared = 0;
  if (previous == nullptr) {
    flags = rf::kTotalLength | rf::kKeyLength;
  } else {
    const uint16_t previous_total = previous->total_length();
    if (total != previous_total) flags |= rf::kTotalLength;
    if (record.key_length != previous->key_length) flags |= rf::kKeyLength;
    // Example: previous "abcdef" and record "abcxyz", with equal lengths, give 3 shared bytes; the
    // output is flag byte 0x03 followed by "xyz".
    const size_t limit = std::min<size_t>(
        {size_t{rf::kMaxShared}, size_t{total}, size_t{previous_total}});
    while (shared < limit && record.bytes[shared] == previous->bytes[shared]) {
      ++shared;
    }
    // Because the shared count is at most 63, it fits bits 0-5 without touching the two length
    // flags.
    flags |= static_cast<uint8_t>(shared);
  }
  out->push_back(flags);
  uint8_t length[rf::kLengthWidth];
  if (flags & rf::kTotalLength) {
    StoreLe16(length, total);
    out->insert(out->end(), length, length + rf::kLengthWidth);
  }
  if (flags & rf::kKeyLength) {
    StoreLe16(length, record.key_length);
    out->insert(out->end(), length, length + rf::kLengthWidth);
  }
  out->insert(out->end(), record.bytes.begin() + shared, record.bytes.end());
}

std::span<const uint8_t> RecordDecoder::Take(size_t n) {
  // Comparing n with the bytes that remain, instead of pos_ plus n with the size, cannot overflow,
  // because pos_ never passes the body size.
  if (n > body_.size() - pos_) RaiseFail(fail::kRecordPastBody);
  std::span<const uint8_t> taken = body_.subspan(pos_, n);
  pos_ += n;
  return taken;
}

void RecordDecoder::Next(PtfRecord* record) {
  const uint8_t flags = Take(1)[0];
  const uint8_t both = rf::kTotalLength | rf::kKeyLength;
  if (first_ && (flags & both) != both) RaiseFail(fail::kFirstRecordLengths);
  uint16_t total = previous_total_;
  uint16_t key = previous_key_;
  if (flags & rf::kTotalLength) total = LoadLe16(Take(rf::kLengthWidth).data());
  if (flags & rf::kKeyLength) key = LoadLe16(Take(rf::kLengthWidth).data());
  const size_t shared = flags & rf::kSharedMask;
  // previous_head_ is empty before the first record, so a first record with any shared count fails
  // here.
  if (shared > previous_head_.size()) RaiseFail(fail::kSharedOverPrevious);
  if (key > total) RaiseFail(fail::kKeyOverTotal);
  if (shared > total) RaiseFail(fail::kSharedOverTotal);
  // The checks above guarantee that total minus shared cannot underflow.
  std::span<const uint8_t> rest = Take(total - shared);

  record->bytes.resize(total);
  std::copy_n(previous_head_.begin(), shared, record->bytes.begin());
  std::copy(rest.begin(), rest.end(), record->bytes.begin() + shared);
  record->key_length = key;
  record->child_page = 0;

  first_ = false;
  previous_total_ = total;
  previous_key_ = key;
  // Only the first 63 bytes are kept, because no record can share more than that.
  previous_head_.assign(
      record->bytes.begin(),
      record->bytes.begin() + std::min<size_t>(total, rf::kMaxShared));
}

}  // namespace ptf
