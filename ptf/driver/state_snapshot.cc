/*
 * Captures a table's buffers and positioning state in a StateSnapshot and keeps snapshots behind
 * integer handles. TakeSnapshot copies the record buffer and memos through SavedBuffers::Take and
 * stores keys as ordinals through OrdinalOf. It also chooses the position a restore reads again:
 * the last sequential read's position while that sequence still stands, else the current record's
 * file position. KeyAt turns an ordinal back into a key, and the registry adds, finds and takes
 * out snapshots by handle.
 */
#include "ptf/driver/state_snapshot.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "fileaccess/driver_interface.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"

namespace ptf {

namespace {

using fileaccess::DriverOp;
using fileaccess::OpCode;

bool IsSequentialRead(int32_t op) {
  return op == OpCode(DriverOp::kNEXT) || op == OpCode(DriverOp::kPREVIOUS) ||
         op == OpCode(DriverOp::kSKIP);
}

// Matches by address within table.keys, so `key` must point into this same table's vector; null or
// any other pointer gives kNoKey.
int32_t OrdinalOf(const DriverTable& table, const PtfKey* key) {
  for (size_t i = 0; i < table.keys.size(); ++i) {
    if (&table.keys[i] == key) return static_cast<int32_t>(i);
  }
  return kNoKey;
}

// Matches by descriptor rather than by address; a null or unmatched descriptor gives kNoKey.
int32_t OrdinalOf(const DriverTable& table,
                  const fileaccess::KeyDescriptor* key) {
  if (key == nullptr) return kNoKey;
  for (size_t i = 0; i < table.keys.size(); ++i) {
    if (table.keys[i].descriptor == key) return static_cast<int32_t>(i);
  }
  return kNoKey;
}

// Whether the current record is the one the last NEXT or PREVIOUS read,
// at the same place in the sequence.
bool StillWhereReadLeftIt(DriverTable& table) {
  // Without a current record, a recorded read position or an open file there is nothing to
  // compare, so the sequence counts as broken.
  if ((table.state & TableState::kRecordCurrent) == 0 ||
      table.last_position.empty() || !table.file_open()) {
    return false;
  }
  // Derives the current position the same way, along the current key or in file order when there
  // is none, so the two encoded strings can be compared byte for byte.
  std::string now;
  if (table.current_key != nullptr) {
    PositionKey(table, *table.current_key, &now);
  } else {
    PositionFile(table, &now);
  }
  return now == table.last_position;
}

}  // namespace

SavedBuffers SavedBuffers::Take(const PtfTable& table, bool with_blobs) {
  SavedBuffers saved;
  // A table without a record buffer saves an empty record, and PutBack then copies nothing into
  // it.
  if (table.record_buffer != nullptr) {
    saved.record_.assign(table.record_buffer,
                         table.record_buffer + table.record_length);
  }
  // One slot per memo lets PutBack match memos by index; a BLOB without `with_blobs`, or a memo
  // with no value, leaves its slot empty.
  saved.memos_.resize(table.memos.size());
  for (size_t i = 0; i < table.memos.size(); ++i) {
    const PtfMemo& memo = table.memos[i];
    if (memo.is_blob()) {
      if (with_blobs) saved.memos_[i] = memo.blob;
    } else if (memo.value != nullptr) {
      saved.memos_[i].emplace(memo.value, memo.value + memo.size);
    }
  }
  return saved;
}

int SavedBuffers::PutBack(PtfTable& table) const {
  if (table.record_buffer != nullptr) {
    // Copies only the overlap: 120 saved bytes into a 100-byte buffer copies 100; 80 saved bytes
    // leave the last 20 bytes as they were.
    std::memcpy(table.record_buffer, record_.data(),
                std::min<size_t>(record_.size(), table.record_length));
  }
  int result = 0;
  const size_t count = std::min(memos_.size(), table.memos.size());
  for (size_t i = 0; i < count; ++i) {
    // Empty slots were never saved, so those memos keep their current values.
    if (!memos_[i]) continue;
    PtfMemo& memo = table.memos[i];
    const std::vector<uint8_t>& bytes = *memos_[i];
    if (memo.is_blob()) {
      // SetBlobContents takes 1-based numbers, hence i + 1.
      const int rc =
          SetBlobContents(table, static_cast<uint32_t>(i + 1), bytes);
      // Keeps the first BLOB error but still restores every later memo.
      if (result == 0) result = rc;
    } else if (memo.value != nullptr) {
      std::memcpy(memo.value, bytes.data(),
                  std::min<size_t>(bytes.size(), memo.size));
    }
  }
  return result;
}

std::unique_ptr<StateSnapshot> TakeSnapshot(
    DriverTable& table, const fileaccess::FileDescriptor* descriptor,
    bool with_blobs) {
  auto snapshot = std::make_unique<StateSnapshot>();
  snapshot->descriptor = descriptor;
  snapshot->buffers = SavedBuffers::Take(table, with_blobs);
  snapshot->open_mode = table.open_mode;
  snapshot->state = table.state;
  snapshot->history = table.history;
  snapshot->positioning_op = table.positioning_op;
  // Ordinals instead of pointers, so the snapshot holds nothing pointing into the table's key
  // vector.
  snapshot->sequence_key = OrdinalOf(table, table.current_key);
  snapshot->set_key = OrdinalOf(table, table.set_key);
  snapshot->set_pointer = table.set_pointer;
  snapshot->reset_position = table.reset_position;
  snapshot->sequential_op = table.last_sequential_op;
  snapshot->last_position = table.last_position;
  snapshot->hold_seconds = table.hold_seconds;
  snapshot->resume_position = table.resume_position;
  if (!IsSequentialRead(snapshot->sequential_op) &&
      IsSequentialRead(table.positioning_op) && StillWhereReadLeftIt(table)) {
    // Operations that neither read nor moved the row (a POSITION, a BLOB
    // or property operation, a PUT that kept the key) came after the last
    // NEXT or PREVIOUS: the sequence is restored as after that read.
    snapshot->sequential_op = table.positioning_op;
  }
  // Reads the sequential_op settled just above, so that adjustment must come before this choice.
  if (IsSequentialRead(snapshot->sequential_op)) {
    snapshot->restore_position = table.last_position;
  } else {
    // The record number of the current row (zeros when there is none).
    PositionFile(table, &snapshot->restore_position);
  }
  return snapshot;
}

PtfKey* KeyAt(DriverTable& table, int32_t index) {
  // Negative indexes, kNoKey among them, and indexes past the end give null instead of an
  // out-of-range access.
  if (index < 0 || static_cast<size_t>(index) >= table.keys.size()) {
    return nullptr;
  }
  return &table.keys[static_cast<size_t>(index)];
}

SnapshotRegistry::Handle SnapshotRegistry::Add(
    std::unique_ptr<StateSnapshot> snapshot) {
  do {
    // Wraps from the largest handle back to 1, skipping 0 and negatives, and steps over handles
    // still held, so a live handle is never given twice.
    last_ = last_ == std::numeric_limits<Handle>::max() ? 1 : last_ + 1;
  } while (snapshots_.count(last_) != 0);
  snapshots_.emplace(last_, std::move(snapshot));
  return last_;
}

StateSnapshot* SnapshotRegistry::Find(Handle handle) const {
  const auto it = snapshots_.find(handle);
  return it == snapshots_.end() ? nullptr : it->second.get();
}

std::unique_ptr<StateSnapshot> SnapshotRegistry::Take(Handle handle) {
  const auto it = snapshots_.find(handle);
  if (it == snapshots_.end()) return nullptr;
  // Moves ownership out before erasing, so the erase does not destroy the snapshot; a second Take
  // of the same handle returns null.
  std::unique_ptr<StateSnapshot> snapshot = std::move(it->second);
  snapshots_.erase(it);
  return snapshot;
}

}  // namespace ptf
