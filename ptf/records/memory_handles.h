// Memory blocks reached by handle: the program's side of a BLOB's Handle
// property. A program makes a block, fills it and hands its handle to
// BLOB_SET_PROP (the BLOB takes a copy of the block); BLOB_GET_PROP of the
// Handle property hands out the handle of a block that holds the BLOB's
// contents as they are at that moment.
//
// Handles are small positive numbers, never 0, never reused while the
// process runs. The registry is process-wide and safe to use from several
// threads.
#ifndef PTF_RECORDS_MEMORY_HANDLES_H_
#define PTF_RECORDS_MEMORY_HANDLES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ptf {

using MemoryHandle = uint32_t;

// A new block holding a copy of `bytes`; its handle.
MemoryHandle AllocateMemoryBlock(std::span<const uint8_t> bytes);

// A copy of the block's bytes, or nothing when no block has that handle.
std::optional<std::vector<uint8_t>> ReadMemoryBlock(MemoryHandle handle);

// Replaces the block's bytes; false when no block has that handle.
bool WriteMemoryBlock(MemoryHandle handle, std::span<const uint8_t> bytes);

// Frees the block (nothing when there is none).
void FreeMemoryBlock(MemoryHandle handle);

// The number of blocks that exist. For tests.
size_t MemoryBlockCount();

}  // namespace ptf

#endif  // PTF_RECORDS_MEMORY_HANDLES_H_
