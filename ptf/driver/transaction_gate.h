// The process-wide gate between a transaction frame and the operations of
// other threads.
//
// Every driver operation passes the gate shared; STARTRAN enters it
// exclusively and ENDTRAN leaves it. While one thread holds the gate
// exclusively, operations of other threads wait at the gate; operations of
// the owning thread pass. Waiting entrants queue on two semaphores, one for
// shared and one for exclusive entrants; an exclusive waiter is let in
// before the shared waiters.
//
// Hand-overs happen only when the gate is really free of the other kind:
// leaving shared hands the gate to an exclusive waiter (or frees it) only
// once the last shared holder has left, so that an exclusive owner never
// runs beside a shared holder. The owner may enter exclusively again
// (nested transaction frames) and only the owner can leave exclusively.
//
// Waiting does not serve window messages: this platform has none.
#ifndef PTF_DRIVER_TRANSACTION_GATE_H_
#define PTF_DRIVER_TRANSACTION_GATE_H_

#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace ptf {

class TransactionGate {
 public:
  enum class Mode { kFree, kShared, kExclusive };

  TransactionGate() = default;
  TransactionGate(const TransactionGate&) = delete;
  TransactionGate& operator=(const TransactionGate&) = delete;

  // Passes at once unless another thread holds the gate exclusively; then
  // waits until that thread (and every exclusive waiter) has left.
  void EnterShared();
  // One shared holder less; the last one hands the gate to a waiting
  // exclusive entrant, or frees it.
  void LeaveShared();
  // Takes the gate for the calling thread, waiting while it is held by
  // others (shared or exclusive). The owner entering again only nests.
  void EnterExclusive();
  // The owner leaves (a nested entry only unnests). The gate goes to the
  // next exclusive waiter, else to every waiting shared entrant, else it is
  // free. A caller that does not own the gate changes nothing.
  void LeaveExclusive();

  Mode mode() const;
  int64_t shared_count() const;
  int64_t exclusive_count() const;
  // Whether the calling thread holds the gate exclusively.
  bool OwnedByCaller() const;

 private:
  mutable std::mutex lock_;
  Mode mode_ = Mode::kFree;
  int64_t shared_count_ = 0;     // holders and waiters
  int64_t shared_waiting_ = 0;   // of them, waiting
  int64_t exclusive_count_ = 0;  // the owner and the waiters
  std::thread::id owner_;
  uint32_t owner_depth_ = 0;  // nested exclusive entries of the owner
  platform::Semaphore shared_wait_{0};
  platform::Semaphore exclusive_wait_{0};
};

}  // namespace ptf

#endif  // PTF_DRIVER_TRANSACTION_GATE_H_
