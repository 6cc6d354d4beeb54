// The driver's context: the engine it works with (file system, clock, name
// service), the runtime services it calls on (the application's event
// queue, the BUILD filter evaluator, the console for message boxes, the
// dialogs of the file and table chooser), the tables' saved states, and
// its registry of redirected tables, and its process-wide locks: the DriverLock
// that lets engine operations of all threads run one at a time, the
// TransactionGate, and the AttachLock around attaching and detaching tables
// shared between threads. It also holds the multi-file transaction.
//
// PtfDriverEntry works with the current context: the process's, made at
// start-up over the real file system, unless a ScopedDriverContext has
// installed another (a test over a faulty file system, a program with its
// own environment).
#ifndef PTF_DRIVER_DRIVER_CONTEXT_H_
#define PTF_DRIVER_DRIVER_CONTEXT_H_

#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/sync.h"
#include "ptf/driver/redirection.h"
#include "ptf/driver/state_snapshot.h"
#include "ptf/driver/transaction.h"
#include "ptf/driver/transaction_gate.h"
#include "ptf/keys/keys.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// The window message that asks the application to send BUILDevent for a
// table: first parameter 0, second the table's FileDescriptor.
inline constexpr uint32_t kBuildEventMessage = 0xB020;
// The notifications of a deferred build: a progress report (parameter 0;
// a non-zero answer cancels) and its end (parameter 1; a non-zero answer
// turns a successful build into 93 "BUILD Cancelled").
inline constexpr int32_t kBuildProgressNotification = 41537;
inline constexpr int32_t kBuildEndNotification = 41538;

// What a context is made of; none of it is owned, and all must outlive it.
struct DriverEnvironment {
  PtfEngine* engine = nullptr;
  platform::EventQueue* events = nullptr;
  FilterEvaluator* filters = nullptr;
  platform::Console* console = nullptr;
  // The dialogs of the file and table chooser; none: every choice is
  // cancelled (the process's own context offers none, so that nothing
  // waits for an answer unless the program asks for it).
  platform::FileDialog* file_dialog = nullptr;
  platform::ListDialog* list_dialog = nullptr;
  // The service redirected tables are forwarded to; none: every operation
  // of a redirected table gives 80.
  RedirectionService* redirection = nullptr;
  // Without one: finds the service the first time a table is redirected.
  RedirectionRegistry::Finder find_redirection = nullptr;
};

class DriverContext {
 public:
  // Sets the event queue's handler of kBuildEventMessage: BUILDevent for
  // the message's table, through the file access layer.
  explicit DriverContext(const DriverEnvironment& environment);
  DriverContext(const DriverContext&) = delete;
  DriverContext& operator=(const DriverContext&) = delete;

  // The context PtfDriverEntry works with.
  static DriverContext& Current();
  // The process's own context (made on first use, which is start-up).
  static DriverContext& Process();

  platform::RecursiveLock& driver_lock() { return driver_lock_; }
  TransactionGate& gate() { return gate_; }
  platform::RecursiveLock& attach_lock() { return attach_lock_; }
  PtfEngine& engine() { return *environment_.engine; }
  platform::EventQueue& events() { return *environment_.events; }
  FilterEvaluator& filter_evaluator() { return *environment_.filters; }
  platform::Console& console() { return *environment_.console; }
  platform::FileDialog* file_dialog() { return environment_.file_dialog; }
  platform::ListDialog* list_dialog() { return environment_.list_dialog; }
  // The tables' saved states (GETSTATE, RESTORESTATE, FREESTATE).
  SnapshotRegistry& snapshots() { return snapshots_; }
  // The process's multi-file transaction (LOGOUT, COMMIT, ROLLBACK).
  PtfTransaction& transaction() { return transaction_; }
  // The redirected tables and the service they are forwarded to.
  RedirectionRegistry& redirection() { return redirection_; }

  // Sets the evaluator (null: back to the one the context was made with);
  // not owned. Call while no operation runs.
  void set_filter_evaluator(FilterEvaluator* evaluator);

 private:
  friend class ScopedDriverContext;

  DriverEnvironment environment_;
  FilterEvaluator* const made_with_filters_;
  // Made first and destroyed last.
  RedirectionRegistry redirection_;
  platform::RecursiveLock driver_lock_;
  TransactionGate gate_;
  platform::RecursiveLock attach_lock_;
  PtfTransaction transaction_;
  SnapshotRegistry snapshots_;
};

// Makes `context` the current one for the scope's lifetime, then puts the
// one before back. Make and end it while no table is attached and no
// operation runs.
class ScopedDriverContext {
 public:
  explicit ScopedDriverContext(DriverContext* context);
  ~ScopedDriverContext();
  ScopedDriverContext(const ScopedDriverContext&) = delete;
  ScopedDriverContext& operator=(const ScopedDriverContext&) = delete;

 private:
  DriverContext* const before_;
};

}  // namespace ptf

#endif  // PTF_DRIVER_DRIVER_CONTEXT_H_
