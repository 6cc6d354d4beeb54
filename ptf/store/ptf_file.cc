#include "ptf/store/ptf_file.h"

#include "platform/clock.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/space.h"

namespace ptf {

namespace om = open_mode;

namespace {

// The access check's answer for a file that is not a PTF file, and what
// an open turns it into ("Invalid Data File").
constexpr int kCheckNotPtf = 1;
constexpr int kInvalidDataFile = 36;

// The highest value the most significant byte of the number counter may
// hold; numbers from 0xFE.. on would collide with the table name records.
constexpr uint8_t kNumberHighLimit = 0xFE;

uint32_t AddDenyNone(uint32_t mode) {
  return mode < om::kNoShareBelow ? mode + om::kShareDenyNone : mode;
}

}  // namespace

uint32_t PlatformHundredths() {
  return static_cast<uint32_t>(platform::ClockHundredths());
}

HeaderRead ReadHeaderForCheck(PtfOsFile& os_file, PtfHeader* disk) {
  std::array<uint8_t, kHeaderSize> bytes{};
  const size_t got = os_file.ReadAt(0, bytes.data(), bytes.size());
  if (got == 0) return HeaderRead::kNewFile;
  if (got < bytes.size()) return HeaderRead::kNotPtf;
  PtfHeader header = LoadHeader(bytes);
  if (!header.valid()) return HeaderRead::kNotPtf;
  // A header that arms a pending commit log may have been torn by a failed
  // write while the log was being finished; the header copy in the log
  // stands for the state then, and the caller checks what it uses.
  if (header.log_start == header.log_end) CheckRegionTable(header);
  *disk = header;
  return HeaderRead::kHeader;
}

PtfFile::PtfFile(platform::FileSystem* fs, AccessProtocol* access,
                 std::unique_ptr<RecordSetFactory> record_sets,
                 HundredthsClock clock)
    : os_file(fs, clock()),
      access_(access),
      record_sets_(record_sets ? std::move(record_sets)
                               : std::make_unique<SortedRecordSetFactory>()) {}

PtfFile::~PtfFile() {
  access_->FileGone(*this);
  cache_.DropAll();
  os_file.Close();
}

int PtfFile::Open(const std::string& name, uint32_t mode,
                  std::string_view owner_password) {
  mode = AddDenyNone(mode);
  state_.mode = AccessMode::kRead;
  open_mode = mode;
  const uint32_t share_kind = mode & om::kShareKindMask;
  state_.sharing = share_kind == om::kShareCompat      ? Sharing::kShared
                   : share_kind == om::kShareDenyWrite ? Sharing::kDenyWrite
                                                       : Sharing::kAlone;
  int result = os_file.Open(name, mode, owner_password);
  if (result == 0) {
    result = access_->AccessCheck(*this, /*wait=*/true);
    if (result != 0) {
      os_file.Reset();
      if (result == kCheckNotPtf) result = kInvalidDataFile;
    }
  }
  state_.open = result == 0 ? OpenState::kOpen : OpenState::kNotOpen;
  return result;
}

int PtfFile::Merge(uint32_t mode) {
  mode = AddDenyNone(mode);
  const uint32_t old_access = open_mode & om::kAccessMask;
  const uint32_t old_share = open_mode & om::kShareMask;
  const uint32_t new_access = mode & om::kAccessMask;
  const uint32_t new_share = mode & om::kShareMask;
  const uint32_t access =
      new_access == old_access ? old_access : om::kAccessReadWrite;
  uint32_t share;
  if (new_share == old_share) {
    share = old_share;
  } else if (new_share == om::kShareDenyNone) {
    share = old_share;
  } else if (old_share == om::kShareDenyNone) {
    share = new_share;
  } else {
    share = om::kShareDenyAll;
  }
  const uint32_t merged = access | share;
  access_->Closing(*this);
  const int result = os_file.Reopen(merged);
  if (result == 0) {
    open_mode = merged;
    return 0;
  }
  // Keep the file usable for the tables that have it open already.
  os_file.Reopen(old_access | old_share);
  return result;
}

void PtfFile::Destroy() {
  access_->Release(*this);
  access_->Commit(*this);
  access_->Closing(*this);
  cache_.DropAll();
  os_file.Close();
}

int32_t PtfFile::NextTemporaryPage() {
  return ptf::NextTemporaryPage(&temporary_counter);
}

std::array<uint8_t, 4> IssueNumber(PtfFile& file) {
  if (file.read_mode()) RaiseFail(fail::kIssueNumberReadMode);
  if (file.access().AccessCheck(file, /*wait=*/true) != 0) {
    RaiseFail(fail::kIssueNumberAccess);
  }
  file.MarkChanged();
  std::array<uint8_t, 4>& last = file.header.last_number;
  // A counter already at the limit (a damaged header) must not wrap to 0.
  if (last[0] >= kNumberHighLimit) RaiseFail(fail::kNumbersExhausted);
  std::array<uint8_t, 4> next;
  StoreBe32(next.data(), LoadBe32(last.data()) + 1);
  if (next[0] >= kNumberHighLimit) RaiseFail(fail::kNumbersExhausted);
  last = next;
  return next;
}

void SetLastNumber(PtfFile& file, const std::array<uint8_t, 4>& number) {
  file.header.last_number = number;
}

}  // namespace ptf
