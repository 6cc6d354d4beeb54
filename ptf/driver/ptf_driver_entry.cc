#include "ptf/driver/ptf_driver_entry.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_registration.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/operation_table.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/redirection.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_open.h"

namespace ptf {

using fileaccess::ArgWord;
using fileaccess::DriverOp;
using fileaccess::DriverValue;
using fileaccess::FileDescriptor;
using fileaccess::KeyDescriptor;
using fileaccess::OperationArgs;

namespace {

constexpr int kFileNotOpen = fileaccess::kErrFileNotOpen;
constexpr int kFileSystemError = fileaccess::kErrFileSystemError;
constexpr int kInsufficientMemory = fileaccess::kErrInsufficientMemory;
constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;
constexpr int kRemoteObjectNotFound = fileaccess::kErrRemoteObjectNotFound;
constexpr int kInvalidRecordDeclaration =
    fileaccess::kErrInvalidRecordDeclaration;
// The runtime's replaceable text that takes the place of "Possible data
// corruption in file".
constexpr int32_t kFailMessageText = 4101;

// What the driver keeps per thread. Trivially destructible, so that it is
// still there while the thread's tables are destroyed at thread end.
struct ThreadFrame {
  int32_t current_op;  // code of the operation in progress
  // Inside an engine operation: a PtfFail is reported with the message.
  bool in_engine_op;
  const PtfTable* fail_table;  // the file a PtfFail concerns
  int32_t last_result;         // result of the thread's last finished frame
};
thread_local ThreadFrame t_frame{};

// Puts back the caller's frame values when a (nested) operation ends; the
// result of the operation stays readable for the caller.
class ThreadFrameScope {
 public:
  ThreadFrameScope() : saved_(t_frame) {}
  ~ThreadFrameScope() {
    const int32_t last = t_frame.last_result;
    t_frame = saved_;
    t_frame.last_result = last;
  }
  ThreadFrameScope(const ThreadFrameScope&) = delete;
  ThreadFrameScope& operator=(const ThreadFrameScope&) = delete;

 private:
  const ThreadFrame saved_;
};

// The operations that set or move the sequence, as GETSTATE keeps them.
bool IsPositioningOp(DriverOp op) {
  switch (op) {
    case DriverOp::kSETfile:
    case DriverOp::kSETfilekey:
    case DriverOp::kSETfileptr:
    case DriverOp::kSETkey:
    case DriverOp::kSETkeykey:
    case DriverOp::kSETkeyptr:
    case DriverOp::kSETkeykeyptr:
    case DriverOp::kRESETfile:
    case DriverOp::kRESETkey:
    case DriverOp::kNEXT:
    case DriverOp::kPREVIOUS:
    case DriverOp::kSKIP:
      return true;
    default:
      return false;
  }
}

bool IsSavedStateOp(DriverOp op) {
  return op == DriverOp::kGETSTATE || op == DriverOp::kRESTORESTATE ||
         op == DriverOp::kFREESTATE;
}

bool IsFlagOp(DriverOp op) {
  return op == DriverOp::kBOF || op == DriverOp::kEOF;
}

// The AttachLock, held for the scope, unless the declaration is per-thread
// (its descriptor is private to its thread).
class AttachScope {
 public:
  AttachScope(DriverContext& context, const FileDescriptor* descriptor)
      : lock_((descriptor->attributes & fileaccess::kTableThread) != 0
                  ? nullptr
                  : &context.attach_lock()) {
    if (lock_ != nullptr) lock_->Lock();
  }
  ~AttachScope() {
    if (lock_ != nullptr) lock_->Unlock();
  }
  AttachScope(const AttachScope&) = delete;
  AttachScope& operator=(const AttachScope&) = delete;

 private:
  platform::RecursiveLock* const lock_;
};

// The gate and the DriverLock around one operation. STARTRAN enters the
// gate exclusively and keeps it when it succeeds; ENDTRAN of the gate's
// owner leaves it; every other operation (an ENDTRAN of a thread without a
// transaction frame among them) passes the gate shared and holds the
// DriverLock, so that no engine work runs beside another thread's.
class GateScope {
 public:
  GateScope(DriverContext& context, DriverOp op)
      : op_(op == DriverOp::kENDTRAN && !context.gate().OwnedByCaller()
                ? DriverOp::kOp0
                : op),
        context_(context) {
    if (op_ == DriverOp::kSTARTRAN) {
      context_.gate().EnterExclusive();
    } else if (op_ != DriverOp::kENDTRAN) {
      context_.gate().EnterShared();
      try {
        context_.driver_lock().Lock();
      } catch (...) {
        context_.gate().LeaveShared();
        throw;
      }
    }
  }
  ~GateScope() {
    if (op_ == DriverOp::kENDTRAN) {
      context_.gate().LeaveExclusive();
    } else if (op_ == DriverOp::kSTARTRAN) {
      if (result_ != 0) context_.gate().LeaveExclusive();
    } else {
      context_.driver_lock().Unlock();
      context_.gate().LeaveShared();
    }
  }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;

  void set_result(int result) { result_ = result; }

 private:
  const DriverOp op_;  // kOp0 for an ENDTRAN that holds no frame
  DriverContext& context_;
  int result_ = kFileSystemError;  // until the operation has ended
};

std::string FailMessage(bool report) {
  return PtfFail::Message(report,
                          fileaccess::ReplaceableText(kFailMessageText));
}

// One operation on one descriptor, from attach to the error state.
class Frame {
 public:
  Frame(DriverContext& context, DriverOp op, FileDescriptor* descriptor,
        OperationArgs args)
      : context_(context),
        op_(op),
        row_(RowOf(op)),
        descriptor_(descriptor),
        args_(args) {}

  void Run() {
    result_ = Guarded([this] { return Body(); });
    End();
  }
  int result() const { return result_; }
  DriverValue value() const { return call_.value; }

 private:
  // Runs `fn`; a PtfFail lands here (the landing point), std::bad_alloc
  // gives 8, any other exception 90.
  template <class Fn>
  int Guarded(Fn&& fn) {
    try {
      return fn();
    } catch (const PtfFail& failure) {
      return Land(failure);
    } catch (const std::bad_alloc&) {
      return kInsufficientMemory;
    } catch (...) {
      return kFileSystemError;
    }
  }

  // The landing point: the driver-level error names the failure, and the
  // table is marked damaged and closed without writing (the damage policy
  // of ptf/table/table_open.h). A deferred build that was running reports
  // its end as failed.
  int Land(const PtfFail& failure) {
    fileaccess::SetDriverError(
        failure.DriverCodeText(),
        PtfFail::DriverText(FailMessage(t_frame.in_engine_op)));
    if (table_ == nullptr) return kFileNotOpen;
    MarkDamaged(*table_, failure.code());
    if (Has(TableState::kBuildRunning)) {
      table_->state &= ~TableState::kBuildRunning;
      fileaccess::PostError(kFileSystemError);
      const int depth = context_.driver_lock().ReleaseAll();
      context_.events().Notify(kBuildEndNotification, 1);
      context_.driver_lock().Retake(depth);
    }
    return kFileSystemError;
  }

  bool Has(uint32_t bits) const { return (table_->state & bits) != 0; }
  const RuleKey* rule_key() const { return has_key_ ? &rule_key_ : nullptr; }

  DriverTable* AttachedNow() {
    AttachScope scope(context_, descriptor_);
    return AttachedTable(descriptor_);
  }

  // Steps A to D; returns the operation's result.
  int Body() {
    int inherited = 0;
    table_ = AttachedNow();
    if (table_ != nullptr && table_->discard_pending &&
        op_ != DriverOp::kDESTROY) {
      inherited = DestroyDiscarded();
    }
    if (row_.takes_text_a()) {
      call_.text_a = fileaccess::PopText();
      if (row_.takes_text_b()) call_.text_b = fileaccess::PopText();
    }
    if ((descriptor_->options & fileaccess::kOptionRedirected) != 0) {
      redirected_ = true;
      RemoteHandle remote = 0;
      if (const int rc = context_.redirection().Connect(descriptor_, &remote);
          rc != 0) {
        // An empty remote name ends the redirection even when the service
        // cannot be reached, so that the table can be made local again.
        if (EndsRedirection() && table_ != nullptr) {
          Disconnect();
          return 0;
        }
        return rc;
      }
      if (table_ == nullptr && op_ != DriverOp::kCLOSE &&
          op_ != DriverOp::kDESTROY) {
        if (const int rc = Attach(); rc != 0) return rc;
      }
      TakeKey();
      return Redirected(remote, inherited);
    }
    if (table_ == nullptr && op_ != DriverOp::kCLOSE &&
        op_ != DriverOp::kDESTROY) {
      if (const int rc = Attach(); rc != 0) return rc;
    }
    TakeKey();
    return Local(inherited);
  }

  // Steps I, B and C, then the dispatch, for a table this engine carries.
  int Local(int inherited) {
    if (table_ != nullptr) {
      if (const int rc = Resume(); rc != 0) return rc;
      if (const int rc = DamageCheck(); rc != 0) return rc;
      if (const int rc = CheckRule(op_, table_->state, rule_key(),
                                   call_.text_a.value_or(std::string()));
          rc != 0) {
        return rc;
      }
    }
    return Dispatch(inherited);
  }

  // A redirected table: its operations go to the service, are refused or
  // run here, as the operation table says.
  int Redirected(RemoteHandle remote, int inherited) {
    switch (row_.redirected) {
      case RedirectedAs::kRefused:
        return kRefused;
      case RedirectedAs::kLocal:
        if (table_ == nullptr) return 0;
        if (const int rc = CheckRule(op_, table_->state, rule_key(),
                                     call_.text_a.value_or(std::string()));
            rc != 0) {
          return rc;
        }
        return Dispatch(inherited);
      case RedirectedAs::kForward:
        return Forward(remote);
      case RedirectedAs::kByFrame:
        break;
    }
    if (op_ == DriverOp::kSET_PROPERTY) {
      const std::optional<int32_t> property =
          ParsePropertyNumber(call_.text_b.value_or(std::string()));
      if (!property) return 0;
      if (*property != kPropRemoteName) return Forward(remote);
      // Only an empty name is taken on a redirected table: it disconnects.
      if (!call_.text_a.value_or(std::string()).empty()) {
        return kRemoteObjectNotFound;
      }
      Disconnect();
      return 0;
    }
    // GET_PROPERTY: the common properties are answered here, the others by
    // the remote table.
    const std::optional<int32_t> property =
        ParsePropertyNumber(call_.text_a.value_or(std::string()));
    if (!property) return 0;
    if (const std::optional<int> rc = GetCommonProperty(
            *table_, *property, call_.words.Int(0), &call_.text_result)) {
      return *rc;
    }
    return Forward(remote);
  }

  int Forward(RemoteHandle remote) {
    ForwardCall call;
    call.op = op_;
    call.descriptor = descriptor_;
    if (call_.key_descriptor != nullptr) {
      for (uint8_t i = 0; i < descriptor_->key_count; ++i) {
        if (descriptor_->keys[i] == call_.key_descriptor) call.key_index = i;
      }
    }
    // The words the operation takes; a caller may pass more.
    for (size_t i = 0; i < call_.words.size() && i < row_.words; ++i) {
      call.words.push_back(call_.words.Int(i));
    }
    call.text_a = call_.text_a;
    call.text_b = call_.text_b;
    const int rc = context_.redirection().service()->Forward(remote, call);
    forwarded_ = true;
    remote_cleared_ = call.error_cleared;
    call_.value = call.value;
    call_.text_result = std::move(call.text_result);
    if (table_ != nullptr) table_->state = call.state;
    return rc;
  }

  // SET_PROPERTY of an empty remote name.
  bool EndsRedirection() const {
    if (op_ != DriverOp::kSET_PROPERTY) return false;
    const std::optional<int32_t> property =
        ParsePropertyNumber(call_.text_b.value_or(std::string()));
    return property && *property == kPropRemoteName &&
           call_.text_a.value_or(std::string()).empty();
  }

  // Ends the redirection of the descriptor: the remote object is given up
  // and the table is local again, closed.
  void Disconnect() {
    context_.redirection().Disconnect(descriptor_);
    descriptor_->options &=
        static_cast<uint8_t>(~fileaccess::kOptionRedirected);
    if (table_ != nullptr) {
      table_->remote_name.clear();
      table_->state = 0;
      table_->current_key = nullptr;
    }
  }

  // A table marked DiscardPending is destroyed (a nested DESTROY) before
  // the operation goes on as for a descriptor without a table. Returns the
  // DESTROY's result.
  int DestroyDiscarded() {
    const ArgWord word(0);
    PtfDriverEntry(DriverOp::kDESTROY, descriptor_, OperationArgs(&word, 1));
    const int result = t_frame.last_result;
    table_ = AttachedNow();
    return result;
  }

  int Attach() {
    AttachScope scope(context_, descriptor_);
    table_ = AttachedTable(descriptor_);
    if (table_ != nullptr) return 0;  // attached meanwhile by another thread
    auto fresh =
        std::make_unique<DriverTable>(&context_.engine(), &PtfRegistration());
    if (fileaccess::OpCode(op_) == kBareAttachOp) {
      fresh->bare = true;
      fresh->descriptor = descriptor_;
    } else if (const int rc = AttachTable(fresh.get(), descriptor_); rc != 0) {
      return rc;
    }
    table_ = fresh.release();
    descriptor_->driver_state = static_cast<PtfTable*>(table_);
    return 0;
  }

  void TakeKey() {
    call_.words = args_;
    if (!row_.takes_key()) return;
    has_key_ = true;
    call_.key_descriptor = args_.Ref<KeyDescriptor>(0);
    if (call_.key_descriptor != nullptr) {
      call_.key = static_cast<PtfKey*>(call_.key_descriptor->driver_key);
    }
    if (args_.size() > 0) {
      call_.words = OperationArgs(args_.data() + 1, args_.size() - 1);
    }
    PtfKey* key = call_.key;
    rule_key_.owned_by_table =
        key != nullptr && table_ != nullptr && key->owner == table_;
    rule_key_.dynamic = key != nullptr && key->is_dynamic();
    rule_key_.flags = key != nullptr ? &key->flags : nullptr;
  }

  // Step I: NEXT, PREVIOUS and SKIP continue from a restored position,
  // whether or not its record still exists. Runs through the file access
  // layer, which re-enters the driver on this thread.
  int Resume() {
    if (op_ != DriverOp::kNEXT && op_ != DriverOp::kPREVIOUS &&
        op_ != DriverOp::kSKIP) {
      return 0;
    }
    if (!table_->resume_position) return 0;
    const std::string saved = *table_->resume_position;
    FileDescriptor* const descriptor = descriptor_;
    KeyDescriptor* const key = table_->current_key != nullptr
                                   ? table_->current_key->descriptor
                                   : nullptr;
    const auto reset = [&](const std::string& position) {
      if (key != nullptr) {
        fileaccess::ResetKey(key, position);
      } else {
        fileaccess::ResetFile(descriptor, position);
      }
    };
    reset(saved);
    if (fileaccess::ERRORCODE() == 0) {
      if (op_ == DriverOp::kPREVIOUS) {
        fileaccess::Previous(descriptor);
      } else {
        fileaccess::Next(descriptor);
      }
      if (fileaccess::ERRORCODE() != 0) {
        reset(saved);
      } else {
        const std::string now = key != nullptr
                                    ? fileaccess::PositionKey(key)
                                    : fileaccess::PositionFile(descriptor);
        if (now != saved) reset(now);
      }
    }
    return fileaccess::ERRORCODE();
  }

  // Step B: a damaged table runs only CLOSE, NAME and REMOVE.
  int DamageCheck() {
    t_frame.in_engine_op = true;
    t_frame.fail_table = table_;
    if (table_->damage_code == 0) return 0;
    if (op_ == DriverOp::kCLOSE) {
      table_->state |= TableState::kOpen;  // so that CLOSE passes its rule
      return 0;
    }
    if (op_ == DriverOp::kNAME || op_ == DriverOp::kREMOVE) return 0;
    fileaccess::SetDriverError(std::to_string(table_->damage_code),
                               FailMessage(/*report=*/true));
    return kFileSystemError;
  }

  int Dispatch(int inherited) {
    call_.op = op_;
    call_.context = &context_;
    call_.descriptor = descriptor_;
    call_.table = table_;
    int rc = row_.handler(call_);
    if (call_.free_table) FreeTable();
    if (call_.table_replaced) rc = TakeTableAfresh(rc);
    // Without a table (CLOSE or DESTROY) the result of destroying a
    // discarded table is the operation's, unless it failed itself.
    if (table_ == nullptr && rc == 0) return inherited;
    return rc;
  }

  // After a handler that may have destroyed the table (a property, the
  // progress notifications of a deferred build): the descriptor's table
  // now. BUILDevent attaches a new one when it is gone, and ends with
  // BuildRunning cleared.
  int TakeTableAfresh(int rc) {
    table_ = AttachedNow();
    if (op_ != DriverOp::kBUILDevent) return rc;
    if (table_ == nullptr) {
      const int attached = Attach();
      if (rc == 0) rc = attached;
    }
    if (table_ != nullptr) table_->state &= ~TableState::kBuildRunning;
    return rc;
  }

  void FreeTable() {
    std::unique_ptr<DriverTable> owned;
    {
      AttachScope scope(context_, descriptor_);
      owned.reset(table_);
      descriptor_->driver_state = nullptr;
    }
    table_ = nullptr;
    call_.table = nullptr;
    if (owned->is_open()) {
      try {
        CloseTable(owned.get());
      } catch (...) {
        // The table's failure has been reported; it is freed all the same.
      }
    }
  }

  // Step E2: the file's changes are written back after the operation,
  // unless the table streams (within its limits) or a build runs. A
  // damaged table has been closed without writing.
  int Housekeeping() {
    return Guarded([this] {
      if (table_->damage_code != 0) return 0;
      return AfterOperation(*table_, op_, Has(TableState::kStreaming),
                            Has(TableState::kBuildRunning));
    });
  }

  void KeepLastPosition() {
    DriverTable& t = *table_;
    const int rc = Guarded([&t] {
      std::string position;
      const int r = t.current_key != nullptr
                        ? PositionKey(t, *t.current_key, &position)
                        : PositionFile(t, &position);
      if (r == 0) t.last_position.assign(position);
      return r;
    });
    if (rc != 0 && result_ == 0) result_ = rc;
  }

  // Step E1: one trace entry per operation of a traced table.
  void Trace() {
    if (table_ == nullptr || table_->trace == nullptr || !table_->trace->on()) {
      return;
    }
    const std::string_view key_label = call_.key != nullptr
                                           ? std::string_view(call_.key->label)
                                           : std::string_view();
    table_->trace->WriteEntry(table_->name, op_, key_label, result_);
  }

  // Step E.
  void End() {
    Trace();
    if (table_ != nullptr && !redirected_) {
      const int rc = Housekeeping();
      if (result_ == 0) result_ = rc;
    }
    // DESTROY ends a redirection, whether or not the remote side could be
    // reached, so that no entry outlives its descriptor.
    if (redirected_ && op_ == DriverOp::kDESTROY) Disconnect();
    // A forwarded operation's state word came back from the remote table.
    if (table_ != nullptr && !forwarded_) {
      ApplyRule(op_, result_, table_->state, table_->history, rule_key());
    }
    if (row_.text_result) {
      fileaccess::PushText(table_ != nullptr ? std::move(call_.text_result)
                                             : std::string());
    }
    if (table_ != nullptr) Bookkeeping();
    if (result_ != 0 && result_ != kSilentRefusal) {
      fileaccess::PostError(result_);
      fileaccess::SetErrorTable(descriptor_);
      if (IsFlagOp(op_)) call_.value = 1;
    } else if (result_ == kSilentRefusal && IsFlagOp(op_)) {
      call_.value = 1;
    }
    t_frame.last_result = result_;
  }

  // Step E7.
  void Bookkeeping() {
    DriverTable& t = *table_;
    const bool stepped = op_ == DriverOp::kNEXT || op_ == DriverOp::kPREVIOUS;
    if ((t.history & StateHistory::kRecordLastOp) != 0 && stepped &&
        result_ == 0 && !redirected_) {
      KeepLastPosition();
    }
    t.last_error = result_ == kSilentRefusal ? 0 : result_;
    if (result_ == 0 &&
        (forwarded_ ? remote_cleared_
                    : (t.history & StateHistory::kClearError) != 0)) {
      fileaccess::ClearError();
    }
    if (result_ == kInvalidRecordDeclaration ||
        (op_ == DriverOp::kCREATE && result_ != 0)) {
      t.discard_pending = true;
    }
    if ((t.history & StateHistory::kRecordLastOp) != 0) {
      t.last_op = fileaccess::OpCode(op_);
      t.last_result = result_;
    }
    if ((t.history & StateHistory::kRecordSequentialOp) != 0) {
      t.last_sequential_op = fileaccess::OpCode(op_);
    } else if ((t.history & StateHistory::kForgetSequentialOp) != 0) {
      t.last_sequential_op = 0;
    }
    if (result_ == 0 && IsPositioningOp(op_)) {
      t.positioning_op = fileaccess::OpCode(op_);
    }
    // The position RESTORESTATE has just set waits for the next NEXT,
    // PREVIOUS or SKIP; any other operation but the saved-state ones, which
    // leave the sequence alone, lets it go.
    if ((t.history & StateHistory::kDiscardResumePosition) != 0 &&
        !IsSavedStateOp(op_)) {
      t.resume_position.reset();
    }
    // A table whose deferred build runs is not freed under the build.
    if (op_ == DriverOp::kDESTROY && !Has(TableState::kBuildRunning)) {
      FreeTable();
      fileaccess::FreeOpenRecord(descriptor_);
    }
  }

  DriverContext& context_;
  const DriverOp op_;
  const OperationRow& row_;
  FileDescriptor* const descriptor_;
  const OperationArgs args_;
  DriverTable* table_ = nullptr;
  OperationCall call_;
  RuleKey rule_key_;
  bool has_key_ = false;
  bool redirected_ = false;
  bool forwarded_ = false;       // the service carried the operation out
  bool remote_cleared_ = false;  // ... and cleared its error state
  int result_ = 0;
};

}  // namespace

DriverValue PtfDriverEntry(DriverOp op, FileDescriptor* table,
                           OperationArgs args) {
  if (op == DriverOp::kQUERY_VIEW) return 0;
  int failure = kFileSystemError;
  try {
    ThreadFrameScope scope;
    t_frame.current_op = fileaccess::OpCode(op);
    if (table == nullptr) {
      fileaccess::PostError(kFileNotOpen);
      t_frame.last_result = kFileNotOpen;
      return IsFlagOp(op) ? 1 : 0;
    }
    DriverContext& context = DriverContext::Current();
    GateScope gate(context, op);
    Frame frame(context, op, table, args);
    frame.Run();
    gate.set_result(frame.result());
    return frame.value();
  } catch (const std::bad_alloc&) {
    failure = kInsufficientMemory;
  } catch (...) {
    failure = kFileSystemError;
  }
  // Reached only when the frame itself could not finish; what it held has
  // been given back on the way out.
  try {
    fileaccess::PostError(failure);
    fileaccess::SetErrorTable(table);
  } catch (...) {
  }
  t_frame.last_result = failure;
  return IsFlagOp(op) ? 1 : 0;
}

int32_t CurrentOperationCode() { return t_frame.current_op; }

const PtfTable* CurrentFailTable() {
  return t_frame.in_engine_op ? t_frame.fail_table : nullptr;
}

}  // namespace ptf
