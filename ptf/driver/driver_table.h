// The driver frame's part of an attached table.
//
// The frame attaches one DriverTable to each FileDescriptor it serves (the
// descriptor's driver state holds it as its PtfTable base) and frees it at
// DESTROY. The PtfTable base carries the declaration's view and the engine
// state; DriverTable adds the words the frame keeps between operations:
// the TableState and StateHistory words of the operation rules, the last
// operation and its result, the sequence in force and the positions the
// frame remembers.
#ifndef PTF_DRIVER_DRIVER_TABLE_H_
#define PTF_DRIVER_DRIVER_TABLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"
#include "fileaccess/trace_log.h"
#include "ptf/commit/lock_bytes.h"
#include "ptf/driver/driver_registration.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// A BUILD or PACK recorded while ProgressEvents was set, carried out later
// by BUILDevent.
struct DeferredBuild {
  int32_t op = 0;         // BUILDfile, BUILDdyn, BUILDkey, PACK, BUILDdynfilter
  PtfKey* key = nullptr;  // BUILDkey, BUILDdyn, BUILDdynfilter
  // BUILDdyn: the index description. BUILDdynfilter: the filter.
  std::optional<std::string> text1;
  // BUILDdynfilter: the index description.
  std::optional<std::string> text2;
};

// Lock attempts of a table report their failures to its trace log.
class TraceLockReport final : public LockTrace {
 public:
  explicit TraceLockReport(const std::unique_ptr<fileaccess::TraceLog>* log)
      : log_(*log) {}
  bool enabled() const override { return log_ != nullptr && log_->on(); }
  void Write(std::string_view line) override { log_->WriteLine(line); }

 private:
  const std::unique_ptr<fileaccess::TraceLog>& log_;
};

struct DriverTable : PtfTable {
  DriverTable(PtfEngine* engine, const DriverRegistration* registration)
      : PtfTable(engine), registration(registration) {
    lock_trace = &lock_report;
  }
  // Frees the memory blocks handed out through the Handle property of the
  // table's BLOBs.
  ~DriverTable();

  const DriverRegistration* const registration;
  // Made by the internal operation 107 without the set-up from the
  // declaration.
  bool bare = false;

  uint32_t open_mode = 0;  // access mode of the last successful OPEN/SHARE
  int32_t last_op = 0;     // kept while history has kRecordLastOp
  int32_t last_result = 0;
  int32_t last_sequential_op = 0;
  // The last SET, RESET, NEXT, PREVIOUS or SKIP that succeeded (0: none);
  // GETSTATE keeps it so that RESTORESTATE can set the sequence again.
  int32_t positioning_op = 0;
  uint32_t history = 0;    // StateHistory bits
  uint32_t state = 0;      // TableState bits
  int32_t last_error = 0;  // 0 after the silent refusal
  // The next operation destroys this table first and attaches a fresh one.
  bool discard_pending = false;

  // The key of the sequence in force; null for record order.
  PtfKey* current_key = nullptr;
  // Position of the record last read by NEXT/PREVIOUS.
  std::string last_position;
  // Position the next NEXT, PREVIOUS or SKIP resumes from.
  std::optional<std::string> resume_position;
  // Private copy of the last RESET position.
  std::string reset_position;
  int32_t hold_seconds = 0;  // -1: HOLD without a time limit
  fileaccess::KeyDescriptor* set_key = nullptr;  // given to SET(file, key)
  int32_t set_pointer = 0;  // given to the SETs with a pointer

  // The table's trace log; off until a program switches it on.
  std::unique_ptr<fileaccess::TraceLog> trace;
  TraceLockReport lock_report{&trace};

  DeferredBuild deferred;
  // The percentage step between progress reports of a deferred build: 101
  // minus the percentage a program set (0 until set).
  uint16_t progress_interval = 0;
  // The progress of the deferred build being carried out, in percent.
  uint16_t progress_value = 0;

  // The name given to the redirection service for a redirected table.
  std::string remote_name;
};

// The DriverTable attached to `descriptor`, or null. Callers that may race
// with attach or detach of a table shared between threads hold the
// AttachLock (ptf/driver/driver_context.h).
inline DriverTable* AttachedTable(
    const fileaccess::FileDescriptor* descriptor) {
  if (descriptor == nullptr || descriptor->driver_state == nullptr) {
    return nullptr;
  }
  return static_cast<DriverTable*>(
      static_cast<PtfTable*>(descriptor->driver_state));
}

}  // namespace ptf

#endif  // PTF_DRIVER_DRIVER_TABLE_H_
