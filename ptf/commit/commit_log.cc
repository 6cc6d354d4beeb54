/*
 * Reads and checks a commit log without writing anything. ReadLogBlockHead checks one block's head
 * against the log bounds. WalkLog steps from LogStart by each block's padded length until LogEnd.
 * It then loads the header copy from the last 512 bytes and accepts the log only if that copy's
 * region table gives each logged page a slot of exactly its block's length.
 */
#include "ptf/commit/commit_log.h"

#include <array>

#include "ptf/store/layout.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

// The slot length of page `page` in the region table of `header`; 0 when
// the number is no slot of any region.
int64_t SlotLength(const PtfHeader& header, int32_t page) {
  // ClassOf throws PtfFail for a page outside every region; the 0 returned then is compared by
  // WalkLog with the block's length.
  try {
    return int64_t{ClassOf(header, page)} * kUnitSize;
  } catch (const PtfFail&) {
    return 0;
  }
}

}  // namespace

std::optional<LogBlock> ReadLogBlockHead(PtfOsFile& os_file, int64_t position,
                                         int64_t log_start, int64_t log_end) {
  std::array<uint8_t, kHeaderSize> head;
  if (os_file.ReadAt(position, head.data(), head.size()) != head.size()) {
    return std::nullopt;
  }
  LogBlock block;
  block.position = position;
  block.home = ImageHomePosition(head);
  const int stored = ImageStoredSize(head);
  block.length = RoundUpToUnit(stored);
  // Home 0 is allowed only for a copy of exactly one header that ends at log_end, so it can only
  // be the last block.
  if (block.home == 0) {
    if (stored != kHeaderSize || position + kHeaderSize != log_end) {
      return std::nullopt;
    }
    return block;
  }
  // A page home lies on a unit boundary past the header; for example, kHeaderSize + 3 * kUnitSize
  // is page 3 (see the division in WalkLog).
  const bool page_home =
      block.home >= kHeaderSize && (block.home - kHeaderSize) % kUnitSize == 0;
  if (!page_home || stored < kPageHeaderSize || block.length > kMaxPageSize ||
      block.home + block.length > log_start ||
      position + block.length > log_end) {
    return std::nullopt;
  }
  return block;
}

std::optional<WalkedLog> WalkLog(PtfOsFile& os_file, const PtfHeader& disk) {
  const int64_t start = disk.log_start;
  const int64_t end = disk.log_end;
  // The loop below runs at least once because the log holds at least one header's bytes, so back()
  // is safe.
  if (start < DataEnd(disk) || end - start < kHeaderSize) return std::nullopt;
  WalkedLog log;
  int64_t position = start;
  while (position < end) {
    std::optional<LogBlock> block =
        ReadLogBlockHead(os_file, position, start, end);
    if (!block) return std::nullopt;
    log.blocks.push_back(*block);
    position += block->length;
  }
  // Blocks must tile [start, end) exactly, with the header copy last.
  if (position != end || log.blocks.back().home != 0) return std::nullopt;

  std::array<uint8_t, kHeaderSize> bytes;
  if (os_file.ReadAt(end - kHeaderSize, bytes.data(), bytes.size()) !=
      bytes.size()) {
    return std::nullopt;
  }
  log.copy = LoadHeader(bytes);
  const PtfHeader& copy = log.copy;
  // The copy must describe this same log and keep its data below it.
  if (!copy.valid() || !RegionTableValid(copy) || copy.log_start != start ||
      copy.log_end != end || DataEnd(copy) > start) {
    return std::nullopt;
  }
  for (const LogBlock& block : log.blocks) {
    if (block.home == 0) continue;
    const auto page =
        static_cast<int32_t>((block.home - kHeaderSize) / kUnitSize);
    if (SlotLength(copy, page) != block.length) return std::nullopt;
  }
  return log;
}

}  // namespace ptf
