// GETSTATE, RESTORESTATE and FREESTATE: a table's position and buffers saved
// under a handle and put back later.
//
// RESTORESTATE rebuilds the saved state by re-issuing the operations that
// made it through the file access layer (which re-enters the driver on this
// thread): OPEN or CLOSE, STREAM and LOCK, a re-read of the saved record,
// the saved SET or RESET, WATCH and HOLD. Each of them keeps the table's
// state word and the frame's records as any operation does. A nested
// operation may replace the table's driver state (a failed OPEN leaves it
// to be discarded), so the table is always looked up afresh from the
// descriptor.
#include <optional>
#include <string>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/rules.h"
#include "ptf/driver/state_snapshot.h"

namespace ptf::handlers {

namespace {

using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;
using fileaccess::OpCode;

// A handle that names no snapshot (freed, used up, or never given out).
constexpr int kUnknownSnapshot = fileaccess::kErrEntryNotFound;

bool Is(int32_t code, DriverOp op) { return code == OpCode(op); }

bool IsSequentialRead(int32_t op) {
  return Is(op, DriverOp::kNEXT) || Is(op, DriverOp::kPREVIOUS) ||
         Is(op, DriverOp::kSKIP);
}

// The frame's records of the last operation, which the re-issued
// operations overwrite; RESTORESTATE leaves them as they were before it.
// The position of the record last read stays as the re-read left it: it is
// where the restored sequence stands.
struct LastOperationRecords {
  int32_t last_op;
  int32_t last_result;
  int32_t last_sequential_op;

  static LastOperationRecords Of(const DriverTable& t) {
    return {t.last_op, t.last_result, t.last_sequential_op};
  }
  void PutBack(DriverTable& t) const {
    t.last_op = last_op;
    t.last_result = last_result;
    t.last_sequential_op = last_sequential_op;
  }
};

// One restore of snapshot `s` onto the table of `descriptor`.
class Restore {
 public:
  Restore(FileDescriptor* descriptor, const StateSnapshot& s)
      : descriptor_(descriptor), s_(s) {}

  int Run(bool restore_buffers) {
    fileaccess::ClearError();
    DriverTable* before = Table();
    const LastOperationRecords records = LastOperationRecords::Of(*before);
    before->resume_position.reset();
    // Step 1: unless the snapshot's buffers go back, the buffers as they
    // are now do.
    std::optional<SavedBuffers> current;
    if (!restore_buffers) {
      current = SavedBuffers::Take(*before, /*with_blobs=*/true);
    }

    const int result = RebuildState();

    // A nested operation whose table could not be attached again leaves
    // none; its failure is the result.
    DriverTable* t = Table();
    if (t == nullptr) return result != 0 ? result : ERRORCODE();
    const int put_back = (current ? *current : s_.buffers).PutBack(*t);
    records.PutBack(*t);
    t->history = s_.history;
    t->resume_position = std::move(resume_);
    return result != 0 ? result : put_back;
  }

 private:
  DriverTable* Table() const { return AttachedTable(descriptor_); }
  bool Saved(uint32_t bits) const { return (s_.state & bits) != 0; }
  bool OpenNow() const {
    const DriverTable* t = Table();
    return t != nullptr && (t->state & TableState::kOpen) != 0;
  }

  // The key of the snapshot's sequence, as the table has it now.
  KeyDescriptor* Key(int32_t ordinal) const {
    DriverTable* t = Table();
    const PtfKey* key = t != nullptr ? KeyAt(*t, ordinal) : nullptr;
    return key != nullptr ? key->descriptor : nullptr;
  }

  // Steps 2 to 6; returns the restore's result.
  int RebuildState() {
    if (!Saved(TableState::kOpen)) {
      if (OpenNow()) fileaccess::Close(descriptor_);
      return ERRORCODE();
    }
    if (!OpenNow()) {
      fileaccess::Open(descriptor_, static_cast<int32_t>(s_.open_mode));
      if (const int rc = ERRORCODE(); rc != 0) return rc;
    }
    if (Saved(TableState::kStreaming)) fileaccess::Stream(descriptor_);
    if (Saved(TableState::kLocked)) fileaccess::LockFile(descriptor_);

    const int result = ReadAgain();
    SetSequence();
    // Requests that were waiting for the next read wait for it again.
    if (Saved(TableState::kWatchRequested)) fileaccess::Watch(descriptor_);
    if (Saved(TableState::kHoldRequested)) Hold();
    if (result == 0) fileaccess::ClearError();
    return result;
  }

  // Step 4: the saved record is read again. A record that was watched or
  // held when the state was saved is watched or held again by the re-read.
  int ReadAgain() {
    const bool sequential = IsSequentialRead(s_.sequential_op);
    if (s_.sequential_op == 0 ||
        (!sequential && !Saved(TableState::kRecordCurrent))) {
      // Nothing was read, or the record read is gone (DELETE): no record
      // is current.
      fileaccess::GetFilePtr(descriptor_, 0);
      return 0;
    }
    if (Saved(TableState::kWatched)) fileaccess::Watch(descriptor_);
    if (Saved(TableState::kHeld)) Hold();
    if (!sequential) {
      fileaccess::RegetFile(descriptor_, s_.restore_position);
      return ERRORCODE();
    }
    KeyDescriptor* const key = Key(s_.sequence_key);
    ResetTo(key, s_.restore_position);
    if (const int rc = ERRORCODE(); rc != 0) return rc;
    if (Is(s_.sequential_op, DriverOp::kPREVIOUS)) {
      fileaccess::Previous(descriptor_);
    } else {
      fileaccess::Next(descriptor_);
    }
    if (const int rc = ERRORCODE(); rc != 0) return rc;
    const std::string now = key != nullptr
                                ? fileaccess::PositionKey(key)
                                : fileaccess::PositionFile(descriptor_);
    if (now != s_.restore_position) return fileaccess::kErrRecordNotFound;
    reread_ = true;
    return 0;
  }

  // Step 5: the saved SET or RESET is made again; after a sequential read
  // that was not read again, the next NEXT, PREVIOUS or SKIP resumes from
  // the saved record's position.
  void SetSequence() {
    const int32_t op = s_.positioning_op;
    KeyDescriptor* const key = Key(s_.sequence_key);
    if (s_.resume_position) {
      // Saved right after a restore whose resume position was still
      // waiting: it waits again.
      ResetTo(key, *s_.resume_position);
      resume_ = s_.resume_position;
      return;
    }
    if (IsSequentialRead(op)) {
      if (reread_ || s_.last_position.empty()) return;
      ResetTo(key, s_.last_position);
      resume_ = s_.last_position;
      return;
    }
    if (op == 0) return;
    // The SETs from key fields take them from the record buffer: the one
    // saved with the state.
    if (DriverTable* t = Table()) s_.buffers.PutBack(*t);
    if (Is(op, DriverOp::kSETfile)) {
      fileaccess::SetFile(descriptor_);
    } else if (Is(op, DriverOp::kSETfilekey)) {
      fileaccess::SetFileKey(Key(s_.set_key));
    } else if (Is(op, DriverOp::kSETfileptr)) {
      fileaccess::SetFilePtr(descriptor_, s_.set_pointer);
    } else if (Is(op, DriverOp::kSETkey)) {
      fileaccess::SetKey(key);
    } else if (Is(op, DriverOp::kSETkeykey)) {
      fileaccess::SetKeyKey(key, key);
    } else if (Is(op, DriverOp::kSETkeyptr)) {
      fileaccess::SetKeyPtr(key, s_.set_pointer);
    } else if (Is(op, DriverOp::kSETkeykeyptr)) {
      fileaccess::SetKeyKeyPtr(key, s_.set_pointer);
    } else if (Is(op, DriverOp::kRESETfile)) {
      fileaccess::ResetFile(descriptor_, s_.reset_position);
    } else if (Is(op, DriverOp::kRESETkey)) {
      fileaccess::ResetKey(key, s_.reset_position);
    }
  }

  void ResetTo(KeyDescriptor* key, const std::string& position) {
    if (key != nullptr) {
      fileaccess::ResetKey(key, position);
    } else {
      fileaccess::ResetFile(descriptor_, position);
    }
  }

  void Hold() {
    if (s_.hold_seconds < 0) {
      fileaccess::HoldFile(descriptor_);
    } else {
      fileaccess::HoldFileSec(descriptor_, s_.hold_seconds);
    }
  }

  FileDescriptor* const descriptor_;
  const StateSnapshot& s_;
  bool reread_ = false;  // step 4 read the saved record again
  std::optional<std::string> resume_;
};

}  // namespace

// GETSTATE: the value is the new snapshot's handle; with the flag set the
// BLOB values are kept too.
int GetState(OperationCall& c) {
  const bool with_blobs = (c.words.Int(0) & 0xFF) != 0;
  c.value = c.context->snapshots().Add(
      TakeSnapshot(*c.table, c.descriptor, with_blobs));
  return 0;
}

// RESTORESTATE: 47 for another table's snapshot (which stays kept); a
// restored snapshot is used up.
int RestoreState(OperationCall& c) {
  SnapshotRegistry& registry = c.context->snapshots();
  const SnapshotRegistry::Handle handle = c.words.Int(0);
  const bool restore_buffers = (c.words.Int(1) & 0xFF) != 0;
  const StateSnapshot* found = registry.Find(handle);
  if (found == nullptr) return kUnknownSnapshot;
  if (found->descriptor != c.descriptor) {
    return fileaccess::kErrInvalidRecordDeclaration;
  }
  const std::unique_ptr<StateSnapshot> snapshot = registry.Take(handle);
  c.table_replaced = true;
  return Restore(c.descriptor, *snapshot).Run(restore_buffers);
}

int FreeState(OperationCall& c) {
  return c.context->snapshots().Take(c.words.Int(0)) != nullptr
             ? 0
             : kUnknownSnapshot;
}

}  // namespace ptf::handlers
