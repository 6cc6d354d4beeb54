// The driver's process-wide context: the DriverLock that lets engine
// operations of all threads run one at a time, the TransactionGate, the
// AttachLock around attaching and detaching tables shared between threads,
// and the engine all tables of the process use.
//
// It is made at process start-up (before main) and destroyed after the
// main thread's table teardown, in the order DriverLock, gate, AttachLock
// (destroyed in reverse). It holds the process's multi-file transaction.
#ifndef PTF_DRIVER_DRIVER_CONTEXT_H_
#define PTF_DRIVER_DRIVER_CONTEXT_H_

#include "platform/sync.h"
#include "ptf/driver/transaction.h"
#include "ptf/driver/transaction_gate.h"
#include "ptf/keys/keys.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

class DriverContext {
 public:
  // The process's context (made on first use, which is start-up).
  static DriverContext& Get();

  DriverContext(const DriverContext&) = delete;
  DriverContext& operator=(const DriverContext&) = delete;

  platform::RecursiveLock& driver_lock() { return driver_lock_; }
  TransactionGate& gate() { return gate_; }
  platform::RecursiveLock& attach_lock() { return attach_lock_; }
  PtfEngine& engine() { return engine_; }
  // The process's multi-file transaction (LOGOUT, COMMIT, ROLLBACK).
  PtfTransaction& transaction() { return transaction_; }

  // The runtime's evaluator of BUILD filter expressions. Without one set,
  // every expression keeps every row (NullFilterEvaluator).
  FilterEvaluator& filter_evaluator() { return *filter_evaluator_; }
  // Sets the evaluator (null: back to the default); not owned. Call while
  // no operation runs.
  void set_filter_evaluator(FilterEvaluator* evaluator);

 private:
  DriverContext();

  platform::RecursiveLock driver_lock_;
  TransactionGate gate_;
  platform::RecursiveLock attach_lock_;
  PtfEngine& engine_;
  PtfTransaction transaction_{&engine_};
  NullFilterEvaluator null_filter_;
  FilterEvaluator* filter_evaluator_;
};

}  // namespace ptf

#endif  // PTF_DRIVER_DRIVER_CONTEXT_H_
