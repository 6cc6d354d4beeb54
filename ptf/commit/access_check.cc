// The access check, recovery of a pending log (Replay, Finalize) and the
// truncation at close.
#include <algorithm>
#include <array>
#include <cassert>

#include "platform/clock.h"
#include "ptf/commit/commit_log.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/transaction_marker.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace ar = access_result;

namespace {

// A control file is opened read-only, denying nothing, through the open
// path.
constexpr uint32_t kControlFileMode =
    open_mode::kAccessRead | open_mode::kShareDenyNone;
constexpr uint32_t kControlFileRetryMilliseconds = 1;

bool LogPending(const PtfHeader& header) {
  return header.log_start != header.log_end;
}

// Whether the in-memory state already reads the pending log of `disk`
// through the remap: the header in memory is that log's header copy and
// the remap holds the copy's position.
bool ReadsThroughLog(PtfFile& file, const PtfHeader& disk) {
  const std::optional<int64_t> copy_at = file.cache().LookupRemap(0);
  return copy_at && *copy_at == int64_t{disk.log_end} - kHeaderSize &&
         file.header.log_start == disk.log_start &&
         file.header.log_end == disk.log_end;
}

}  // namespace

CommitProtocol::CommitProtocol(platform::FileSystem* fs, RecordTreeHooks* tree,
                               platform::WaitObserver* waits)
    : fs_(fs), tree_(tree), waits_(waits) {}

int CommitProtocol::AccessCheck(PtfFile& file, bool wait) {
  FileState& state = StateOf(file);
  if (state.period != AccessPeriod::kNone) {
    // Invariant 3: the period held is the one of the mode.
    assert((state.period == AccessPeriod::kRead) ==
           (state.mode == AccessMode::kRead));
    return ar::kOk;
  }
  if (file.shared()) {
    const LockTarget target =
        file.read_mode() ? LockTarget::kReaderSlot : LockTarget::kWriterByte;
    if (LockAttempt(file.os_file, target, wait, nullptr, waits_) != 0) {
      return ar::kLockNotObtained;
    }
  }
  state.period = file.read_mode() ? AccessPeriod::kRead : AccessPeriod::kWrite;
  int result;
  try {
    result = CheckHeader(file);
  } catch (...) {
    ForgetMemory(file);
    throw;
  }
  if (result == ar::kLockNotObtained) {
    // The period does not start: nothing was settled.
    EndAccess(file);
  }
  return result;
}

int CommitProtocol::CheckHeader(PtfFile& file) {
  // Nobody else writes a file that is not shared. But a pending log that
  // this station only read through (or ignored) in read mode must be
  // settled before it writes; the in-memory header then still shows the
  // log's bounds.
  FileState& state = StateOf(file);
  const bool current = state.header == HeaderState::kCurrent;
  if (!file.shared() && current &&
      (file.read_mode() || !LogPending(file.header))) {
    return ar::kOk;
  }

  PtfHeader disk;
  switch (ReadHeaderForCheck(file.os_file, &disk)) {
    case HeaderRead::kNewFile:
      file.header.magic = kMagic;
      state.header = HeaderState::kCurrent;
      return ar::kOk;
    case HeaderRead::kNotPtf:
      return ar::kNotPtf;
    case HeaderRead::kHeader:
      break;
  }
  // The memory is current unless another station committed since. A log
  // armed on disk counts as newer too, unless a reader already reads
  // through it: a commit arms its log under the old ChangeCount, and a
  // station that kept that count must not go on as if nothing were pending.
  // A reader would miss the committed state; a writer would commit over the
  // pending log, whose pages never reached their homes, and mix or lose it.
  if (current && disk.change_count <= file.header.change_count &&
      (!LogPending(disk) ||
       (file.read_mode() && ReadsThroughLog(file, disk)))) {
    return ar::kOk;
  }
  file.cache().DropAll();
  file.header = disk;
  state.header = HeaderState::kCurrent;
  if (!LogPending(disk)) return ar::kOk;

  // A commit log is pending: walk it and read the header copy through it.
  std::optional<WalkedLog> log = WalkLog(file.os_file, disk);
  Unfinished unfinished = Unfinished::kNo;
  if (log) {
    for (const LogBlock& block : log->blocks) {
      file.cache().AddRemap(block.home, block.position);
    }
    file.header = log->copy;
    unfinished = TransactionUnfinished(file);
    if (unfinished == Unfinished::kUndecided) {
      ForgetMemory(file);
      return ar::kLockNotObtained;
    }
  }
  if (!log || unfinished == Unfinished::kYes) {
    // Abandoned: the old state stands, as the header at 0 describes it.
    file.cache().DropAll();
    CheckRegionTable(disk);
    file.header = disk;
    if (file.read_mode()) return ar::kOk;
    return SettleLog(file, /*committed=*/false);
  }
  // Committed: readers read the new state through the remap.
  if (file.read_mode()) return ar::kOk;
  file.cache().DropAll();
  return SettleLog(file, /*committed=*/true);
}

int CommitProtocol::SettleLog(PtfFile& file, bool committed) {
  // A deny-write station repairs the log holding the writer byte. Every
  // writer also holds the all-slots lock meanwhile, as a commit does, so
  // that no reader reads the header or a page while it is being rewritten.
  const bool take_writer_byte = file.deny_write();
  if (take_writer_byte) {
    LockAttempt(file.os_file, LockTarget::kWriterByte, /*wait=*/true, nullptr,
                waits_);
  }
  int error = TakeAllSlots(file);
  if (error == 0) {
    file.os_file.ClearWriteError();
    if (committed) Replay(file);
    PtfHeader settled;
    error = Finalize(file, &settled);
    // The memory now describes exactly the settled state on disk.
    if (error == 0) file.header = settled;
    ReleaseAllSlots(file);
  }
  if (take_writer_byte) Unlock(file.os_file, LockTarget::kWriterByte);
  if (error != 0) {
    // The log stays armed on disk; the next access tries again.
    ForgetMemory(file);
    return ar::kLockNotObtained;
  }
  return ar::kOk;
}

void CommitProtocol::Replay(PtfFile& file) {
  const int64_t start = file.header.log_start;
  const int64_t end = file.header.log_end;
  std::vector<uint8_t> block;
  for (int64_t position = start; position < end;) {
    const std::optional<LogBlock> head =
        ReadLogBlockHead(file.os_file, position, start, end);
    if (!head) RaiseFail(fail::kLogBlockBad);
    block.resize(head->length);
    file.os_file.ReadExact(position, block.data(), block.size());
    file.os_file.WriteAt(head->home, block.data(), block.size());
    position += head->length;
  }
}

int CommitProtocol::Finalize(PtfFile& file, PtfHeader* written,
                             DisarmFlush flush) {
  PtfOsFile& os = file.os_file;
  FileState& state = StateOf(file);
  // Everything the disarmed header stands for must be durable first.
  if (os.write_error() != 0) return os.write_error();
  if (const int error = os.Flush(); error != 0) return error;
  // That flush also made an earlier disarm durable.
  state.disarm = DisarmState::kDurable;
  std::array<uint8_t, kHeaderSize> bytes;
  os.ReadExact(0, bytes.data(), bytes.size());
  PtfHeader header = LoadHeader(bytes);
  if (!header.valid() || !RegionTableValid(header)) {
    RaiseFail(fail::kCommitHeaderBad);
  }
  const int64_t log_start = header.log_start;
  const int64_t log_end = header.log_end;
  header.log_start = header.log_end = static_cast<uint32_t>(DataEnd(header));
  ++header.change_count;
  StoreHeader(header, bytes);
  os.WriteAt(0, bytes.data(), bytes.size());
  if (os.write_error() != 0) return os.write_error();
  if (flush == DisarmFlush::kWithNextFlush && !file.shared()) {
    // Nobody else writes the file until this station gives it up: the
    // disarm becomes durable with the next flush, and until then the log
    // it disarms stays untouched (see StageLocked), so that a power loss
    // that keeps the armed header still finds the whole log.
    state.disarm = DisarmState::kPending;
    state.undurable_log_start = log_start;
    state.undurable_log_end = log_end;
  } else {
    // A failure of this flush leaves either the armed or the disarmed
    // header on disk; both stand for the same state.
    os.Flush();
  }
  if (written != nullptr) *written = header;
  return 0;
}

int CommitProtocol::MakeDisarmDurable(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.disarm == DisarmState::kDurable) return 0;
  const int error = file.os_file.Flush();
  if (error == 0) state.disarm = DisarmState::kDurable;
  return error;
}

void CommitProtocol::Closing(PtfFile& file) { MakeDisarmDurable(file); }

void CommitProtocol::TruncateAtClose(PtfFile& file) {
  if (file.in_transaction()) return;
  // A file opened for reading only is left exactly as it was, stale bytes
  // past its data included: it may be a backup on a medium nobody can
  // write, or be read by another run at the same time.
  if (!file.os_file.writable()) return;
  // The growth room between regions goes first, so that the cut removes
  // the free units it leaves at the end. A failed compaction leaves the
  // last durable state, valid with its gaps.
  CompactBeforeRelease(file);
  if (AccessCheck(file, /*wait=*/true) != ar::kOk) {
    RaiseFail(fail::kTruncateAccess);
  }
  // Cut at the data end of the state on disk, and only while no log is
  // pending there: the in-memory header may hold uncommitted space changes
  // or the copy of a pending log that readers still read through. A
  // disarm not yet durable is made so first: the cut removes its log.
  if (MakeDisarmDurable(file) != 0) return;
  PtfHeader disk;
  if (ReadHeaderForCheck(file.os_file, &disk) != HeaderRead::kHeader) return;
  if (LogPending(disk)) return;
  // Only a file that is longer is cut: setting the size of a file that
  // already has it would still touch its modification time, and a file
  // that was only read must come out of a run unchanged.
  const int64_t data_end = DataEnd(disk);
  if (file.os_file.Size() > data_end) file.os_file.Truncate(data_end);
}

Unfinished CommitProtocol::TransactionUnfinished(PtfFile& file) {
  std::vector<uint8_t> data;
  if (!tree_->FindData(file, kMarkerKey, &data)) return Unfinished::kNo;
  const std::optional<TransactionMarker> marker = DecodeMarker(data);
  if (!marker) return Unfinished::kYes;
  // Control files never carry markers. One that does (a damaged file, or a
  // marker naming its own file) would open control files without end; its
  // log counts as unfinished instead.
  if (control_file_depth_ > 0) return Unfinished::kYes;
  const std::string name = ControlFileOf(*marker, file.os_file.name());

  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(++d) {}
    ~DepthGuard() { --depth; }
  } guard(control_file_depth_);
  PtfFile control(fs_, this, tree_->NewRecordSets());
  int result;
  for (int tries = 0; (result = control.Open(name, kControlFileMode, "")) ==
                      ar::kLockNotObtained;
       ++tries) {
    if (tries >= control_file_retries) return Unfinished::kUndecided;
    platform::SleepMilliseconds(kControlFileRetryMilliseconds);
  }
  if (result != 0) return Unfinished::kYes;
  const bool present =
      tree_->FindData(control, ControlRecordKey(marker->id), &data);
  control.Destroy();
  return present ? Unfinished::kYes : Unfinished::kNo;
}

}  // namespace ptf
