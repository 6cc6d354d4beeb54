// PtfFile: one open physical PTF file, shared by every table opened in it,
// with its header, its OS file and its page cache; and the issuing of
// record and table numbers from its header.
#ifndef PTF_STORE_PTF_FILE_H_
#define PTF_STORE_PTF_FILE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "ptf/store/file_state.h"
#include "ptf/store/header.h"
#include "ptf/store/os_file.h"
#include "ptf/store/page_cache.h"
#include "ptf/store/page_records.h"

namespace ptf {

class PtfFile;

// A source of hundredths of a second since the program started; tests
// substitute a fixed one.
using HundredthsClock = std::function<uint32_t()>;

// The platform's clock, as a HundredthsClock.
uint32_t PlatformHundredths();

// The access check, commit and release of a file: the lock protocol and
// commit log between stations, supplied by the commit layer. PtfFile calls
// it at open and at destruction.
class AccessProtocol {
 public:
  virtual ~AccessProtocol() = default;

  // Starts an access period and makes the in-memory header current.
  // Returns 0, 1 (not a PTF file) or 5 (lock not obtained). Waits for locks
  // when `wait` is set.
  virtual int AccessCheck(PtfFile& file, bool wait) = 0;

  // Commits pending changes and ends the access period; returns the commit
  // result.
  virtual int Release(PtfFile& file) = 0;

  // Writes pending changes through the commit log; 0 or an error.
  virtual int Commit(PtfFile& file) = 0;

  // Called by a file as it goes (its destructor), so that nothing keeps
  // pointing at it.
  virtual void FileGone(PtfFile& file) { (void)file; }

  // Called before the file's handle is closed (Destroy) or reopened
  // (Merge): whatever the protocol left to a later flush is made durable.
  virtual void Closing(PtfFile& file) { (void)file; }

 protected:
  // The protocol's own state of `file`: only the protocol changes it.
  static FileState& StateOf(PtfFile& file);
};

// What the header at position 0 of a file says about the file.
enum class HeaderRead {
  kNewFile,  // the file is empty: a new file
  kNotPtf,   // 1 to 511 bytes, or no magic value at offset 14
  kHeader,   // a header, stored in *disk
};

// Reads the 512 bytes at position 0 of `os_file` (deciphered when it has a
// key) and classifies them. A header whose region table is damaged fails
// with fail::kRegionTableBad, unless it arms a pending commit log (LogStart
// differs from LogEnd): its region table is then left for the caller to
// check. The access check starts from this.
HeaderRead ReadHeaderForCheck(PtfOsFile& os_file, PtfHeader* disk);

class PtfFile {
 public:
  // Init: a closed file with zeroed state, an OS file without a handle and
  // its reader slot taken from `clock`, and a header whose BlockSize is
  // 512. `access` must outlive the file. Without `record_sets`, pages keep
  // their records in SortedRecordSet.
  PtfFile(platform::FileSystem* fs, AccessProtocol* access,
          std::unique_ptr<RecordSetFactory> record_sets = nullptr,
          HundredthsClock clock = PlatformHundredths);
  // Drops the cache and closes the OS file; commits nothing (Destroy does).
  ~PtfFile();
  PtfFile(const PtfFile&) = delete;
  PtfFile& operator=(const PtfFile&) = delete;

  // Opens the physical file: a mode below 16 gets deny none added; the file
  // starts in read mode; the OS file is opened and, on success, the access
  // check runs, waiting for locks. When the check fails the OS file is
  // closed and the result 1 (not a PTF file) becomes 36. Returns 0 or the
  // error code; open_ok tells whether it was 0.
  int Open(const std::string& name, uint32_t mode,
           std::string_view owner_password);

  // Widens the open mode for a second table opening the same file: access
  // stays when equal, else read and write; share stays when equal, takes
  // the other's when one of them is deny none, else deny all. The handle is
  // reopened through the open path with the merged mode. If that fails the
  // old mode is opened again (so the first table keeps its file) and the
  // error is returned; if that fails too the file has no handle. The shared
  // and deny-write flags keep the values of the first open.
  int Merge(uint32_t mode);

  // Releases the file (commit and access lock), commits again, drops the
  // cache and closes the OS file.
  void Destroy();

  // The next temporary page number (-1, -2, ...).
  int32_t NextTemporaryPage();

  RecordSetFactory& record_sets() { return *record_sets_; }
  AccessProtocol& access() { return *access_; }
  PtfPageCache& cache() { return cache_; }

  // --- The protocol's state, as the layers above see it ------------------
  bool open_ok() const { return state_.open == OpenState::kOpen; }
  // First opened deny none (share bits & 0x30 == 0).
  bool shared() const { return state_.sharing == Sharing::kShared; }
  // First opened deny write (share bits & 0x30 == 0x20).
  bool deny_write() const { return state_.sharing == Sharing::kDenyWrite; }
  // True while the tables only read, false while a table writes.
  bool read_mode() const { return state_.mode == AccessMode::kRead; }
  bool access_held() const { return state_.period != AccessPeriod::kNone; }
  // Something changed since the last commit.
  bool changed() const { return state_.commit != CommitPhase::kIdle; }
  // Joined to the multi-file transaction: its commits, the end of its write
  // mode and its truncation wait for the transaction's end.
  bool in_transaction() const {
    return state_.transaction == TransactionState::kJoined;
  }
  const FileState& state() const { return state_; }

  // Records a change to be committed (a page or the header changed).
  void MarkChanged() {
    if (state_.commit == CommitPhase::kIdle) {
      state_.commit = CommitPhase::kChanged;
    }
  }

  uint32_t open_mode = 0;  // open_mode bits
  PtfOsFile os_file;
  int32_t temporary_counter = 0;
  PtfHeader header;
  uint32_t lock_count = 0;  // nesting of table and record locks
  // The id whose lock byte is held while lock_count > 0: only the first of
  // nested locks takes a byte, and the last unlock must free that byte, not
  // the one of the id it is called with.
  uint32_t locked_id = 0;

 private:
  friend class AccessProtocol;

  FileState state_;
  AccessProtocol* access_;
  // Declared before the cache: the cache's pages use it until they go.
  std::unique_ptr<RecordSetFactory> record_sets_;
  PtfPageCache cache_{this};
};

inline FileState& AccessProtocol::StateOf(PtfFile& file) { return file.state_; }

// The next record or table number of `file`, in stored (big-endian) order.
// Fails with fail::kIssueNumberReadMode in read mode, with
// fail::kIssueNumberAccess when the access check fails, and with
// fail::kNumbersExhausted once the counter's high byte would be 0xFE or
// more (then the counter is left as it was). Marks the file changed.
std::array<uint8_t, 4> IssueNumber(PtfFile& file);

// Stores `number` (big-endian) as the last number issued.
void SetLastNumber(PtfFile& file, const std::array<uint8_t, 4>& number);

}  // namespace ptf

#endif  // PTF_STORE_PTF_FILE_H_
