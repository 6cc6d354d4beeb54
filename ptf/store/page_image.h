// The stored image of a page (PtfPage as it lies in the file):
//
//   0  HomePosition  4   512 + 256 x page number, set when written
//   4  StoredSize    2   image length as stored, header included
//   6  ExpandedSize  2   image length after expansion, header included
//   8  SizeEstimate  2   low 16 bits of the page's size estimate
//   10 RecordCount   2
//   12 Level         1   0 for a leaf
//   13 ChildPages    4 x RecordCount, index pages only, set when written
//   .. body          the encoded records, packed when StoredSize <
//                    ExpandedSize
//   .. padding       0xB0 up to the next multiple of 256
//
// The header and the child page numbers (the prefix) are never packed.
#ifndef PTF_STORE_PAGE_IMAGE_H_
#define PTF_STORE_PAGE_IMAGE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "ptf/store/page_records.h"
#include "ptf/store/record.h"

namespace ptf {

// What DecodePage gives back.
struct DecodedPage {
  uint8_t level = 0;
  uint32_t size_estimate = 0;
  // In ascending key order, no two keys equal; index records carry their
  // child page numbers.
  std::vector<PtfRecord> records;
};

// The size estimate of a page holding `records` at `level`: 13, plus the
// total length + 5 of each record, plus 4 more per record of an index page.
uint32_t EstimateSize(const PageRecordSet& records, uint8_t level);

// Builds the padded image of a page. Fails with fail::kEncodedOverEstimate
// when the encoded page is larger than `size_estimate`, and with
// fail::kImageTooLarge when it cannot fit the largest page. HomePosition and
// ChildPages are left zero; the commit fills them when it writes the image.
std::vector<uint8_t> EncodePage(const PageRecordSet& records, uint8_t level,
                                uint32_t size_estimate);

// EncodePage for many pages in a row (a commit encodes every dirty page):
// the working buffers are kept from page to page, so that each image costs
// one allocation of its own size.
class PageEncoder {
 public:
  std::vector<uint8_t> Encode(const PageRecordSet& records, uint8_t level,
                              uint32_t size_estimate);

  // Encode into a buffer of the encoder's, valid until the next call: for
  // an image that is written at once and not kept.
  std::span<uint8_t> EncodeHere(const PageRecordSet& records, uint8_t level,
                                uint32_t size_estimate);

 private:
  std::vector<uint8_t> expanded_;
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> previous_;
};

// Decodes a page image (its slot, at least StoredSize bytes). Never reads
// outside `image`; fails with a PtfFail code (fail_codes.h) when the image
// is damaged: kImageTooShort, kStoredPastImage, kExpandedSizeBad,
// kStoredOverExpanded, kPrefixPastStored, the unpacking and record-decoding
// codes, kRecordsOutOfOrder, and kRecordsNotAtEnd when the records do not
// end exactly at ExpandedSize.
DecodedPage DecodePage(std::span<const uint8_t> image);

// The HomePosition and StoredSize fields of an image of at least 6 bytes.
// A header and every block of the commit log begin the same way, so these
// also read a log block's home and length.
uint32_t ImageHomePosition(std::span<const uint8_t> image);
uint16_t ImageStoredSize(std::span<const uint8_t> image);

// Writes HomePosition for page `page` into an image.
void SetImageHome(std::span<uint8_t> image, int32_t page);

// Writes the child page numbers of an index page's records, in key order,
// into its image (which must have been encoded from these records).
void FillChildPages(std::span<uint8_t> image, const PageRecordSet& records);

}  // namespace ptf

#endif  // PTF_STORE_PAGE_IMAGE_H_
