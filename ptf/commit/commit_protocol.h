// The consistency protocol between stations that share a PTF file: the
// access check that notices other stations' commits, the commit that writes
// changed pages through a commit log, the recovery of a pending log, and the
// table and record locks.
//
// A commit goes in two steps. Stage places the changed pages, writes every
// page that would overwrite data of the old state into the commit log
// (beyond the data), writes the header copy as the log's last block, flushes
// and then arms the log by writing the old state's header with the log's
// bounds. Finish writes the logged pages at their homes and Finalize
// disarms the log. A crash before the log is armed leaves the old state; a
// crash after it leaves an armed, complete log that the next writer replays
// and that readers read through the remap.
//
// One CommitProtocol serves every PtfFile of a process; all state of a file
// lives in its PtfFile (FileState), and only this protocol changes it. Not
// thread-safe: the driver runs one engine operation at a time.
//
// The state of a file and the functions that move it:
//
//   mode       kRead --BeginWrite--> kWrite --EndWrite--> kRead
//              (PtfFile::Open starts in kRead)
//   period     kNone --AccessCheck--> kRead | kWrite (the lock of the mode)
//              kRead | kWrite --Release / EndAccess / UnlockAll--> kNone
//   commit     kIdle --PtfFile::MarkChanged--> kChanged
//              kChanged --Stage (log armed and flushed)--> kStaged
//              kStaged --Finish--> kIdle
//              kChanged | kStaged --Discard--> kIdle
//   header     kReload --AccessCheck (header read)--> kCurrent
//              kCurrent --ForgetMemory (Discard, failed Finalize or
//              SettleLog, unsettled log)--> kReload
//   all-slots  kFree --TakeAllSlots (Stage, SettleLog)--> kHeld
//              kHeld --ReleaseAllSlots (Finish, Discard, SettleLog)
//              / UnlockAll--> kFree
//   transaction kNone --JoinTransaction--> kJoined
//              kJoined --LeaveTransaction (transaction commit,
//              EndTransaction, FileGone)--> kNone
//   layout     kCompact <--StageLocked (gaps left or not)--> kGrowthRoom
//              kGrowthRoom --CompactBeforeRelease--> kCompactionDue
//              kCompactionDue --CompactBeforeRelease, after its commit-->
//              kCompact (kGrowthRoom when the commit failed)
//   disarm     kDurable --Finalize from Finish, file not shared--> kPending
//              kPending --the first flush of StageLocked or Finalize,
//              MakeDisarmDurable (TruncateAtClose, Closing,
//              FileGone)--> kDurable
//
// Invariants, checked by assertions in debug builds:
//   1. No page whose home lies below the staged data end is written home
//      before the log holding it is armed and flushed (commit kStaged).
//   2. A staged commit holds the all-slots lock and a current header; the
//      lock is not given up before the commit is finished or discarded.
//   3. The mode changes only outside an access period, and a period holds
//      the lock of the mode it was started in.
//   4. A commit is staged once: Stage starts from kChanged.
//   5. While a disarm is pending, no write of a later commit lands in the
//      log it disarms (the log area counts as data when the next log and
//      new pages are placed), and the file is not cut or given up before
//      the disarm is durable. A commit is durable once its armed header is
//      flushed, whether or not its disarm is.
//   6. Free units between regions are kept only in a file this station
//      holds (deny-write or alone), at most one unit in kGrowthRoomShare
//      of those in use; a shared file is compacted at every commit.
#ifndef PTF_COMMIT_COMMIT_PROTOCOL_H_
#define PTF_COMMIT_COMMIT_PROTOCOL_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/wait_observer.h"
#include "ptf/commit/lock_bytes.h"
#include "ptf/commit/tree_hooks.h"
#include "ptf/store/header.h"
#include "ptf/store/ptf_file.h"
#include "ptf/store/space.h"

namespace ptf {

// Results of AccessCheck.
namespace access_result {
inline constexpr int kOk = 0;
inline constexpr int kNotPtf = 1;
inline constexpr int kLockNotObtained = 5;
}  // namespace access_result

// The answer of TransactionUnfinished.
enum class Unfinished {
  kNo,   // no marker, or the transaction reached its end: the log stands
  kYes,  // the transaction never completed: the log is to be abandoned
  // The control file stayed locked by its owner: nothing may be decided.
  kUndecided,
};

class CommitProtocol final : public AccessProtocol {
 public:
  // `fs` opens control files; `tree` (not owned) renumbers pages and finds
  // records; `waits`, when given, is told about every wait for a lock
  // another station holds (the access check's reader slot or writer byte,
  // the all-slots lock of a commit, the writer byte of a log repair). All
  // must outlive the protocol.
  CommitProtocol(platform::FileSystem* fs, RecordTreeHooks* tree,
                 platform::WaitObserver* waits = nullptr);

  // Starts an access period: takes the reader slot (read mode) or the
  // writer byte (write mode) of a shared file, waiting when `wait` is set,
  // and makes the in-memory header current. Another station's commit drops
  // the cache; so does a log armed on disk that the memory does not read
  // through yet (a commit arms its log under the old ChangeCount). A
  // pending log is walked: a committed one is read through the remap in
  // read mode and replayed in write mode; an incomplete or damaged one, or
  // one of an unfinished multi-file transaction, is ignored in read mode and
  // abandoned in write mode. A writer never goes on over a pending log, and
  // settles it holding the all-slots lock. Returns 0, 1 (not a PTF file) or
  // 5 (lock not obtained, or a pending log that could not be settled or
  // decided; nothing was changed then).
  int AccessCheck(PtfFile& file, bool wait) override;

  // Commit, then ends the access period, unlocking the reader slot or the
  // writer byte. Returns the commit result.
  int Release(PtfFile& file) override;

  // Stage and, when that succeeds, Finish. 0 or an error.
  int Commit(PtfFile& file) override;

  // Puts the file into write mode (releasing a read access first).
  void BeginWrite(PtfFile& file);

  // Unless the file is in a transaction: Release and back to read mode.
  // Returns the commit result.
  int EndWrite(PtfFile& file);

  // Forgets the changes: drops the cache (dirty pages included), marks the
  // in-memory header invalid so that the next access reloads it, and ends
  // the access period. Always releases the all-slots lock.
  void Discard(PtfFile& file);

  // First half of a commit (nothing while in a transaction or without
  // changes): takes the all-slots lock, places the dirty pages, writes the
  // pages beyond the old state's data end at their homes and the others
  // into the log, flushes, and arms the log with the header of the state on
  // disk. Returns 0, or the OS error of a failed write or flush (5 for a
  // short write), in which case the changes are discarded and the old state
  // stays on disk (an armed header whose flush failed is put back).
  int Stage(PtfFile& file);

  // Second half: writes the logged pages at their homes and the header at
  // 0, Finalizes, releases the all-slots lock and clears changed. The pages
  // written by the commit stay in the cache as clean pages and the memory
  // takes the settled header, so the next access period keeps the cache
  // unless another station commits meanwhile. Returns
  // 0 (when a write fails here the log stays armed and complete, the commit
  // stands, and the in-memory state is forgotten so that the next access
  // recovers it); when the file's last open failed, discards and returns
  // the write error.
  int Finish(PtfFile& file);

  // When the disarmed header of a finished commit is flushed.
  enum class DisarmFlush {
    kNow,
    // With the next flush of this station (its next commit, a cut, the
    // close), when it holds the file deny-write or alone; at once when the
    // file is shared.
    kWithNextFlush,
  };

  // Disarms the log on disk: after a flush, the header at 0 gets LogStart =
  // LogEnd = its DataEnd and one more ChangeCount, flushed as `flush` says.
  // The disarmed header is stored in *written when given. Returns 0, or the
  // error of the flush or write that failed; then the log stays armed.
  int Finalize(PtfFile& file, PtfHeader* written = nullptr,
               DisarmFlush flush = DisarmFlush::kNow);

  // Flushes a disarm left to the next flush; 0 or the flush's error.
  int MakeDisarmDurable(PtfFile& file);

  // Before the handle is closed or reopened: the last disarm is made
  // durable (the file may then be written by other stations).
  void Closing(PtfFile& file) override;

  // Writes every block of the log given by the in-memory header's bounds at
  // its home position, the header copy last.
  void Replay(PtfFile& file);

  // Takes lock id `id` (LOCK of a table, HOLD of a record): when no lock of
  // the file is held, its byte, with up to 3 attempts and no waiting;
  // further locks are only counted. Returns 0 or the OS error code.
  int LockId(PtfFile& file, LockTrace* trace, uint32_t id);

  // Gives one lock back; with the last one the byte taken by the first
  // LockId is unlocked, whatever `id` names. Returns whether no lock
  // remains.
  bool UnlockId(PtfFile& file, uint32_t id);

  // When a table holding a LOCK closes: forgets uncommitted changes (they
  // cannot be committed safely without the writer byte), unlocks the writer
  // byte, the reader slot and the all-slots lock, ends the access period,
  // then UnlockId.
  void UnlockAll(PtfFile& file, uint32_t id);

  // When a table without a LOCK closes (not in a transaction): the access
  // check (fail::kTruncateAccess if it fails), then the file is cut at its
  // DataEnd when no log is pending on disk. A file opened for reading only
  // is never cut.
  void TruncateAtClose(PtfFile& file);

  // Whether the pending log just walked (its remap in force) belongs to a
  // multi-file transaction that never completed: the marker record names a
  // control file; the log is unfinished when that file cannot be opened or
  // still holds the transaction's id record.
  Unfinished TransactionUnfinished(PtfFile& file);

  // --- The files of the multi-file transaction ------------------------------

  // Marks `file` in the transaction and puts it at the front of the
  // transaction's files, unless it is in it already.
  void JoinTransaction(PtfFile& file);

  // Takes `file` out of the transaction (its commits go to the disk again);
  // it stays listed until EndTransaction.
  void LeaveTransaction(PtfFile& file);

  // The files that joined the transaction, most recent first. A file stays
  // listed until EndTransaction even after its mark is cleared.
  const std::vector<PtfFile*>& transaction_files() const {
    return transaction_files_;
  }

  // Ends the transaction: every listed file loses its mark, is Discarded
  // (changes not committed by then are forgotten) and leaves write mode,
  // and the list is emptied.
  void EndTransaction();

  // A file that goes leaves the transaction's list.
  void FileGone(PtfFile& file) override;

  // Compacts the regions to the layout the file's rules give, in an
  // ordinary commit (pending changes included), when this station's
  // commits left growth room in a file it holds (deny-write or alone);
  // nothing otherwise, so a file that was only read stays as it is. Called
  // before the station gives the file up (the close of a table), so that a
  // complete run leaves a compact file. Returns the commit's result (5 when the
  // access check fails).
  int CompactBeforeRelease(PtfFile& file);

  // The gaps the commits leave between regions in a file this station
  // holds deny-write or alone: growth room (bounded), or compaction at
  // every commit as the file's rules do (kCompact; tests use it to act as
  // a writer that follows the rules exactly). Shared files always compact.
  RegionGaps held_file_gaps = RegionGaps::kGrowthRoom;

  // How often the open of a control file is tried again while it fails
  // with 5 (1 ms apart) before the answer is kUndecided.
  int control_file_retries = 10000;

 private:
  // Takes the all-slots lock (shared and deny-write files), waiting, unless
  // it is held already. 0 or the OS error of a lock that cannot be had.
  int TakeAllSlots(PtfFile& file);
  void ReleaseAllSlots(PtfFile& file);
  // Ends the access period: unlocks the reader slot or the writer byte of a
  // shared file, whichever the period took.
  void EndAccess(PtfFile& file);
  // Drops the cache and marks the header to be reloaded by the next access.
  static void ForgetMemory(PtfFile& file);
  // The header check of an access period, with the access lock held.
  int CheckHeader(PtfFile& file);
  // Abandons (committed false) or replays and disarms the pending log that
  // the walk found, in write mode. 0, or 5 when it could not be written.
  int SettleLog(PtfFile& file, bool committed);
  // Stage with the all-slots lock held.
  int StageLocked(PtfFile& file);
  // The header the log is armed with: that of the state on disk.
  PtfHeader OldStateHeader(PtfFile& file);

  platform::FileSystem* fs_;
  RecordTreeHooks* tree_;
  platform::WaitObserver* waits_;
  // Control files being opened by TransactionUnfinished right now.
  int control_file_depth_ = 0;
  std::vector<PtfFile*> transaction_files_;  // most recent first
};

}  // namespace ptf

#endif  // PTF_COMMIT_COMMIT_PROTOCOL_H_
