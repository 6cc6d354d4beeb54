// Run-length packing of page bodies.
//
// A packed body alternates literal runs and repeats: a literal count, that
// many bytes, a repeat count (copies of the last literal byte), and so on.
// Counts are unsigned LEB128: 7 bits a byte, low group first, 0x80 set on
// every byte but the last. Only runs of four or more equal bytes are
// packed; the first byte of a run ends the literal before it.
#ifndef PTF_STORE_PACKING_H_
#define PTF_STORE_PACKING_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ptf {

// Packs `body`. Returns nullopt when the body has no run of four equal
// bytes, so packing does not apply and the body is stored as it is.
std::optional<std::vector<uint8_t>> PackBody(std::span<const uint8_t> body);

// PackBody appending the packed body to *out, which is left as it was when
// packing does not apply (the result false). The buffer grows at most
// once, to its size + the body's length + a little: a page image can be
// built in one allocation.
bool PackBodyInto(std::span<const uint8_t> body, std::vector<uint8_t>* out);

// Expands `packed` to exactly `expanded_length` bytes, stopping as soon as
// that length is reached. Never reads or writes outside its buffers; fails
// with fail::kUnpackLiteralOverrun or kUnpackRepeatOverrun when a count
// runs past the expanded length, kPackedTruncated when the packed bytes end
// too early, kPackedCountTooLong for an oversized count and
// kRepeatWithoutByte for a repeat before any byte.
std::vector<uint8_t> UnpackBody(std::span<const uint8_t> packed,
                                size_t expanded_length);

}  // namespace ptf

#endif  // PTF_STORE_PACKING_H_
