// Memo and BLOB values of rows, stored as memo chunk records.
//
// Each value is cut into chunks; chunk s of memo m of row r is the record
//   key  = table prefix (4), 0xFC, record number (4, big-endian),
//          memo number (1, 0-based in declaration order),
//          chunk sequence (2, big-endian, from 0)
//   data = the chunk's bytes
// so that all chunks of a row lie together, memo by memo. A MEMO chunk holds
// up to 256 bytes; a BLOB chunk up to 10240, and chunk 0 of a BLOB starts
// with the BLOB's total length (4 bytes, little-endian). Every chunk but a
// value's last is full. A MEMO is stored without its trailing blanks (a
// blank MEMO has no chunks), a BLOB whole (an empty BLOB has none). In a
// table with the OEM attribute every memo without BINARY (BLOBs included)
// is stored in the OEM code page.
//
// The functions here work on an open table in an operation of the driver
// frame; the writing ones need the file in write mode. Damaged chunks fail
// with PtfFail (ptf/store/fail_codes.h).
#ifndef PTF_RECORDS_MEMOS_H_
#define PTF_RECORDS_MEMOS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "ptf/table/ptf_table.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_node.h"

namespace ptf {

// --- Chunk layout
// --------------------------------------------------------------
// The key layout is the table directory's (kMemoChunkKeySize,
// kMemoNumberOffset, kMemoSequenceOffset, MakeMemoChunkProbe).
inline constexpr size_t kMemoRowProbeSize = 9;  // prefix, 0xFC, record no.
inline constexpr size_t kMemoChunkCapacity = 256;
inline constexpr size_t kBlobChunkCapacity = 10240;
inline constexpr size_t kBlobLengthSize = 4;  // in front of chunk 0
inline constexpr uint8_t kMemoFill = 0x20;    // blanks after a value
// The largest BLOB, in bytes.
inline constexpr uint32_t kBlobSizeLimit = 671088640;

// Inserts `record` (write mode) and leaves `cursor` on it. The cursor's
// straight insertion into its own page is used only where the cursor checks
// the key against the next record of its page; at the end of a page another
// page may hold records below the key (the chunks of another memo, rows
// added through another table of the file), so the record then takes the
// path from the root.
void InsertThroughCursor(PtfCursor& cursor, RecordPtr record);

// --- Values of a row ---------------------------------------------------------

// Loads every memo of row `record`: MEMO value buffers (blank-filled after
// the stored text) and BLOB blocks (freed when the BLOB has no chunks).
// With `watch`, every MEMO that has a WATCH copy gets the stored bytes of
// its value there (blank-filled likewise). Returns 0, or 8 "Insufficient
// Memory" when a BLOB's block cannot be had (that BLOB is then empty).
int ReadMemos(PtfTable& table, const StoredNumber& record, bool watch);

// Gives every MEMO without a WATCH copy one of its declared size.
void MakeWatchCopies(PtfTable& table);

// Stores the memos of the new row `record` (ADD), inserting each memo's
// chunks through its chunk cursor.
void WriteNewMemos(PtfTable& table, const StoredNumber& record);

// What WriteMemos did to the chunk records.
struct MemoWriteCounts {
  uint32_t kept = 0;      // stored chunks left alone
  uint32_t inserted = 0;  // chunks written anew
  uint32_t deleted = 0;   // stored chunks removed
};

// Stores the memos of row `record` (PUT) over the chunks stored for it,
// walking them alongside: a new chunk equal in key and data to the stored
// one at hand is dropped and the stored one kept; otherwise the stored
// chunks of that memo up to the new chunk's sequence are deleted and the
// new chunk inserted; stored chunks beyond a value's end are deleted. A
// value that did not change therefore writes nothing, and a change in chunk
// k rewrites chunk k only when the chunks before it are equal.
MemoWriteCounts WriteMemos(PtfTable& table, const StoredNumber& record);

// Deletes every memo chunk of row `record` (DELETE).
void DeleteMemos(PtfTable& table, const StoredNumber& record);

// Whether a stored MEMO value of row `record` differs from its WATCH copy
// (BLOBs are not compared). A value that another station made shorter or
// longer counts as a difference.
bool MemosChanged(PtfTable& table, const StoredNumber& record);

// --- BLOB blocks
// ---------------------------------------------------------------

// Resizes the BLOB's block to `size` bytes, keeping its contents up to the
// smaller size (new bytes are zero; 0 frees the block). Returns 0, or 80
// "Unsupported File Driver Function" when `size` is above kBlobSizeLimit or
// the memory cannot be had (the block is then unchanged).
int ResizeBlob(PtfMemo& memo, uint64_t size);

}  // namespace ptf

#endif  // PTF_RECORDS_MEMOS_H_
