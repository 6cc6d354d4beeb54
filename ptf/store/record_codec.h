// The encoding of records inside an expanded page body: each record is
// written relative to the record before it in the same page.
//
//   flags        1 byte: 0x80 a total length follows, 0x40 a key length
//                follows, bits 0-5 the number of leading bytes shared with
//                the previous record
//   total length 2 bytes little-endian, when flag 0x80 (else the previous
//                record's)
//   key length   2 bytes little-endian, when flag 0x40 (else the previous
//                record's)
//   bytes        the record's bytes from the shared count on
#ifndef PTF_STORE_RECORD_CODEC_H_
#define PTF_STORE_RECORD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ptf/store/record.h"

namespace ptf {

namespace record_flag {
inline constexpr uint8_t kTotalLength = 0x80;
inline constexpr uint8_t kKeyLength = 0x40;
inline constexpr uint8_t kSharedMask = 0x3F;
inline constexpr int kMaxShared = 63;
inline constexpr size_t kLengthWidth = 2;
}  // namespace record_flag

// Appends the encoding of `record` to `out`, relative to `previous` (the
// record before it in the page, or nullptr for the first record of a page).
// A length field is written exactly when it differs from the previous
// record's (both for the first record); the shared count is the number of
// equal leading bytes over the whole record, at most 63 and at most either
// record's total length.
void EncodeRecord(const RecordView* previous, const RecordView& record,
                  std::vector<uint8_t>* out);

// Reads the records of one page body in order.
class RecordDecoder {
 public:
  // `body` is the expanded page body, from the first record to the end of
  // the image; it must outlive the decoder.
  explicit RecordDecoder(std::span<const uint8_t> body) : body_(body) {}

  // Decodes the next record into *record (its child page is set to 0).
  // Never reads outside the body; fails with fail::kRecordPastBody,
  // kFirstRecordLengths, kSharedOverPrevious, kKeyOverTotal or
  // kSharedOverTotal on a damaged body.
  void Next(PtfRecord* record);

  // The number of body bytes consumed so far.
  size_t offset() const { return pos_; }

 private:
  // Takes `n` bytes at the current position; fails when they run past the
  // body.
  std::span<const uint8_t> Take(size_t n);

  std::span<const uint8_t> body_;
  size_t pos_ = 0;
  bool first_ = true;
  uint16_t previous_total_ = 0;
  uint16_t previous_key_ = 0;
  // The leading bytes of the previous record that a record may share.
  std::vector<uint8_t> previous_head_;
};

}  // namespace ptf

#endif  // PTF_STORE_RECORD_CODEC_H_
