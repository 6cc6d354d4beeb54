#include "ptf/driver/transaction.h"

#include <exception>
#include <utility>

#include "fileaccess/error_texts.h"
#include "platform/clock.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/transaction_marker.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/os_file.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/record_node.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

// Control files are opened through the create path, read and write, deny
// none: made when missing, and shared by every station's transactions.
constexpr uint32_t kControlFileMode = open_mode::kCreate |
                                      open_mode::kAccessReadWrite |
                                      open_mode::kShareDenyNone;

// The days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::string NameOf(const platform::NetworkName& identity) {
  return identity.directory == "/" ? "/" + identity.file
                                   : identity.directory + "/" + identity.file;
}

std::optional<platform::NetworkName> DefaultControlFileOf(PtfFile& file) {
  return platform::ResolveNetworkName(DefaultTcfName(file.os_file.name()));
}

// The control files a commit holds open, closed (written back and
// released) when it goes.
class OpenControlFiles {
 public:
  explicit OpenControlFiles(PtfEngine& engine) : engine_(engine) {}
  // While a failure unwinds, changes not yet committed are forgotten: a
  // control file is never written from a state the failure interrupted.
  ~OpenControlFiles() {
    try {
      if (std::uncaught_exceptions() > 0) {
        for (auto& file : files_) engine_.protocol().Discard(*file);
      }
      CloseAll();
    } catch (...) {
      // A failure while closing leaves the files as they are on disk; the
      // handles close with the objects.
    }
  }

  // Opens `name`; 0 or the open's error.
  int Open(const std::string& name) {
    std::unique_ptr<PtfFile> file = engine_.NewFile();
    const int result = file->Open(name, kControlFileMode, "");
    if (result != 0) return result;
    files_.push_back(std::move(file));
    return 0;
  }

  PtfFile& back() { return *files_.back(); }
  std::vector<std::unique_ptr<PtfFile>>& files() { return files_; }

  void CloseAll() {
    for (auto& file : files_) file->Destroy();
    files_.clear();
  }

 private:
  PtfEngine& engine_;
  std::vector<std::unique_ptr<PtfFile>> files_;
};

bool HasRecord(PtfFile& file, std::span<const uint8_t> key) {
  return FindExact(file, *MakeRecord(key)) != nullptr;
}

}  // namespace

uint32_t TransactionIdNow() {
  const platform::LocalDateTime now = platform::CurrentLocalDateTime();
  const int64_t seconds = DaysFromCivil(now.year, now.month, now.day) * 86400 +
                          now.hour * 3600 + now.minute * 60 + now.second;
  return static_cast<uint32_t>(seconds);
}

void PtfTransaction::Join(PtfFile& file) {
  CommitProtocol& protocol = engine_.protocol();
  protocol.JoinTransaction(file);
  if (control_file_.empty()) {
    if (const auto identity = DefaultControlFileOf(file)) {
      bool known = false;
      for (const ControlFile& c : registered_) known |= c.identity == *identity;
      if (!known) {
        if (registered_.size() >= kMaxControlFiles) {
          RaiseFail(fail::kTooManyControlFiles);
        }
        registered_.push_back({*identity, NameOf(*identity)});
      }
    }
  }
  protocol.BeginWrite(file);
}

void PtfTransaction::set_control_file(std::string name) {
  control_file_ = std::move(name);
}

std::vector<std::string> PtfTransaction::ControlFileNames() const {
  if (!control_file_.empty()) return {control_file_};
  std::vector<std::string> names;
  for (const ControlFile& c : registered_) names.push_back(c.name);
  return names;
}

std::string PtfTransaction::MarkerName(
    const std::vector<std::string>& control_files,
    const std::vector<PtfFile*>& changed) const {
  if (!control_file_.empty()) return control_file_;
  // The placeholder names each data file's own default control file; it
  // serves only when that is the first control file for every file that
  // gets a marker.
  for (PtfFile* file : changed) {
    const auto identity = DefaultControlFileOf(*file);
    if (!identity || NameOf(*identity) != control_files.front()) {
      return control_files.front();
    }
  }
  return kDefaultTcfPlaceholder;
}

int PtfTransaction::Commit() {
  CommitProtocol& protocol = engine_.protocol();
  int result = 0;
  try {
    std::vector<PtfFile*> changed;
    for (PtfFile* file : protocol.transaction_files()) {
      protocol.LeaveTransaction(*file);
      if (file->changed()) changed.push_back(file);
    }
    if (changed.size() == 1) {
      result = protocol.Commit(*changed.front());
    } else if (changed.size() > 1) {
      result = CommitChanged(changed);
    }
  } catch (...) {
    Abort();
    throw;
  }
  Abort();
  return result;
}

int PtfTransaction::CommitChanged(const std::vector<PtfFile*>& changed) {
  CommitProtocol& protocol = engine_.protocol();
  const std::vector<std::string> names = ControlFileNames();
  // Without a control file (no data file's directory resolved) the files
  // could not be committed together.
  if (names.empty()) return fileaccess::kErrUnableToLogTransaction;

  // Write the id record into every control file, with an id none of them
  // holds yet.
  OpenControlFiles controls(engine_);
  uint32_t id = TransactionIdNow();
  for (size_t i = 0; i < names.size();) {
    if (const int error = controls.Open(names[i]); error != 0) return error;
    PtfFile& control = controls.back();
    protocol.BeginWrite(control);
    const auto key = ControlRecordKey(id);
    if (HasRecord(control, key)) {
      ++id;
      controls.CloseAll();
      i = 0;
      continue;
    }
    InsertRecord(control, MakeRecord(key));
    if (const int error = protocol.Commit(control); error != 0) return error;
    ++i;
  }

  // Stage every changed file with its marker. Until the first control
  // file loses the id record, every armed log counts as unfinished.
  const TransactionMarker marker{id, MarkerName(names, changed)};
  int result = 0;
  for (size_t i = 0; i < changed.size(); ++i) {
    PtfFile& file = *changed[i];
    if (HasRecord(file, kMarkerKey)) DeleteKey(file, kMarkerKey);
    InsertRecord(file, MakeRecord(kMarkerKey, EncodeMarker(marker)));
    result = protocol.Stage(file);
    if (result != 0) {
      // The logs armed so far are abandoned: the old states stand.
      for (size_t j = 0; j < i; ++j) protocol.Finalize(*changed[j]);
      break;
    }
  }
  if (result == 0 && at_point_for_testing) {
    at_point_for_testing(CommitPoint::kStaged);
  }

  // Delete the id records. The first control file decides: once its
  // record is gone the transaction has committed, and a failure with the
  // others only leaves a record no marker names.
  bool decided = false;
  for (auto& control : controls.files()) {
    const auto key = ControlRecordKey(id);
    if (HasRecord(*control, key)) DeleteKey(*control, key);
    const int error = protocol.Commit(*control);
    if (!decided) {
      if (error != 0) {
        if (result == 0) result = error;
        break;
      }
      decided = true;
      if (result == 0 && at_point_for_testing) {
        at_point_for_testing(CommitPoint::kDecided);
      }
    }
  }
  controls.CloseAll();

  if (result == 0) {
    for (PtfFile* file : changed) protocol.Finish(*file);
  }
  return result;
}

void PtfTransaction::Abort() {
  engine_.protocol().EndTransaction();
  registered_.clear();
}

}  // namespace ptf
