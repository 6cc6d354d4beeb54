// An observer of waits for another station: a layer that waits for a lock
// another process or machine holds tells it when the wait starts to cost
// time and when it ends, so that a program can tell its operator why
// nothing moves. Handed in by the program; the layer that waits knows
// nothing of how (or whether) it is shown.
#ifndef PLATFORM_WAIT_OBSERVER_H_
#define PLATFORM_WAIT_OBSERVER_H_

namespace platform {

class WaitObserver {
 public:
  virtual ~WaitObserver() = default;

  // An attempt failed because another station holds the lock; the waiter
  // pauses and tries again. Called after every failed attempt of one wait.
  virtual void StillWaiting() = 0;

  // The wait that StillWaiting reported is over: the lock was taken, or
  // the waiter gave up.
  virtual void WaitEnded() = 0;
};

}  // namespace platform

#endif  // PLATFORM_WAIT_OBSERVER_H_
