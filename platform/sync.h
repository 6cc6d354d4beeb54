// Synchronisation between threads: a re-entrant lock, a counting semaphore
// and hooks run when a thread ends.
#ifndef PLATFORM_SYNC_H_
#define PLATFORM_SYNC_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

// A lock that the thread holding it may take again; it is free once every
// Lock has been matched by an Unlock. Also usable with std::lock_guard and
// std::unique_lock (lock/unlock/try_lock).
class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock() {
    mutex_.lock();
    ++depth_;
  }
  // Takes the lock when that is possible without waiting.
  bool TryLock() {
    if (!mutex_.try_lock()) return false;
    ++depth_;
    return true;
  }
  // Only the holding thread may unlock.
  void Unlock() {
    --depth_;
    mutex_.unlock();
  }

  // Gives the lock up entirely, however often the calling thread (which
  // holds it) took it, so that other threads may run; returns how often
  // that was, for Retake.
  int ReleaseAll() {
    const int depth = depth_;
    for (int i = 0; i < depth; ++i) Unlock();
    return depth;
  }
  // Takes the lock `depth` times again after ReleaseAll.
  void Retake(int depth) {
    for (int i = 0; i < depth; ++i) Lock();
  }

  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
  int depth_ = 0;  // guarded by mutex_: how often the holder took it
};

// A counting semaphore: Acquire waits until the count is positive and takes
// one from it; Release adds to it and wakes waiters.
class Semaphore {
 public:
  explicit Semaphore(int64_t initial = 0) : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire();
  // Takes one without waiting; false when the count is 0.
  bool TryAcquire();
  // Waits at most `milliseconds`; false when the time ran out first.
  bool AcquireFor(uint32_t milliseconds);
  // Adds `n` (> 0) to the count.
  void Release(int64_t n = 1);
  int64_t count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  int64_t count_;
};

// Runs `hook` when the calling thread ends (for the main thread: at normal
// program exit), after the hooks registered later by the same thread, i.e.
// in reverse order of registration. A hook may register further hooks; they
// run too. Thread-local objects the thread used before registering its
// first hook still exist while the hooks run.
void AtThreadExit(std::function<void()> hook);

}  // namespace platform

#endif  // PLATFORM_SYNC_H_
