/*
 * Tracks shared and exclusive entrants under one mutex, and parks those that must wait on two
 * semaphores that only the leave calls release. An entrant is counted before it blocks, so the
 * leaving thread sees it and sets mode_ before calling Release. The woken exclusive entrant then
 * only records itself as owner. Each semaphore wait runs after the mutex is dropped, so the
 * leaving thread can take the mutex.
 */
#include "ptf/driver/transaction_gate.h"

namespace ptf {

void TransactionGate::EnterShared() {
  bool wait = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The owner's own shared entries pass. They are counted in shared_count_ while mode_ stays
    // kExclusive.
    wait = mode_ == Mode::kExclusive && owner_ != std::this_thread::get_id();
    if (mode_ != Mode::kExclusive && shared_count_ == 0) mode_ = Mode::kShared;
    ++shared_count_;
    if (wait) ++shared_waiting_;
  }
  if (wait) shared_wait_.Acquire();
}

void TransactionGate::LeaveShared() {
  std::lock_guard<std::mutex> guard(lock_);
  if (shared_count_ > 0) --shared_count_;
  if (mode_ != Mode::kShared || shared_count_ != 0) return;
  if (exclusive_count_ != 0) {
    mode_ = Mode::kExclusive;
    // mode_ is set before the woken entrant runs, so EnterShared callers in between see kExclusive
    // with no matching owner, and wait.
    exclusive_wait_.Release();
  } else {
    mode_ = Mode::kFree;
  }
}

void TransactionGate::EnterExclusive() {
  const std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (mode_ == Mode::kExclusive && owner_ == me) {
      ++owner_depth_;
      return;
    }
    ++exclusive_count_;
    if (mode_ == Mode::kFree) {
      mode_ = Mode::kExclusive;
      owner_ = me;
      owner_depth_ = 1;
      return;
    }
  }
  exclusive_wait_.Acquire();
  std::lock_guard<std::mutex> guard(lock_);
  owner_ = me;
  owner_depth_ = 1;
}

void TransactionGate::LeaveExclusive() {
  std::lock_guard<std::mutex> guard(lock_);
  if (owner_ != std::this_thread::get_id() || owner_depth_ == 0) return;
  if (--owner_depth_ != 0) return;
  // Only the outermost leave gets here, and nested entries never raised exclusive_count_, so this
  // removes the owner's single count.
  if (exclusive_count_ > 0) --exclusive_count_;
  owner_ = std::thread::id();
  if (mode_ != Mode::kExclusive) return;
  if (exclusive_count_ != 0) {
    exclusive_wait_.Release();
  } else if (shared_count_ != 0) {
    mode_ = Mode::kShared;
    // Example: two other threads entered shared while the gate was held, giving shared_count_ 2
    // and shared_waiting_ 2. Release(2) lets both in, and the second LeaveShared frees the gate.
    if (shared_waiting_ != 0) shared_wait_.Release(shared_waiting_);
    shared_waiting_ = 0;
  } else {
    mode_ = Mode::kFree;
  }
}

TransactionGate::Mode TransactionGate::mode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mode_;
}

int64_t TransactionGate::shared_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shared_count_;
}

int64_t TransactionGate::exclusive_count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return exclusive_count_;
}

bool TransactionGate::OwnedByCaller() const {
  std::lock_guard<std::mutex> guard(lock_);
  return owner_depth_ != 0 && owner_ == std::this_thread::get_id();
}

}  // namespace ptf
