// Reading a commit log: the blocks between a header's LogStart and LogEnd,
// each a page image or the header copy exactly as written at its home, back
// to back, each taking its stored length rounded up to 256 bytes; the
// header copy (home 0, 512 bytes) is always the last block.
#ifndef PTF_COMMIT_COMMIT_LOG_H_
#define PTF_COMMIT_COMMIT_LOG_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "ptf/store/header.h"
#include "ptf/store/os_file.h"

namespace ptf {

// One block of a commit log.
struct LogBlock {
  int64_t position = 0;  // where it lies in the log
  int64_t home = 0;      // where it belongs: 0 for the header copy
  int64_t length = 0;    // its padded length
};

// Reads the head of the block at `position` of the log [log_start,
// log_end) and checks it: the header copy is 512 bytes long and ends the
// log; a page block has a page position as home, a length from 256 to the
// largest page, and lies below the log start (the log never overlaps the
// data). Nothing when 512 bytes cannot be read there or the head is not
// such a block.
std::optional<LogBlock> ReadLogBlockHead(PtfOsFile& os_file, int64_t position,
                                         int64_t log_start, int64_t log_end);

// A walked log: its blocks in log order and the header copy.
struct WalkedLog {
  std::vector<LogBlock> blocks;
  PtfHeader copy;
};

// Walks the pending log of `disk` (LogStart != LogEnd). Nothing when the
// log is incomplete or damaged: a block cannot be read or fails its check,
// the blocks do not end exactly at LogEnd, the header copy is missing, or
// the copy is not a valid header with the same log bounds whose region
// table gives every logged page a slot of exactly its block's length.
std::optional<WalkedLog> WalkLog(PtfOsFile& os_file, const PtfHeader& disk);

}  // namespace ptf

#endif  // PTF_COMMIT_COMMIT_LOG_H_
