/*
 * Loads, stores, compares and deletes the memo and BLOB values of one row, each kept as a run of
 * chunk records ordered memo by memo and then by sequence. A row's chunks are found by probing its
 * 9-byte key prefix and stepping with FindNext while IsChunkOfRow holds. ReadMemos and
 * MemosChanged walk a single chunk pointer across all declared memos in order, so every memo's
 * chunks must be stepped past even when they are not used. The writers turn a value into its
 * stored bytes with StoredValue and cut them with ForEachNewChunk. WriteMemos matches those
 * against a copied snapshot from GatherChunks, so chunks that did not change stay in place.
 */
#include "ptf/records/memos.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fileaccess/error_texts.h"
#include "platform/codepage.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

// Whether the memo's bytes are stored in the OEM code page.
bool StoredAsOem(const PtfTable& table, const PtfMemo& memo) {
  // BINARY memos keep their bytes as they are in either kind of table; every other memo, BLOBs
  // included, is converted when the table has the OEM attribute.
  return table.is_oem() && !memo.is_binary();
}

size_t Capacity(const PtfMemo& memo) {
  // For example, a 600-byte MEMO value is cut into 256, 256 and 88 bytes, and a 20000-byte BLOB
  // into 10240 and 9760 bytes of content.
  return memo.is_blob() ? kBlobChunkCapacity : kMemoChunkCapacity;
}

uint32_t ReadLength(std::span<const uint8_t> bytes) {
  // Little-endian; the caller must first check that at least four bytes are there.
  return static_cast<uint32_t>(bytes[0]) |
         (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

// The inverse of ReadLength: for example, 10241 is written as 0x01 0x28 0x00 0x00.
void WriteLength(uint32_t length, uint8_t* out) {
  out[0] = static_cast<uint8_t>(length);
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length >> 16);
  out[3] = static_cast<uint8_t>(length >> 24);
}

// Whether `node` is a memo chunk of row `record` of the table. A chunk
// whose key is not 12 bytes long is damaged.
bool IsChunkOfRow(const RecordNode* node, const StoredNumber& table,
                  const StoredNumber& record) {
  // A shorter key cannot carry the row prefix, and any mismatch of table, kind or record number
  // ends a walk quietly. Only a key that matches the row but has the wrong length raises a
  // failure.
  if (node == nullptr || node->key_length < kMemoRowProbeSize) return false;
  const auto key = node->key();
  if (!std::equal(table.begin(), table.end(), key.begin())) return false;
  if (key[kKindOffset] != RecordKind::kMemoChunk) return false;
  if (!std::equal(record.begin(), record.end(),
                  key.begin() + kRecordNumberOffset)) {
    return false;
  }
  if (node->key_length != kMemoChunkKeySize) {
    RaiseFail(fail::kMemoChunkKeyBad);
  }
  return true;
}

uint8_t MemoNumberOf(const RecordNode& chunk) {
  return chunk.key()[kMemoNumberOffset];
}

// Big-endian, so that chunks sort by sequence: bytes 0x01 0x02 give 258.
uint16_t SequenceOf(const RecordNode& chunk) {
  const auto key = chunk.key();
  return static_cast<uint16_t>((key[kMemoSequenceOffset] << 8) |
                               key[kMemoSequenceOffset + 1]);
}

RecordNode* FirstChunk(PtfFile& file, const StoredNumber& table,
                       const StoredNumber& record) {
  // The probe is only the 9-byte row prefix, so it sorts before that row's chunk keys and FindNext
  // lands on its lowest chunk, if the row has any.
  std::vector<uint8_t> key(kMemoRowProbeSize);
  std::copy(table.begin(), table.end(), key.begin());
  key[kKindOffset] = RecordKind::kMemoChunk;
  std::copy(record.begin(), record.end(), key.begin() + kRecordNumberOffset);
  const RecordPtr probe = MakeRecord(key);
  RecordNode* node = FindNext(file, *probe);
  return IsChunkOfRow(node, table, record) ? node : nullptr;
}

RecordNode* NextChunk(PtfFile& file, const RecordNode& chunk,
                      const StoredNumber& table, const StoredNumber& record) {
  RecordNode* node = FindNext(file, chunk);
  return IsChunkOfRow(node, table, record) ? node : nullptr;
}

// A stored chunk of a row, copied out of the page.
struct StoredChunk {
  uint8_t memo = 0;
  uint16_t sequence = 0;
  RecordPtr record;  // key and data
};

// Records are copied out, so WriteMemos and DeleteMemos can delete and insert while walking the
// list without holding nodes in pages the changes may touch.
std::vector<StoredChunk> GatherChunks(PtfFile& file, const StoredNumber& table,
                                      const StoredNumber& record) {
  std::vector<StoredChunk> chunks;
  for (RecordNode* node = FirstChunk(file, table, record); node != nullptr;
       node = NextChunk(file, *node, table, record)) {
    chunks.push_back(
        StoredChunk{MemoNumberOf(*node), SequenceOf(*node), CopyRecord(*node)});
  }
  return chunks;
}

// The bytes a memo's value is stored as: the MEMO buffer without trailing
// blanks, or the BLOB block; in the OEM code page when due (converted into
// `scratch`).
std::span<const uint8_t> StoredValue(const PtfTable& table, const PtfMemo& memo,
                                     std::vector<uint8_t>* scratch) {
  std::span<const uint8_t> value;
  if (memo.is_blob()) {
    value = memo.blob;
  } else if (memo.value != nullptr) {
    // Trailing blanks are dropped: "abc  " of size 5 stores 3 bytes, and an all-blank MEMO gives
    // an empty span and so no chunks. A null buffer also stores nothing.
    size_t length = memo.size;
    while (length > 0 && memo.value[length - 1] == ' ') --length;
    value = std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(memo.value), length);
  }
  if (!StoredAsOem(table, memo) || value.empty()) return value;
  // The converted bytes live in `scratch`, so the returned span stays valid only until the next
  // call that uses the same scratch.
  scratch->assign(value.begin(), value.end());
  platform::AnsiToOem(reinterpret_cast<char*>(scratch->data()),
                      scratch->size());
  return *scratch;
}

// Cuts a stored value into chunks and calls fn(sequence, chunk bytes) for
// each, in order. Chunk 0 of a BLOB carries the total length in front.
template <typename Fn>
void ForEachNewChunk(const PtfMemo& memo, std::span<const uint8_t> value,
                     Fn&& fn) {
  // An empty value makes no calls. A 10241-byte BLOB gives chunk 0 with 4 + 10240 = 10244 bytes
  // and chunk 1 with 1 byte.
  const size_t capacity = Capacity(memo);
  std::vector<uint8_t> first;
  size_t offset = 0;
  uint32_t sequence = 0;
  while (offset < value.size()) {
    const size_t n = std::min(capacity, value.size() - offset);
    const auto content = value.subspan(offset, n);
    if (memo.is_blob() && sequence == 0) {
      first.resize(kBlobLengthSize + n);
      // The length written is the whole value's size, not the size of this chunk.
      WriteLength(static_cast<uint32_t>(value.size()), first.data());
      std::copy(content.begin(), content.end(),
                first.begin() + kBlobLengthSize);
      // `first` is a local buffer, so `fn` must copy the bytes before it returns.
      fn(static_cast<uint16_t>(sequence), std::span<const uint8_t>(first));
    } else {
      fn(static_cast<uint16_t>(sequence), content);
    }
    offset += n;
    ++sequence;
  }
}

}  // namespace

void InsertThroughCursor(PtfCursor& cursor, RecordPtr record) {
  RecordNode* current = CursorLocate(cursor);
  // With no located record, or on the last record of its page, the record goes through CursorSet
  // instead.
  if (current != nullptr && PageTree::Successor(current) != nullptr) {
    CursorInsert(cursor, std::move(record));
  } else {
    CursorSet(cursor, std::move(record), /*insert_first=*/true);
  }
}

int ResizeBlob(PtfMemo& memo, uint64_t size) {
  // Checked before any allocation, so a refused size leaves the block as it was.
  if (size > kBlobSizeLimit) return fileaccess::kErrUnsupportedDriverFunction;
  try {
    if (size == 0) {
      // Swapping with an empty vector releases the capacity as well; resize(0) would keep it.
      std::vector<uint8_t>().swap(memo.blob);
    } else {
      // Growth is zero-filled and existing bytes up to the new size are kept.
      memo.blob.resize(static_cast<size_t>(size));
    }
  } catch (const std::bad_alloc&) {
    return fileaccess::kErrUnsupportedDriverFunction;
  } catch (const std::length_error&) {
    return fileaccess::kErrUnsupportedDriverFunction;
  }
  return 0;
}

void MakeWatchCopies(PtfTable& table) {
  for (PtfMemo& memo : table.memos) {
    if (!memo.is_blob() && memo.watch_copy.empty() && memo.size > 0) {
      // Copies that already exist are kept. A new copy starts as blanks, so bytes that a read does
      // not overwrite compare as blank.
      memo.watch_copy.assign(memo.size, static_cast<char>(kMemoFill));
    }
  }
}

int ReadMemos(PtfTable& table, const StoredNumber& record, bool watch) {
  PtfFile& file = *table.file;
  int result = 0;
  // One pointer serves all memos, because the chunks lie in memo-number order.
  RecordNode* chunk = FirstChunk(file, table.table_number, record);
  for (size_t i = 0; i < table.memos.size(); ++i) {
    PtfMemo& memo = table.memos[i];
    const bool oem = StoredAsOem(table, memo);
    const bool watching =
        watch && !memo.is_blob() && memo.watch_copy.size() >= memo.size;
    uint8_t* target =
        memo.is_blob() ? nullptr : reinterpret_cast<uint8_t*>(memo.value);
    size_t expected = memo.is_blob() ? 0 : memo.size;
    // A MEMO without a buffer still has its chunks stepped over, but nothing is copied.
    if (target == nullptr) expected = 0;
    size_t offset = 0;
    bool first = true;
    bool blob_failed = false;
    // Chunks of memos that come before this one and are not declared (a
    // damaged file) are passed over.
    while (chunk != nullptr && MemoNumberOf(*chunk) < i) {
      chunk = NextChunk(file, *chunk, table.table_number, record);
    }
    for (; chunk != nullptr && MemoNumberOf(*chunk) == i;
         chunk = NextChunk(file, *chunk, table.table_number, record),
         first = false) {
      std::span<const uint8_t> content = chunk->data();
      if (memo.is_blob()) {
        // After a failed allocation, the remaining chunks of this BLOB are passed over. Result 8
        // is kept while the following memos are still read.
        if (blob_failed) continue;
        if (first) {
          // The first chunk met must be sequence 0 and carry the four length bytes.
          if (SequenceOf(*chunk) != 0 || content.size() < kBlobLengthSize) {
            RaiseFail(fail::kBlobChunkBad);
          }
          const uint32_t length = ReadLength(content);
          if (length > kBlobSizeLimit) RaiseFail(fail::kBlobChunkBad);
          content = content.subspan(kBlobLengthSize);
          // The block is made anew: old contents are not kept.
          std::vector<uint8_t>().swap(memo.blob);
          if (ResizeBlob(memo, length) != 0) {
            blob_failed = true;
            result = fileaccess::kErrInsufficientMemory;
            continue;
          }
          target = memo.blob.data();
          expected = length;
        }
      }
      // `offset` counts every stored byte, so stored bytes past the buffer are dropped: a
      // MEMO(100) with 150 stored bytes takes 100.
      if (offset < expected) {
        const size_t n = std::min(content.size(), expected - offset);
        std::memcpy(target + offset, content.data(), n);
        if (watching) {
          // The WATCH copy receives the bytes before the code-page conversion, so MemosChanged
          // compares against the stored form.
          std::memcpy(memo.watch_copy.data() + offset, content.data(), n);
        }
        if (oem) {
          platform::OemToAnsi(reinterpret_cast<char*>(target + offset), n);
        }
      }
      offset += content.size();
    }
    // `first` is still true only when no chunk of this BLOB was found.
    if (memo.is_blob() && first) {
      ResizeBlob(memo, 0);  // no chunks: no block
      continue;
    }
    if (offset < expected) {
      // Whatever the chunks did not cover is blank-filled. This also applies to a BLOB whose
      // chunks hold fewer bytes than its stated length.
      std::memset(target + offset, kMemoFill, expected - offset);
    }
    if (watching && offset < memo.size) {
      std::memset(memo.watch_copy.data() + offset, kMemoFill,
                  memo.size - offset);
    }
  }
  return result;
}

void WriteNewMemos(PtfTable& table, const StoredNumber& record) {
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < table.memos.size(); ++i) {
    PtfMemo& memo = table.memos[i];
    // The one scratch buffer is reused for each memo; its value is used up before the next call.
    const std::span<const uint8_t> value = StoredValue(table, memo, &scratch);
    ForEachNewChunk(
        memo, value, [&](uint16_t sequence, std::span<const uint8_t> bytes) {
          RecordPtr chunk = MakeMemoChunkProbe(
              table.table_number, record, static_cast<uint8_t>(i), sequence);
          chunk->bytes.insert(chunk->bytes.end(), bytes.begin(), bytes.end());
          // A memo with a chunk cursor inserts through it; otherwise the chunk goes in from the
          // root.
          if (memo.chunk_cursor) {
            InsertThroughCursor(*memo.chunk_cursor, std::move(chunk));
          } else {
            InsertRecord(*table.file, std::move(chunk));
          }
        });
  }
}

// Example: 600 stored characters whose last one changes. New chunks 0 and 1 equal the stored ones
// and are kept. New chunk 2 differs, so stored (0,2) is deleted and the new one inserted, giving
// kept 2, deleted 1, inserted 1.
MemoWriteCounts WriteMemos(PtfTable& table, const StoredNumber& record) {
  PtfFile& file = *table.file;
  MemoWriteCounts counts;
  std::vector<StoredChunk> stored =
      GatherChunks(file, table.table_number, record);
  size_t at = 0;  // the stored chunk at hand
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < table.memos.size(); ++i) {
    PtfMemo& memo = table.memos[i];
    // Stored chunks of undeclared memos before this one are left alone.
    while (at < stored.size() && stored[at].memo < i) ++at;
    const std::span<const uint8_t> value = StoredValue(table, memo, &scratch);
    ForEachNewChunk(
        memo, value, [&](uint16_t sequence, std::span<const uint8_t> bytes) {
          if (at < stored.size() && stored[at].memo == i &&
              stored[at].sequence == sequence &&
              std::ranges::equal(stored[at].record->data(), bytes)) {
            ++at;
            ++counts.kept;
            return;
          }
          // Stored chunks up to and including this sequence are deleted. Shortening 600 bytes to
          // 100 deletes stored chunk 0 here, and the loop below deletes chunks 1 and 2, three in
          // all.
          while (at < stored.size() && stored[at].memo == i &&
                 stored[at].sequence <= sequence) {
            DeleteKey(file, stored[at].record->key());
            ++at;
            ++counts.deleted;
          }
          RecordPtr chunk = MakeMemoChunkProbe(
              table.table_number, record, static_cast<uint8_t>(i), sequence);
          chunk->bytes.insert(chunk->bytes.end(), bytes.begin(), bytes.end());
          InsertRecord(file, std::move(chunk));
          ++counts.inserted;
        });
    // Stored chunks beyond the new value's last chunk, including all of them when the value is now
    // empty.
    while (at < stored.size() && stored[at].memo == i) {
      DeleteKey(file, stored[at].record->key());
      ++at;
      ++counts.deleted;
    }
  }
  return counts;
}

void DeleteMemos(PtfTable& table, const StoredNumber& record) {
  // Every chunk is gathered and copied first, so the deletions do not disturb the walk.
  PtfFile& file = *table.file;
  for (const StoredChunk& chunk :
       GatherChunks(file, table.table_number, record)) {
    DeleteKey(file, chunk.record->key());
  }
}

bool MemosChanged(PtfTable& table, const StoredNumber& record) {
  PtfFile& file = *table.file;
  RecordNode* chunk = FirstChunk(file, table.table_number, record);
  for (size_t i = 0; i < table.memos.size(); ++i) {
    const PtfMemo& memo = table.memos[i];
    while (chunk != nullptr && MemoNumberOf(*chunk) < i) {
      chunk = NextChunk(file, *chunk, table.table_number, record);
    }
    // Memos that are not compared still have their chunks stepped over, to keep the shared pointer
    // on the right memo.
    const bool compared =
        !memo.is_blob() && memo.watch_copy.size() >= memo.size;
    size_t offset = 0;
    for (; chunk != nullptr && MemoNumberOf(*chunk) == i;
         chunk = NextChunk(file, *chunk, table.table_number, record)) {
      if (!compared) continue;
      const auto content = chunk->data();
      // Stored bytes beyond the copy's size count as a change, and this check also keeps the
      // comparison inside the copy. A value grown from 600 to 601 characters within the size fails
      // the equal check instead, because the copy holds a blank at byte 600.
      if (offset + content.size() > memo.size) return true;
      if (!std::equal(content.begin(), content.end(),
                      reinterpret_cast<const uint8_t*>(memo.watch_copy.data() +
                                                       offset))) {
        return true;
      }
      offset += content.size();
    }
    if (!compared) continue;
    // The stored value ends here: the rest of what was read must be the
    // blanks a stored value leaves off.
    for (size_t k = offset; k < memo.size; ++k) {
      if (memo.watch_copy[k] != static_cast<char>(kMemoFill)) return true;
    }
  }
  return false;
}

}  // namespace ptf
