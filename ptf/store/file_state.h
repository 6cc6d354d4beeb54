// The state of one open file as the access and commit protocol sees it:
// how it was opened, its access period, its commit, whether the in-memory
// header is current, and the locks the protocol holds for it. Only the
// access protocol (and PtfFile's open) changes it; everything else reads
// it through PtfFile's queries. The transitions and their invariants are
// described with the protocol that makes them (ptf/commit).
#ifndef PTF_STORE_FILE_STATE_H_
#define PTF_STORE_FILE_STATE_H_

#include <cstdint>

namespace ptf {

// How the first open of the file shares it with other stations.
enum class Sharing : uint8_t {
  kShared,     // deny none: other stations read and write it too
  kDenyWrite,  // others may read it, only this station writes
  kAlone,      // deny read and write: nobody else opens it
};

// What the tables of this station do with the file: only read, or write.
enum class AccessMode : uint8_t { kRead, kWrite };

// The access period: none, or held with the lock of its mode (the reader
// slot or the writer byte of a shared file).
enum class AccessPeriod : uint8_t { kNone, kRead, kWrite };

// The commit: nothing changed since the last one; changes pending in the
// cache; or staged (the log is armed and flushed, the pages below the
// staged data end are not written home yet).
enum class CommitPhase : uint8_t { kIdle, kChanged, kStaged };

// Whether the in-memory header describes the file, or is to be reloaded
// from the disk by the next access check.
enum class HeaderState : uint8_t { kReload, kCurrent };

// Whether the header of the last finished commit, disarmed on disk, may
// still be unflushed (a disarm that is not yet durable).
enum class DisarmState : uint8_t { kDurable, kPending };

// The gaps between regions as this station's commits leave them: none
// beyond what the file's rules leave (no commit made yet, or the last one
// compacted); growth room kept by the last commit; or a commit under way
// that compacts to the rules' layout (before the station gives up a file
// it holds).
enum class RegionLayout : uint8_t { kCompact, kGrowthRoom, kCompactionDue };

enum class OpenState : uint8_t { kNotOpen, kOpen };
enum class LockState : uint8_t { kFree, kHeld };
enum class TransactionState : uint8_t { kNone, kJoined };

struct FileState {
  OpenState open = OpenState::kNotOpen;
  Sharing sharing = Sharing::kAlone;
  AccessMode mode = AccessMode::kRead;
  AccessPeriod period = AccessPeriod::kNone;
  CommitPhase commit = CommitPhase::kIdle;
  HeaderState header = HeaderState::kReload;
  DisarmState disarm = DisarmState::kDurable;
  LockState all_slots = LockState::kFree;  // the all-slots lock
  TransactionState transaction = TransactionState::kNone;
  RegionLayout layout = RegionLayout::kCompact;
  // While staged: pages whose home lies below this end overwrite the old
  // state and are written home only after the log is armed and flushed.
  int64_t staged_data_end = 0;
  // While the disarm is pending: the log area of the last commit, which no
  // write of a later commit may overwrite until the disarm is durable.
  int64_t undurable_log_start = 0;
  int64_t undurable_log_end = 0;
};

}  // namespace ptf

#endif  // PTF_STORE_FILE_STATE_H_
