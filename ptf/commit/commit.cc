// The commit (Stage, Finish), the access period (Release, BeginWrite,
// EndWrite), Discard and the lock ids.
#include <algorithm>
#include <array>
#include <cassert>

#include "ptf/commit/commit_protocol.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/space.h"

namespace ptf {

namespace {

// Space management moves pages through the record tree.
class HookPageMover : public PageMover {
 public:
  HookPageMover(RecordTreeHooks* tree, PtfFile* file)
      : tree_(*tree), file_(*file) {}
  void MovePage(int32_t from, int32_t to) override {
    tree_.MovePage(file_, from, to);
  }

 private:
  RecordTreeHooks& tree_;
  PtfFile& file_;
};

void EnsureImage(PtfPage& page, PageEncoder& encoder) {
  if (page.image.empty()) {
    page.image = encoder.Encode(*page.records, page.level, page.size_estimate);
  }
}

std::array<uint8_t, kHeaderSize> HeaderBytes(const PtfHeader& header) {
  std::array<uint8_t, kHeaderSize> bytes;
  StoreHeader(header, bytes);
  return bytes;
}

void WriteHeader(PtfOsFile& os, const PtfHeader& header, int64_t position) {
  const auto bytes = HeaderBytes(header);
  os.WriteAt(position, bytes.data(), bytes.size());
}

// A block to be written at its home position.
struct HomeWrite {
  int64_t position;
  const std::vector<uint8_t>* image;
};

// Writes `writes` in order of position, each run of blocks that follow one
// another on disk with one gathered write.
void WriteHomes(PtfOsFile& os, std::vector<HomeWrite>& writes) {
  std::sort(writes.begin(), writes.end(),
            [](const HomeWrite& a, const HomeWrite& b) {
              return a.position < b.position;
            });
  std::vector<platform::WritePiece> run;
  for (size_t i = 0; i < writes.size();) {
    const int64_t start = writes[i].position;
    int64_t end = start;
    run.clear();
    for (; i < writes.size() && writes[i].position == end; ++i) {
      run.push_back({writes[i].image->data(), writes[i].image->size()});
      end += static_cast<int64_t>(writes[i].image->size());
    }
    os.WriteGatherAt(start, run);
  }
}

// A page written straight to its home, beyond the data of the old state.
struct HomePage {
  int64_t position;
  PtfPage* page;
};

// Writes `pages` in order of position, each run of neighbours with one
// call. A page without a kept image is encoded here and its image not
// kept: a large change would otherwise hold an image of every page at
// once. A run is cut at kHomeBatchBytes so that the buffer stays small.
void WriteNewPagesHome(PtfOsFile& os, PtfPageCache& cache, PageEncoder& encoder,
                       std::vector<HomePage>& pages) {
  constexpr size_t kHomeBatchBytes = size_t{1} << 20;
  std::sort(pages.begin(), pages.end(),
            [](const HomePage& a, const HomePage& b) {
              return a.position < b.position;
            });
  std::vector<uint8_t> batch;
  int64_t batch_start = 0;
  const auto write_batch = [&] {
    if (!batch.empty()) os.WriteAt(batch_start, batch.data(), batch.size());
    batch.clear();
  };
  for (const HomePage& home : pages) {
    PtfPage& page = *home.page;
    if (home.position != batch_start + static_cast<int64_t>(batch.size()) ||
        batch.size() >= kHomeBatchBytes) {
      write_batch();
      batch_start = home.position;
    }
    const std::span<uint8_t> image =
        page.image.empty()
            ? encoder.EncodeHere(*page.records, page.level, page.size_estimate)
            : std::span<uint8_t>(page.image);
    if (page.level > 0) FillChildPages(image, *page.records);
    SetImageHome(image, page.number);
    batch.insert(batch.end(), image.begin(), image.end());
  }
  write_batch();
  for (const HomePage& home : pages) cache.MarkClean(home.page);
}

}  // namespace

int CommitProtocol::TakeAllSlots(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.all_slots == LockState::kHeld) return 0;
  if (file.shared() || file.deny_write()) {
    const int error = LockAttempt(file.os_file, LockTarget::kAllSlots,
                                  /*wait=*/true, nullptr, waits_);
    if (error != 0) return error;
  }
  state.all_slots = LockState::kHeld;
  return 0;
}

void CommitProtocol::ReleaseAllSlots(PtfFile& file) {
  FileState& state = StateOf(file);
  // Invariant 2: a staged commit keeps the all-slots lock until it is
  // finished or discarded.
  assert(state.commit != CommitPhase::kStaged);
  if (state.all_slots == LockState::kFree) return;
  if (file.shared() || file.deny_write()) {
    Unlock(file.os_file, LockTarget::kAllSlots);
  }
  state.all_slots = LockState::kFree;
}

void CommitProtocol::ForgetMemory(PtfFile& file) {
  file.cache().DropAll();
  StateOf(file).header = HeaderState::kReload;
}

int CommitProtocol::Commit(PtfFile& file) {
  const int result = Stage(file);
  if (result != 0) return result;
  return Finish(file);
}

int CommitProtocol::Stage(PtfFile& file) {
  if (file.in_transaction() || !file.changed()) return 0;
  if (!file.open_ok()) {
    const int error = file.os_file.write_error();
    Discard(file);
    return error;
  }
  if (const int error = TakeAllSlots(file); error != 0) {
    Discard(file);
    return error;
  }
  try {
    return StageLocked(file);
  } catch (...) {
    // Nothing is armed yet: the old state stands.
    Discard(file);
    throw;
  }
}

PtfHeader CommitProtocol::OldStateHeader(PtfFile& file) {
  // The log is armed with the header of the state on disk, not with the one
  // in memory: the memory may already hold changes of this commit (numbers
  // issued, pages freed by the record tree that moved others and shrank
  // their region), and an armed header that is later abandoned must describe
  // exactly the pages of the old state. Only the log bounds then differ
  // from the header on disk, so even a torn write of it holds no mix.
  PtfHeader disk;
  switch (ReadHeaderForCheck(file.os_file, &disk)) {
    case HeaderRead::kHeader:
      // A writer settles every pending log at its access check; a new log
      // must never be written over one that is still armed.
      if (disk.log_start != disk.log_end) {
        RaiseFail(fail::kStageOverPendingLog);
      }
      return disk;
    case HeaderRead::kNewFile:
      // A new file: its old state is the empty tree the memory describes
      // before any page is placed.
      return file.header;
    case HeaderRead::kNotPtf:
      break;
  }
  RaiseFail(fail::kCommitHeaderBad);
}

int CommitProtocol::StageLocked(PtfFile& file) {
  PtfOsFile& os = file.os_file;
  PtfPageCache& cache = file.cache();
  PtfHeader& header = file.header;
  FileState& state = StateOf(file);
  // A commit is staged once: a second Stage would arm a log over its own.
  assert(state.commit == CommitPhase::kChanged);
  assert(state.all_slots == LockState::kHeld);

  PtfHeader armed = OldStateHeader(file);
  // Pages at or beyond this end overwrite nothing of the old state and go
  // to their homes at once; pages below it go through the log.
  state.staged_data_end = std::max(DataEnd(header), DataEnd(armed));
  const int64_t data_end_before = state.staged_data_end;
  // Invariant 5: the log of the last commit, whose disarm may not be
  // durable yet, counts as data: nothing of this commit is written there
  // before the first flush below makes that disarm durable.
  const bool disarm_pending = state.disarm == DisarmState::kPending;
  if (disarm_pending) {
    state.staged_data_end =
        std::max(state.staged_data_end, state.undurable_log_end);
  }

  // Placement, in the order the pages became dirty. Pages that become dirty
  // meanwhile (moved pages, parents whose child numbers change) keep their
  // slots: their size does not change.
  HookPageMover mover(tree_, &file);
  // A file nobody else writes until this station gives it up keeps the
  // free units that placement leaves between regions (the slot of a page
  // that left its region, the rest of a region moved up by a whole page)
  // as growth room instead of closing them at every commit, within their
  // bound: a page growing into the next class may then find room next to
  // its region without a page of every region above it moving. The
  // regions are compacted before the file is given up
  // (CompactBeforeRelease).
  const RegionGaps gaps =
      file.shared() || state.layout == RegionLayout::kCompactionDue
          ? RegionGaps::kCompact
          : held_file_gaps;
  SpaceManager space(&header, &mover, &file.temporary_counter);
  // Placement needs the size of each image. The images made for it are
  // kept, so that they are not made twice, up to kKeptImageBytes; beyond
  // that they are only measured and made again when written, so that a
  // large change (a table copy) does not hold an image of every page.
  constexpr size_t kKeptImageBytes = size_t{16} << 20;
  size_t kept = 0;
  PageEncoder encoder;
  for (PtfPage* page : cache.DirtyPages()) {
    if (page->image.empty() && kept < kKeptImageBytes) {
      EnsureImage(*page, encoder);
      kept += page->image.size();
    }
    const size_t size =
        page->image.empty()
            ? encoder
                  .EncodeHere(*page->records, page->level, page->size_estimate)
                  .size()
            : page->image.size();
    space.PlacePage(page->number, static_cast<int>(size / kUnitSize));
  }
  space.SettleGaps(gaps);
  if (state.layout != RegionLayout::kCompactionDue) {
    state.layout = RegionsCompact(header) ? RegionLayout::kCompact
                                          : RegionLayout::kGrowthRoom;
  }
  // Invariant 6.
  assert(gaps == RegionGaps::kGrowthRoom || RegionsCompact(header));
  assert(FreeUnits(header) * kGrowthRoomShare <= UsedUnits(header) ||
         RegionsCompact(header));

  ++header.change_count;
  os.ClearWriteError();

  // The log is contiguous: its blocks and the header copy go in one
  // gathered write. A page for the log keeps its image until the log is
  // applied; pages beyond the old data go home afterwards, in order of
  // position.
  std::vector<platform::WritePiece> log;
  std::vector<HomePage> homes;
  int64_t log_length = kHeaderSize;
  for (PtfPage* page : cache.DirtyPages()) {
    if (page->number < 0) RaiseFail(fail::kStageTemporaryPage);
    const int64_t home = PagePosition(page->number);
    if (home < state.staged_data_end) {
      EnsureImage(*page, encoder);
      if (page->level > 0) FillChildPages(page->image, *page->records);
      SetImageHome(page->image, page->number);
      log.push_back({page->image.data(), page->image.size()});
      log_length += static_cast<int64_t>(page->image.size());
    } else {
      homes.push_back({home, page});
    }
  }
  // The log goes beyond the data of both states; while a disarm is
  // pending, before the log it disarms when it fits there, else after it.
  // So the logs of successive commits take turns in two places and the
  // file does not grow with every commit.
  int64_t log_start = std::max(DataEnd(header), data_end_before);
  if (disarm_pending && log_start + log_length > state.undurable_log_start &&
      log_start < state.undurable_log_end) {
    log_start = state.undurable_log_end;
  }
  assert(!disarm_pending ||
         log_start + log_length <= state.undurable_log_start ||
         log_start >= state.undurable_log_end);
  const int64_t log_end = log_start + log_length - kHeaderSize;
  // The header copy is the log's last block and carries the final bounds.
  header.log_start = static_cast<uint32_t>(log_start);
  header.log_end = static_cast<uint32_t>(log_end + kHeaderSize);
  const auto copy = HeaderBytes(header);
  log.push_back({copy.data(), copy.size()});
  os.WriteGatherAt(log_start, log);
  WriteNewPagesHome(os, cache, encoder, homes);

  int error = os.write_error();
  if (error == 0) error = os.Flush();
  if (error != 0) {
    Discard(file);
    return error;
  }
  state.disarm = DisarmState::kDurable;
  // Arm the log.
  const PtfHeader old = armed;
  armed.log_start = header.log_start;
  armed.log_end = header.log_end;
  WriteHeader(os, armed, 0);
  error = os.write_error();
  if (error == 0) error = os.Flush();
  if (error != 0) {
    // Whether the armed header reached the disk is unknown: put the old
    // one back, so that the failure reported leaves the old state.
    os.ClearWriteError();
    WriteHeader(os, old, 0);
    os.Flush();
    Discard(file);
    return error;
  }
  state.commit = CommitPhase::kStaged;
  return 0;
}

int CommitProtocol::Finish(PtfFile& file) {
  if (file.in_transaction() || !file.changed()) return 0;
  if (!file.open_ok()) {
    const int error = file.os_file.write_error();
    Discard(file);
    return error;
  }
  PtfOsFile& os = file.os_file;
  PtfPageCache& cache = file.cache();
  FileState& state = StateOf(file);
  // Invariant 1: pages below the staged data end go home only once the log
  // that holds them is armed and flushed, which is what kStaged records.
  assert(state.commit == CommitPhase::kStaged);
  assert(state.all_slots == LockState::kHeld);
  assert(state.header == HeaderState::kCurrent);
  try {
    const std::vector<PtfPage*> logged = cache.DirtyPages();
    std::vector<HomeWrite> homes;
    homes.reserve(logged.size() + 1);
    for (PtfPage* page : logged) {
      // Only pages whose images are in the log may be written over the
      // old state.
      if (page->image.empty()) RaiseFail(fail::kFinishUnloggedPage);
      homes.push_back({PagePosition(page->number), &page->image});
    }
    const auto header_bytes = HeaderBytes(file.header);
    const std::vector<uint8_t> header_image(header_bytes.begin(),
                                            header_bytes.end());
    homes.push_back({0, &header_image});
    WriteHomes(os, homes);
    for (PtfPage* page : logged) cache.MarkClean(page);
    PtfHeader settled;
    if (Finalize(file, &settled, DisarmFlush::kWithNextFlush) == 0) {
      // No log is pending any more, and the memory describes exactly the
      // settled state on disk: the header (with the ChangeCount the disk
      // now has) and every page this commit wrote, kept as clean pages. The
      // all-slots lock kept every other station from committing meanwhile,
      // so the next access period reloads only after another station's
      // commit.
      file.header = settled;
    } else {
      // The log stays armed and complete on disk: the commit stands, and
      // the next access reads or replays it. The memory may not match what
      // reached the disk, so it is forgotten.
      ForgetMemory(file);
    }
  } catch (...) {
    // The log is armed: the next writer replays it.
    Discard(file);
    throw;
  }
  state.commit = CommitPhase::kIdle;
  ReleaseAllSlots(file);
  return 0;
}

int CommitProtocol::Release(PtfFile& file) {
  const int result = Commit(file);
  EndAccess(file);
  return result;
}

void CommitProtocol::EndAccess(PtfFile& file) {
  FileState& state = StateOf(file);
  const AccessPeriod period = state.period;
  if (period == AccessPeriod::kNone) return;
  state.period = AccessPeriod::kNone;
  if (file.shared()) {
    Unlock(file.os_file, period == AccessPeriod::kRead
                             ? LockTarget::kReaderSlot
                             : LockTarget::kWriterByte);
  }
}

void CommitProtocol::BeginWrite(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.mode == AccessMode::kRead) Release(file);
  // Invariant 3: the mode changes only between access periods, so that the
  // lock held always is the one of the mode.
  assert(state.mode == AccessMode::kWrite ||
         state.period == AccessPeriod::kNone);
  state.mode = AccessMode::kWrite;
}

int CommitProtocol::EndWrite(PtfFile& file) {
  if (file.in_transaction()) return 0;
  const int result = Release(file);
  FileState& state = StateOf(file);
  assert(state.period == AccessPeriod::kNone);
  state.mode = AccessMode::kRead;
  return result;
}

void CommitProtocol::Discard(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.commit != CommitPhase::kIdle) {
    state.commit = CommitPhase::kIdle;
    ForgetMemory(file);
    Release(file);
  }
  ReleaseAllSlots(file);
}

int CommitProtocol::CompactBeforeRelease(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.layout != RegionLayout::kGrowthRoom || file.shared() ||
      file.in_transaction() || !file.open_ok() || !file.os_file.writable()) {
    return 0;
  }
  const bool reading = state.mode == AccessMode::kRead;
  BeginWrite(file);
  int result = AccessCheck(file, /*wait=*/true);
  if (result == 0 && !RegionsCompact(file.header)) {
    // The commit that compacts is an ordinary one whose placement runs
    // CompactRegions whatever growth room it would keep otherwise. Until
    // it has succeeded, the file counts as holding growth room.
    struct DueGuard {
      RegionLayout& layout;
      const int& result;
      DueGuard(RegionLayout& l, const int& r) : layout(l), result(r) {
        layout = RegionLayout::kCompactionDue;
      }
      ~DueGuard() {
        layout =
            result == 0 ? RegionLayout::kCompact : RegionLayout::kGrowthRoom;
      }
    } due(state.layout, result);
    file.MarkChanged();
    result = -1;  // what the guard sees if the commit throws
    result = Commit(file);
  } else if (result == 0) {
    state.layout = RegionLayout::kCompact;
  }
  if (reading) {
    const int ended = EndWrite(file);
    if (result == 0) result = ended;
  }
  return result;
}

void CommitProtocol::JoinTransaction(PtfFile& file) {
  FileState& state = StateOf(file);
  if (state.transaction == TransactionState::kJoined) return;
  state.transaction = TransactionState::kJoined;
  transaction_files_.insert(transaction_files_.begin(), &file);
}

void CommitProtocol::LeaveTransaction(PtfFile& file) {
  StateOf(file).transaction = TransactionState::kNone;
}

void CommitProtocol::EndTransaction() {
  // Taken first: Discard may end access periods, which never touches the
  // list, but the list must be empty whatever happens below.
  std::vector<PtfFile*> files;
  files.swap(transaction_files_);
  for (PtfFile* file : files) {
    LeaveTransaction(*file);
    Discard(*file);
    // The write mode a LOGOUT began ends with the transaction, so that the
    // writer byte of a file whose tables stay idle does not keep other
    // stations waiting.
    if (!file->read_mode()) EndWrite(*file);
  }
}

void CommitProtocol::FileGone(PtfFile& file) {
  std::erase(transaction_files_, &file);
  LeaveTransaction(file);
  // A file that goes without Destroy (a failed open, an unwinding error)
  // still makes its last disarm durable when it can; a crash simulated by
  // the tests' file systems stops here, as the process would.
  try {
    MakeDisarmDurable(file);
  } catch (...) {
  }
}

int CommitProtocol::LockId(PtfFile& file, LockTrace* trace, uint32_t id) {
  if (file.lock_count == 0) {
    const int error = LockAttempt(file.os_file, LockIdOffset(id), 1,
                                  /*wait=*/false, trace);
    if (error != 0) return error;
    file.locked_id = id;
  }
  ++file.lock_count;
  return 0;
}

bool CommitProtocol::UnlockId(PtfFile& file, uint32_t /*id*/) {
  // The byte held is the one of the first lock taken, whichever id the
  // last unlock names.
  if (file.lock_count == 1) {
    Unlock(file.os_file, LockIdOffset(file.locked_id), 1);
  }
  if (file.lock_count > 0) --file.lock_count;
  return file.lock_count == 0;
}

void CommitProtocol::UnlockAll(PtfFile& file, uint32_t id) {
  // Changes still pending can no longer be committed safely once the
  // writer byte is given up, so they are forgotten; and the access period
  // ends with the locks, so that the next access checks the header again.
  if (file.changed() && !file.in_transaction()) Discard(file);
  Unlock(file.os_file, LockTarget::kWriterByte);
  Unlock(file.os_file, LockTarget::kReaderSlot);
  Unlock(file.os_file, LockTarget::kAllSlots);
  FileState& state = StateOf(file);
  assert(state.commit != CommitPhase::kStaged);
  state.all_slots = LockState::kFree;
  state.period = AccessPeriod::kNone;
  UnlockId(file, id);
}

}  // namespace ptf
