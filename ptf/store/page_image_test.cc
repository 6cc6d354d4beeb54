/*
 * Tests the record codec and page images. The codec tests pin the exact bytes of prefix-compressed
 * records and a round trip through RecordDecoder. The PageImage tests encode leaf and index pages
 * and decode them back, checking the padding, when packing is kept, and the two encode failures.
 * The DecodePage test builds unpacked images by hand with Image and WithField and checks that each
 * kind of damage fails with its own code.
 */
#include "ptf/store/page_image.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/record_codec.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FailCodeOf;

// The record's bytes are the key followed by the data, and key_length marks the split.
PtfRecord Rec(const std::string& key, const std::string& data,
              int32_t child = 0) {
  PtfRecord r;
  r.bytes.assign(key.begin(), key.end());
  r.bytes.insert(r.bytes.end(), data.begin(), data.end());
  r.key_length = static_cast<uint16_t>(key.size());
  r.child_page = child;
  return r;
}

// Encodes one record against an optional predecessor, as EncodePage does for each record after the
// first.
Bytes Encode(const PtfRecord* previous, const PtfRecord& record) {
  Bytes out;
  RecordView before = previous ? previous->view() : RecordView{};
  EncodeRecord(previous ? &before : nullptr, record.view(), &out);
  return out;
}

TEST(RecordCodec, LengthFieldsOnlyWhenTheyChange) {
  const PtfRecord a = Rec("AB", "xy");
  const PtfRecord b = Rec("AC", "zz");
  // First record: flag 0xC0 announces both length fields, total 4 then key length 2,
  // little-endian, followed by all four bytes.
  EXPECT_EQ(Encode(nullptr, a), (Bytes{0xC0, 4, 0, 2, 0, 'A', 'B', 'x', 'y'}));
  // Same lengths, one shared byte.
  EXPECT_EQ(Encode(&a, b), (Bytes{0x01, 'C', 'z', 'z'}));
  // A longer key of the same total: only the key length follows.
  const PtfRecord c = Rec("ACz", "z");
  // b and c both hold the bytes ACzz, so all 4 are shared and only the key length 3 follows, under
  // flag bit 0x40.
  EXPECT_EQ(Encode(&b, c), (Bytes{0x40 | 4, 3, 0}));
  // A shorter record sharing all its bytes.
  const PtfRecord d = Rec("AC", "");
  // d shares AC with c but both lengths differ (total 2, key 2), so flag 0xC0 carries the shared
  // count 2.
  EXPECT_EQ(Encode(&c, d), (Bytes{0xC0 | 2, 2, 0, 2, 0}));
}

TEST(RecordCodec, SharedCountStopsAt63) {
  const PtfRecord a = Rec(std::string(100, 'k'), "1");
  const PtfRecord b = Rec(std::string(100, 'k'), "2");
  const Bytes out = Encode(&a, b);
  // The shared count lives in the flag's low six bits, so 100 shared bytes are capped at 63, and
  // the remaining 101 - 63 = 38 bytes follow the flag byte.
  EXPECT_EQ(out[0], 63);
  EXPECT_EQ(out.size(), 1u + 101 - 63);

  Bytes body = Encode(nullptr, a);
  body.insert(body.end(), out.begin(), out.end());
  // Decoding both records back shows that the capped count still rebuilds b from a.
  RecordDecoder decoder(body);
  PtfRecord first, second;
  decoder.Next(&first);
  decoder.Next(&second);
  EXPECT_EQ(first, a);
  EXPECT_EQ(second, b);
  EXPECT_EQ(decoder.offset(), body.size());
}

SortedRecordSet Leaf() {
  SortedRecordSet set;
  // The empty-key record comes first, as in a new root; the other records' data lengths cycle
  // through 0 to 6 bytes.
  set.Insert(Rec("", ""));
  for (int i = 0; i < 40; ++i) {
    set.Insert(Rec("key" + std::to_string(1000 + i), std::string(i % 7, 'd')));
  }
  return set;
}

TEST(PageImage, LeafRoundTrip) {
  const SortedRecordSet leaf = Leaf();
  const uint32_t estimate = EstimateSize(leaf, 0);
  const Bytes image = EncodePage(leaf, 0, estimate);
  // The image is padded to whole units, so only StoredSize tells where the real bytes end.
  ASSERT_EQ(image.size() % kUnitSize, 0u);
  const uint16_t stored = ImageStoredSize(image);
  EXPECT_EQ(RoundUpToUnit(stored), static_cast<int64_t>(image.size()));
  for (size_t i = stored; i < image.size(); ++i) ASSERT_EQ(image[i], kPadByte);

  const DecodedPage page = DecodePage(image);
  EXPECT_EQ(page.level, 0);
  EXPECT_EQ(page.size_estimate, estimate);
  EXPECT_EQ(page.records, leaf.records());
}

TEST(PageImage, IndexRoundTripCarriesChildPages) {
  SortedRecordSet index;
  index.Insert(Rec("", "", 7));
  index.Insert(Rec("M", "", 3));
  index.Insert(Rec("T", "", 120));
  const uint32_t estimate = EstimateSize(index, 2);
  // Each index record costs 5 + 4 = 9 on top of its length, and the keys M and T add 1 byte each.
  EXPECT_EQ(estimate, 13u + 3 * 9 + 2);
  Bytes image = EncodePage(index, 2, estimate);
  // The child numbers are patched in before decoding, since EncodePage leaves them zero and
  // DecodePage reads them from the prefix.
  FillChildPages(image, index);
  SetImageHome(image, 5);
  EXPECT_EQ(ImageHomePosition(image), 512u + 256 * 5);

  const DecodedPage page = DecodePage(image);
  EXPECT_EQ(page.level, 2);
  EXPECT_EQ(page.records, index.records());
}

TEST(PageImage, PackedOnlyWhenAUnitIsSaved) {
  // A run that saves bytes but no whole unit: stored as it is.
  SortedRecordSet small;
  // The 118 expanded bytes (13 of header, 5 of flag and lengths, 100 of data) round to 256 whether
  // packed or not, so the expanded form stays.
  small.Insert(Rec("", std::string(100, '\0')));
  const Bytes plain = EncodePage(small, 0, EstimateSize(small, 0));
  EXPECT_EQ(LoadLe16(plain.data() + page_offset::kStoredSize),
            LoadLe16(plain.data() + page_offset::kExpandedSize));
  EXPECT_EQ(plain.size(), 256u);

  // A long run: packed into one unit.
  SortedRecordSet big;
  // 2000 zero bytes make an expanded page of several units that packs into one.
  big.Insert(Rec("", std::string(2000, '\0')));
  const Bytes packed = EncodePage(big, 0, EstimateSize(big, 0));
  EXPECT_LT(LoadLe16(packed.data() + page_offset::kStoredSize),
            LoadLe16(packed.data() + page_offset::kExpandedSize));
  EXPECT_EQ(packed.size(), 256u);
  EXPECT_EQ(DecodePage(packed).records, big.records());
}

TEST(PageImage, EncodeLimits) {
  const SortedRecordSet leaf = Leaf();
  const Bytes image = EncodePage(leaf, 0, EstimateSize(leaf, 0));
  const uint16_t expanded = LoadLe16(image.data() + page_offset::kExpandedSize);
  // An estimate equal to the expanded size is enough; one byte less trips the estimate check.
  EXPECT_EQ(FailCodeOf([&] { EncodePage(leaf, 0, expanded); }), 0);
  EXPECT_EQ(FailCodeOf([&] { EncodePage(leaf, 0, expanded - 1); }),
            fail::kEncodedOverEstimate);

  std::mt19937 rng(3);
  // Four records of 4000 random bytes give about 16000 expanded bytes, which fail the size check
  // before packing is tried. The estimate of 100000 keeps kEncodedOverEstimate from firing first.
  SortedRecordSet huge;
  for (int i = 0; i < 4; ++i) {
    std::string data(4000, ' ');
    for (char& c : data) c = static_cast<char>(rng());
    huge.Insert(Rec(std::string(1, static_cast<char>('a' + i)), data));
  }
  EXPECT_EQ(FailCodeOf([&] { EncodePage(huge, 0, 100000); }),
            fail::kImageTooLarge);
}

// An unpacked image from a hand-written body.
Bytes Image(const Bytes& body, uint16_t count, uint8_t level = 0,
            size_t children = 0) {
  // Stored and expanded sizes are set equal, so DecodePage treats the body as unpacked. DecodePage
  // only reads the size estimate field and never checks it.
  const size_t prefix = kPageHeaderSize + kChildPageWidth * children;
  Bytes image(prefix, 0);
  image.insert(image.end(), body.begin(), body.end());
  const uint16_t size = static_cast<uint16_t>(image.size());
  StoreLe16(image.data() + page_offset::kStoredSize, size);
  StoreLe16(image.data() + page_offset::kExpandedSize, size);
  StoreLe16(image.data() + page_offset::kSizeEstimate, 15000);
  StoreLe16(image.data() + page_offset::kRecordCount, count);
  image[page_offset::kLevel] = level;
  image.resize(RoundUpToUnit(image.size()), kPadByte);
  return image;
}

// Takes the image by value so each case changes its own copy of good.
Bytes WithField(Bytes image, int offset, uint16_t value) {
  StoreLe16(image.data() + offset, value);
  return image;
}

TEST(DecodePage, DamagedImagesFailWithTheirCodes) {
  const Bytes ab = {0xC0, 2, 0, 2, 0, 'A', 'B'};
  Bytes ab_ac = ab;
  ab_ac.insert(ab_ac.end(), {0x01, 'C'});
  // good holds AB and then AC, the second sharing one byte: 13 + 9 = 22 bytes stored, padded to
  // 256.
  const Bytes good = Image(ab_ac, 2);
  ASSERT_EQ(DecodePage(good).records.size(), 2u);

  // With stored 16 and expanded 20, DecodePage must unpack the 3 body bytes into a 7-byte body,
  // which the literal they describe overruns.
  Bytes packed_overrun = Image({0x09, 1, 2}, 1);
  StoreLe16(packed_overrun.data() + page_offset::kStoredSize, 16);
  StoreLe16(packed_overrun.data() + page_offset::kExpandedSize, 20);

  // The sizes in the cases follow good's layout. 257 is one past its 256-byte image, and 20 is
  // below its stored 22. Level 1 with 100 records needs a 13 + 400 = 413-byte prefix while only
  // the 13-byte header is stored.
  struct Case {
    const char* what;
    Bytes image;
    int code;
  } cases[] = {
      {"sharing more than the previous record",
       Image({0xC0, 2, 0, 1, 0, 'A', 'B', 0x03, 'C'}, 2),
       fail::kSharedOverPrevious},
      {"first record sharing", Image({0xC1, 2, 0, 1, 0, 'B'}, 1),
       fail::kSharedOverPrevious},
      {"first record without key length", Image({0x80, 2, 0, 'A', 'B'}, 1),
       fail::kFirstRecordLengths},
      {"bytes past the body", Image({0xC0, 9, 0, 1, 0, 'A', 'B'}, 1),
       fail::kRecordPastBody},
      {"length field past the body", Image({0xC0, 2}, 1),
       fail::kRecordPastBody},
      {"more records than bytes", Image(ab, 2), fail::kRecordPastBody},
      {"key longer than record", Image({0xC0, 1, 0, 2, 0, 'A'}, 1),
       fail::kKeyOverTotal},
      {"sharing more than own length",
       Image({0xC0, 2, 0, 1, 0, 'A', 'B', 0x82, 1, 0}, 2),
       fail::kSharedOverTotal},
      {"keys out of order", Image({0xC0, 1, 0, 1, 0, 'B', 0x00, 'A'}, 2),
       fail::kRecordsOutOfOrder},
      {"equal keys", Image({0xC0, 1, 0, 1, 0, 'B', 0x01}, 2),
       fail::kRecordsOutOfOrder},
      {"bytes after the last record", Image({0xC0, 1, 0, 1, 0, 'A', 0}, 1),
       fail::kRecordsNotAtEnd},
      {"image shorter than the header", Bytes(12, 0), fail::kImageTooShort},
      {"stored size below the header",
       WithField(good, page_offset::kStoredSize, 12), fail::kImageTooShort},
      {"stored size past the image",
       WithField(good, page_offset::kStoredSize, 257), fail::kStoredPastImage},
      {"expanded size above the largest page",
       WithField(good, page_offset::kExpandedSize, 15105),
       fail::kExpandedSizeBad},
      {"stored size above expanded size",
       WithField(good, page_offset::kExpandedSize, 20),
       fail::kStoredOverExpanded},
      {"child pages past the stored size", Image({}, 100, 1),
       fail::kPrefixPastStored},
      {"packed literal past expanded size", packed_overrun,
       fail::kUnpackLiteralOverrun},
  };
  // Each case decodes on its own, and the streamed message names the case that returned the wrong
  // code.
  for (const Case& c : cases) {
    EXPECT_EQ(FailCodeOf([&] { DecodePage(c.image); }), c.code) << c.what;
  }
}

}  // namespace
}  // namespace ptf
