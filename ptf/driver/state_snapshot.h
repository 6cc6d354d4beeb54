// Saved states of tables: what GETSTATE takes, RESTORESTATE puts back and
// FREESTATE throws away.
//
// A StateSnapshot holds a table's record buffer, memo values (and BLOB
// values when asked), its open mode, state and history words, the frame's
// record of the last positioning operation and of the last sequential
// read with the positions and arguments they used, the hold limit, and the
// position the restore re-reads from. Keys are kept as their ordinal among
// the table's keys, never as pointers, so that a snapshot that outlives
// its table's driver state refers to nothing freed.
//
// Programs hold a snapshot by a handle. The SnapshotRegistry of the driver
// context owns every snapshot and hands out the handles; a handle that was
// freed or used up is simply unknown, so a second FREESTATE or a
// RESTORESTATE after the first finds nothing and fails cleanly. The
// registry is used inside operations only, under the DriverLock.
#ifndef PTF_DRIVER_STATE_SNAPSHOT_H_
#define PTF_DRIVER_STATE_SNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileaccess/descriptors.h"
#include "ptf/driver/driver_table.h"

namespace ptf {

// A key of the table by its position among the declared keys; kNoKey for
// record order.
inline constexpr int32_t kNoKey = -1;

// The record buffer and memo values of a table at one moment.
class SavedBuffers {
 public:
  SavedBuffers() = default;
  // Copies the record buffer and every MEMO value of `table`; with
  // `with_blobs`, the BLOB values too.
  static SavedBuffers Take(const PtfTable& table, bool with_blobs);
  // Puts the copies back into `table`: as much as both sides hold when the
  // table's buffers have changed size meanwhile. BLOB values go back
  // through the BLOB operations; returns their result (0 when none).
  int PutBack(PtfTable& table) const;

 private:
  std::vector<uint8_t> record_;
  // One entry per memo of the table, in order: a MEMO's bytes, or a BLOB's
  // bytes when BLOBs were included, else nothing.
  std::vector<std::optional<std::vector<uint8_t>>> memos_;
};

struct StateSnapshot {
  // The table the snapshot belongs to; compared, never followed.
  const fileaccess::FileDescriptor* descriptor = nullptr;
  SavedBuffers buffers;
  uint32_t open_mode = 0;
  uint32_t state = 0;    // TableState bits
  uint32_t history = 0;  // StateHistory bits
  // The last SET, RESET, NEXT, PREVIOUS or SKIP (0: none) and the key of
  // the sequence in force.
  int32_t positioning_op = 0;
  int32_t sequence_key = kNoKey;
  int32_t set_key = kNoKey;  // the key given to SET(file, key)
  int32_t set_pointer = 0;
  std::string reset_position;
  // The last sequential operation and the position of the record last read
  // by NEXT or PREVIOUS.
  int32_t sequential_op = 0;
  std::string last_position;
  int32_t hold_seconds = 0;
  // The position the next NEXT, PREVIOUS or SKIP was to resume from (a
  // snapshot taken right after a restore).
  std::optional<std::string> resume_position;
  // The position the restore reads again: the last read's position after a
  // sequential read, else the current record's file position.
  std::string restore_position;
};

// Takes the snapshot of `table` (attached to `descriptor`).
std::unique_ptr<StateSnapshot> TakeSnapshot(
    DriverTable& table, const fileaccess::FileDescriptor* descriptor,
    bool with_blobs);

// The key of `table` at ordinal `index`, or null (kNoKey or out of range).
PtfKey* KeyAt(DriverTable& table, int32_t index);

class SnapshotRegistry {
 public:
  using Handle = int32_t;

  SnapshotRegistry() = default;
  SnapshotRegistry(const SnapshotRegistry&) = delete;
  SnapshotRegistry& operator=(const SnapshotRegistry&) = delete;

  // Keeps `snapshot` and returns its handle: positive, and not given to
  // any snapshot still kept.
  Handle Add(std::unique_ptr<StateSnapshot> snapshot);
  // The snapshot of `handle`, or null when the handle is unknown.
  StateSnapshot* Find(Handle handle) const;
  // Removes the snapshot of `handle` and hands it over (null when unknown).
  std::unique_ptr<StateSnapshot> Take(Handle handle);
  size_t size() const { return snapshots_.size(); }

 private:
  std::unordered_map<Handle, std::unique_ptr<StateSnapshot>> snapshots_;
  Handle last_ = 0;
};

}  // namespace ptf

#endif  // PTF_DRIVER_STATE_SNAPSHOT_H_
