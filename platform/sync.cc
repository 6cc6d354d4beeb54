/*
 * Implements the semaphore on a mutex and condition variable, and the exit hooks on a thread_local
 * list whose destructor runs them when the thread ends.
 */
#include "platform/sync.h"

#include <chrono>
#include <utility>
#include <vector>

namespace platform {

void Semaphore::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate rechecks count_ after every wake, so a waiter that loses the race waits again.
  available_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::TryAcquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

bool Semaphore::AcquireFor(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!available_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

void Semaphore::Release(int64_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
  }
  // With n above 1, several waiters can each take one, so all of them are woken.
  if (n == 1) {
    available_.notify_one();
  } else {
    available_.notify_all();
  }
}

int64_t Semaphore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

namespace {

class ThreadExitHooks {
 public:
  ~ThreadExitHooks() {
    // Each hook is popped before it is called, so hooks it adds land at the back and run next.
    while (!hooks_.empty()) {
      std::function<void()> hook = std::move(hooks_.back());
      hooks_.pop_back();
      hook();
    }
  }
  void Add(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

 private:
  std::vector<std::function<void()>> hooks_;
};

thread_local ThreadExitHooks thread_exit_hooks;

}  // namespace

void AtThreadExit(std::function<void()> hook) {
  thread_exit_hooks.Add(std::move(hook));
}

}  // namespace platform
