// The BLOB operations and properties of record_ops.h.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "fileaccess/error_texts.h"
#include "ptf/records/memory_handles.h"
#include "ptf/records/memos.h"
#include "ptf/records/record_ops.h"

namespace ptf {

namespace {

// Every refusal in this file reports this one code: an unknown BLOB number, a negative start, or a
// handle that is too large or names no block.
constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;

// BLOB numbers count from 1 into table.memos. A number of 0, a number past the end, or a memo that
// is not a BLOB gives null, and callers refuse before they touch anything.
PtfMemo* BlobOf(PtfTable& table, uint32_t blob) {
  if (blob == 0 || blob > table.memos.size()) return nullptr;
  PtfMemo& memo = table.memos[blob - 1];
  return memo.is_blob() ? &memo : nullptr;
}

// The memory block handed out for each BLOB through its Handle property.
struct Published {
  // Publish holds this lock while it calls into the memory-handle registry, which takes its own
  // lock, so this mutex always comes first.
  std::mutex mutex;
  // The map is keyed by memo address, so each memo has at most one published block.
  std::map<const PtfMemo*, MemoryHandle> handles;
};

Published& PublishedHandles() {
  static Published* published = new Published;  // lives until the end
  return *published;
}

// The handle of a block holding the BLOB's contents as they are now; 0
// when the BLOB has none.
MemoryHandle Publish(const PtfMemo& memo) {
  Published& p = PublishedHandles();
  const std::lock_guard<std::mutex> lock(p.mutex);
  const auto it = p.handles.find(&memo);
  if (memo.blob.empty()) {
    if (it != p.handles.end()) {
      FreeMemoryBlock(it->second);
      p.handles.erase(it);
    }
    return 0;
  }
  // An existing block is rewritten in place, so the program keeps the handle it already has. If
  // that block was freed through its handle, a new block is made and replaces the entry.
  if (it != p.handles.end() && WriteMemoryBlock(it->second, memo.blob)) {
    return it->second;
  }
  const MemoryHandle handle = AllocateMemoryBlock(memo.blob);
  p.handles[&memo] = handle;
  return handle;
}

// A decimal number from `text`, characters other than digits skipped;
// saturates far above any BLOB size.
uint64_t DecimalValue(std::string_view text) {
  // The cap keeps value * 10 + 9 from overflowing. For example, "1,024 bytes" reads as 1024.
  constexpr uint64_t kCap = std::numeric_limits<uint64_t>::max() / 10 - 10;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') continue;
    value =
        std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), kCap);
  }
  return value;
}

}  // namespace

// Finds the published block of each of this table's memos by the memo's current address, frees the
// block and drops its entry.
void ReleaseBlobHandles(PtfTable& table) {
  Published& p = PublishedHandles();
  const std::lock_guard<std::mutex> lock(p.mutex);
  for (const PtfMemo& memo : table.memos) {
    const auto it = p.handles.find(&memo);
    if (it == p.handles.end()) continue;
    FreeMemoryBlock(it->second);
    p.handles.erase(it);
  }
}

int BlobSize(PtfTable& table, uint32_t blob, uint32_t* size) {
  *size = 0;
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  *size = static_cast<uint32_t>(memo->blob.size());
  return 0;
}

int BlobYield(PtfTable& table, uint32_t blob, int32_t first, int32_t last,
              std::string* bytes) {
  bytes->clear();
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  memo->blob_touched = true;
  const int64_t size = static_cast<int64_t>(memo->blob.size());
  // A request out of range gives no bytes but still succeeds. With a 10-byte BLOB, first 8 and
  // last 20 give end 10, so bytes 8 and 9 are returned.
  if (first < 0 || last < first || first >= size) return 0;
  const int64_t end = std::min<int64_t>(int64_t{last} + 1, size);
  bytes->assign(memo->blob.begin() + first, memo->blob.begin() + end);
  return 0;
}

int BlobTake(PtfTable& table, uint32_t blob, int32_t first, int32_t last,
             std::string_view bytes) {
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  if (last < first) return 0;
  if (first < 0) return kRefused;
  // Example: first 2, last 5 and two given bytes give count 4 and end 6. A shorter BLOB grows to
  // 6, bytes 2 and 3 are copied, and bytes 4 and 5 are zeroed.
  const uint64_t count = static_cast<uint64_t>(int64_t{last} - first + 1);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (end > memo->blob.size()) {
    if (const int r = ResizeBlob(*memo, end); r != 0) return r;
  }
  const size_t given =
      static_cast<size_t>(std::min<uint64_t>(count, bytes.size()));
  std::memcpy(memo->blob.data() + first, bytes.data(), given);
  std::memset(memo->blob.data() + first + given, 0,
              static_cast<size_t>(count) - given);
  return 0;
}

int BlobSetProperty(PtfTable& table, uint32_t blob, uint32_t property,
                    std::string_view value) {
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  const uint64_t number = DecimalValue(value);
  switch (property) {
    case kBlobPropSize:
      memo->blob_touched = true;
      return ResizeBlob(*memo, number);
    case kBlobPropHandle: {
      memo->blob_touched = true;
      // Handle 0 empties the BLOB. Any other handle must name an existing block, and a copy of
      // that block becomes the contents.
      if (number == 0) return ResizeBlob(*memo, 0);
      if (number > std::numeric_limits<MemoryHandle>::max()) return kRefused;
      const auto block = ReadMemoryBlock(static_cast<MemoryHandle>(number));
      if (!block) return kRefused;
      return SetBlobContents(table, blob, *block);
    }
    default:
      return 0;
  }
}

int BlobGetProperty(PtfTable& table, uint32_t blob, uint32_t property,
                    std::string* value) {
  *value = "0";
  // The value stays "0" when the BLOB is refused or the property is unknown.
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  switch (property) {
    case kBlobPropTouched:
      *value = memo->blob_touched ? "1" : "0";
      break;
    case kBlobPropSize:
      *value = std::to_string(memo->blob.size());
      break;
    // Each read republishes the current contents, so later changes show only after another read of
    // this property.
    case kBlobPropHandle:
      *value = std::to_string(Publish(*memo));
      break;
    default:
      break;
  }
  return 0;
}

int SetBlobContents(PtfTable& table, uint32_t blob,
                    std::span<const uint8_t> bytes) {
  PtfMemo* memo = BlobOf(table, blob);
  if (memo == nullptr) return kRefused;
  memo->blob_touched = true;
  // The BLOB is first resized to the exact length, then overwritten from its start.
  if (const int r = ResizeBlob(*memo, bytes.size()); r != 0) return r;
  std::copy(bytes.begin(), bytes.end(), memo->blob.begin());
  return 0;
}

}  // namespace ptf
