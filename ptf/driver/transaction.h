// The multi-file transaction of LOGOUT, COMMIT and ROLLBACK.
//
// LOGOUT joins a table's file to the process's one transaction. While a
// file is in it, its commits, the end of its write mode and its truncation
// wait. COMMIT then commits the changes of every joined file so that after
// a crash either all of them or none survive: it writes the transaction's
// id record into the transaction control files, stages every changed file
// with a transaction marker naming a control file (its log is armed but
// counts as unfinished while the id record exists), deletes the id record
// (from then on every armed log counts as committed) and finishes the
// files. ROLLBACK forgets the changes.
//
// Without an explicit control file, each data file's default one (ptf.tcf
// beside it) takes part. The markers name one control file, the first, so
// that a single id record decides the whole transaction: with every file
// in one directory that is the placeholder for the default control file,
// otherwise the first control file's full name.
#ifndef PTF_DRIVER_TRANSACTION_H_
#define PTF_DRIVER_TRANSACTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// The id of a transaction begun now: the current local date and time in
// seconds since 1970 (as if the local time were UTC), modulo 2^32.
uint32_t TransactionIdNow();

class PtfTransaction {
 public:
  // The most default control files one transaction registers.
  static constexpr size_t kMaxControlFiles = 100;

  // `engine` (not owned) opens the control files and commits.
  explicit PtfTransaction(PtfEngine* engine) : engine_(*engine) {}
  PtfTransaction(const PtfTransaction&) = delete;
  PtfTransaction& operator=(const PtfTransaction&) = delete;

  // LOGOUT of a table of the open file `file`: joins the file (once),
  // registers its default control file unless an explicit one is set or it
  // is registered already (a name that does not resolve is not), and puts
  // the file into write mode. A 101st control file fails with
  // fail::kTooManyControlFiles.
  void Join(PtfFile& file);

  // COMMIT: commits the joined files together and ends the transaction.
  // With one changed file that file is committed alone; with none nothing
  // is written. Returns 0, or the error of the first step that failed (the
  // changes are then forgotten; files whose logs were armed are settled by
  // their next access as the control file's id record says).
  int Commit();

  // ROLLBACK, and the end of every COMMIT: every joined file leaves the
  // transaction with its uncommitted changes forgotten, and the registered
  // control files are forgotten.
  void Abort();

  // The explicit control file name (empty: the default one per data file).
  // Answers are copies, so an answer given earlier stays valid after a
  // change.
  void set_control_file(std::string name);
  const std::string& control_file() const { return control_file_; }

  // Points of a commit of several files, for tests that stop it there.
  enum class CommitPoint {
    kStaged,  // every log armed, the id records still there
    // the first control file's id record deleted (the decision); the other
    // control files' records and the files not yet done
    kDecided,
  };
  // Called, when set, at each CommitPoint.
  std::function<void(CommitPoint)> at_point_for_testing;

 private:
  struct ControlFile {
    platform::NetworkName identity;
    std::string name;
  };

  // The control files of a commit, in order (explicit, else registered).
  std::vector<std::string> ControlFileNames() const;
  // The name the markers of the `changed` files carry.
  std::string MarkerName(const std::vector<std::string>& control_files,
                         const std::vector<PtfFile*>& changed) const;
  // Steps 4 to 7 for the changed files; the result of the commit.
  int CommitChanged(const std::vector<PtfFile*>& changed);

  PtfEngine& engine_;
  std::vector<ControlFile> registered_;
  std::string control_file_;
};

}  // namespace ptf

#endif  // PTF_DRIVER_TRANSACTION_H_
