/*
 * Turns a page's records into its stored image and back. EncodePage and PageEncoder::EncodeHere
 * first lay out a zeroed prefix. They then append each record encoded against the one before it,
 * fill the header, keep either the expanded image or a copy with a packed body, whichever ends on
 * fewer units, and pad it. DecodePage checks the header sizes against each other and against the
 * image before unpacking or slicing the body, then decodes the records in order, taking child page
 * numbers from the prefix. The small helpers read or patch the header and prefix fields that are
 * filled after encoding.
 */
#include "ptf/store/page_image.h"

#include <algorithm>

#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/packing.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/record_codec.h"

namespace ptf {

namespace po = page_offset;

namespace {

// The header plus one child page number per record on index pages. With the layout's 13-byte
// header and 4-byte numbers, three index records give 13 + 12 = 25, and a leaf gives just 13.
size_t PrefixLength(uint8_t level, size_t count) {
  return kPageHeaderSize + (level > 0 ? kChildPageWidth * count : 0);
}

}  // namespace

// Must not come out below the encoded size, since EncodeHere fails when it does. For example,
// three index records with keys of 0, 1 and 1 bytes give 13 + 3 × 9 + 2 = 42.
uint32_t EstimateSize(const PageRecordSet& records, uint8_t level) {
  uint32_t estimate = kEmptyPageEstimate;
  const uint32_t per_record =
      kRecordOverhead + (level > 0 ? kIndexRecordOverhead : 0);
  records.ForEach(
      [&](const RecordView& r) { estimate += r.total_length() + per_record; });
  return estimate;
}

std::vector<uint8_t> EncodePage(const PageRecordSet& records, uint8_t level,
                                uint32_t size_estimate) {
  return PageEncoder().Encode(records, level, size_estimate);
}

std::vector<uint8_t> PageEncoder::Encode(const PageRecordSet& records,
                                         uint8_t level,
                                         uint32_t size_estimate) {
  const std::span<uint8_t> image = EncodeHere(records, level, size_estimate);
  return std::vector<uint8_t>(image.begin(), image.end());
}

std::span<uint8_t> PageEncoder::EncodeHere(const PageRecordSet& records,
                                           uint8_t level,
                                           uint32_t size_estimate) {
  const size_t count = records.Count();
  const size_t prefix = PrefixLength(level, count);
  std::vector<uint8_t>& expanded = expanded_;
  // Zeroes the prefix; HomePosition and ChildPages stay zero until SetImageHome and FillChildPages
  // patch them.
  expanded.assign(prefix, 0);
  uint16_t previous_key = 0;
  bool first = true;
  records.ForEach([&](const RecordView& r) {
    // Rebuilt for each record because previous_.assign may move its storage. The first record is
    // encoded with no predecessor, so it shares nothing.
    RecordView before{previous_, previous_key, 0};
    EncodeRecord(first ? nullptr : &before, r, &expanded);
    previous_.assign(r.bytes.begin(), r.bytes.end());
    previous_key = r.key_length;
    first = false;
  });
  const size_t expanded_size = expanded.size();
  // Both limits are checked before any header field is written.
  if (expanded_size > size_estimate) RaiseFail(fail::kEncodedOverEstimate);
  if (expanded_size > static_cast<size_t>(kMaxPageSize)) {
    RaiseFail(fail::kImageTooLarge);
  }

  // The header must be complete here, because packed_ copies the prefix, header included, from
  // expanded.
  uint8_t* head = expanded.data();
  StoreLe16(head + po::kExpandedSize, static_cast<uint16_t>(expanded_size));
  StoreLe16(head + po::kSizeEstimate, static_cast<uint16_t>(size_estimate));
  StoreLe16(head + po::kRecordCount, static_cast<uint16_t>(count));
  head[po::kLevel] = level;

  // The packed image: the prefix, then the packed body appended to it.
  packed_.assign(expanded.begin(), expanded.begin() + prefix);
  const bool packed = PackBodyInto(
      std::span<const uint8_t>(expanded).subspan(prefix), &packed_);
  // Packing is kept only when it saves a whole unit. A 118-byte expanded page and its shorter
  // packed form both round to 256, so the expanded one is stored.
  std::vector<uint8_t>& image =
      packed && RoundUpToUnit(packed_.size()) < RoundUpToUnit(expanded_size)
          ? packed_
          : expanded;
  const size_t stored = image.size();
  const size_t padded = RoundUpToUnit(stored);
  if (padded > static_cast<size_t>(kMaxPageSize)) {
    RaiseFail(fail::kImageTooLarge);
  }
  // StoredSize goes into whichever buffer was chosen, before padding, so it excludes the pad
  // bytes.
  StoreLe16(image.data() + po::kStoredSize, static_cast<uint16_t>(stored));
  image.resize(padded, kPadByte);
  // The span points into expanded_ or packed_ and is overwritten by the next call.
  return image;
}

DecodedPage DecodePage(std::span<const uint8_t> image) {
  if (image.size() < static_cast<size_t>(kPageHeaderSize)) {
    RaiseFail(fail::kImageTooShort);
  }
  const uint8_t* head = image.data();
  const size_t stored = LoadLe16(head + po::kStoredSize);
  const size_t expanded = LoadLe16(head + po::kExpandedSize);
  const size_t count = LoadLe16(head + po::kRecordCount);
  DecodedPage page;
  page.level = head[po::kLevel];
  page.size_estimate = LoadLe16(head + po::kSizeEstimate);

  // Each header size is checked before it is used as an offset, so the subspans below stay inside
  // image: prefix ≤ stored ≤ image.size(), and expanded lies between the header size and the
  // largest page.
  if (stored < static_cast<size_t>(kPageHeaderSize)) {
    RaiseFail(fail::kImageTooShort);
  }
  if (stored > image.size()) RaiseFail(fail::kStoredPastImage);
  if (expanded < static_cast<size_t>(kPageHeaderSize) ||
      expanded > static_cast<size_t>(kMaxPageSize)) {
    RaiseFail(fail::kExpandedSizeBad);
  }
  if (stored > expanded) RaiseFail(fail::kStoredOverExpanded);
  const size_t prefix = PrefixLength(page.level, count);
  if (prefix > stored) RaiseFail(fail::kPrefixPastStored);

  std::vector<uint8_t> unpacked;
  std::span<const uint8_t> body;
  // A stored size below the expanded one marks a packed body. The prefix is stored as is, so only
  // the bytes after it are unpacked, to exactly expanded - prefix bytes.
  if (stored < expanded) {
    unpacked =
        UnpackBody(image.subspan(prefix, stored - prefix), expanded - prefix);
    body = unpacked;
  } else {
    body = image.subspan(prefix, expanded - prefix);
  }

  RecordDecoder decoder(body);
  // count comes from the image, so the reservation is capped by the body length rather than
  // trusting it.
  page.records.reserve(std::min(count, body.size()));
  for (size_t i = 0; i < count; ++i) {
    PtfRecord record;
    decoder.Next(&record);
    // Rejecting >= 0 catches equal keys as well as descending ones, giving the strict order
    // FromSorted expects.
    if (i > 0 &&
        CompareRecords(page.records.back().view(), record.view()) >= 0) {
      RaiseFail(fail::kRecordsOutOfOrder);
    }
    if (page.level > 0) {
      // Child numbers come from the image's prefix, which is never packed and which the prefix <=
      // stored check has already bounded.
      record.child_page = static_cast<int32_t>(
          LoadLe32(head + po::kChildPages + kChildPageWidth * i));
    }
    page.records.push_back(std::move(record));
  }
  // The records must use up the body exactly; leftover bytes mean the count or the encoding is
  // damaged.
  if (decoder.offset() != body.size()) RaiseFail(fail::kRecordsNotAtEnd);
  return page;
}

uint32_t ImageHomePosition(std::span<const uint8_t> image) {
  return LoadLe32(image.data() + po::kHomePosition);
}

uint16_t ImageStoredSize(std::span<const uint8_t> image) {
  return LoadLe16(image.data() + po::kStoredSize);
}

// The test expects page 5 to read back as 512 + 256 × 5 = 1792.
void SetImageHome(std::span<uint8_t> image, int32_t page) {
  StoreLe32(image.data() + po::kHomePosition,
            static_cast<uint32_t>(PagePosition(page)));
}

// Walks the records in the same key order EncodeHere used, so the i-th number sits in the i-th
// prefix slot; the image must have been encoded as an index page with Count() slots.
void FillChildPages(std::span<uint8_t> image, const PageRecordSet& records) {
  size_t i = 0;
  records.ForEach([&](const RecordView& r) {
    StoreLe32(image.data() + po::kChildPages + kChildPageWidth * i,
              static_cast<uint32_t>(r.child_page));
    ++i;
  });
}

}  // namespace ptf
