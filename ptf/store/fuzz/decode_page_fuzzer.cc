// libFuzzer target: DecodePage on arbitrary bytes.
//
// Damaged images must end in PtfFail, never in a read or write outside the
// buffers (AddressSanitizer watches). An image that decodes must encode
// again and decode to the same records.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ptf/store/page_image.h"
#include "ptf/store/page_records.h"
#include "ptf/store/ptf_fail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ptf::DecodedPage page;
  try {
    page = ptf::DecodePage(std::span<const uint8_t>(data, size));
  } catch (const ptf::PtfFail&) {
    return 0;
  }
  const ptf::SortedRecordSet records(page.records);
  try {
    std::vector<uint8_t> image = ptf::EncodePage(
        records, page.level, ptf::EstimateSize(records, page.level));
    if (page.level > 0) ptf::FillChildPages(image, records);
    const ptf::DecodedPage again = ptf::DecodePage(image);
    if (again.level != page.level || again.records != page.records) abort();
  } catch (const ptf::PtfFail&) {
    // The records came from a page no larger than the largest one, so their
    // own encoding always fits.
    abort();
  }
  return 0;
}
