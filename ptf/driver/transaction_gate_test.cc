/*
 * Drives a TransactionGate from the test thread and helper threads. The public counters show when
 * a helper has registered as a waiter, because those counts rise under the gate's mutex before the
 * helper blocks. Short sleeps after that let a wrongly admitted thread show itself through an
 * atomic counter or order stamp.
 */
#include "ptf/driver/transaction_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ptf {
namespace {

using Mode = TransactionGate::Mode;
using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <class Pred>
bool Eventually(Pred done) {
  // 500 polls of 2 ms bound the wait to about one second, plus one last check.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(TransactionGateTest, SharedHoldersAndTheOwnersOwnEntriesPass) {
  TransactionGate gate;
  gate.EnterShared();
  gate.EnterShared();
  EXPECT_EQ(gate.mode(), Mode::kShared);
  EXPECT_EQ(gate.shared_count(), 2);
  gate.LeaveShared();
  EXPECT_EQ(gate.mode(), Mode::kShared);  // one holder is still inside
  gate.LeaveShared();
  EXPECT_EQ(gate.mode(), Mode::kFree);

  gate.EnterExclusive();
  EXPECT_TRUE(gate.OwnedByCaller());
  // This raises shared_count_ but leaves the mode kExclusive, so the LeaveShared after it hands
  // nothing over.
  gate.EnterShared();  // the owner's operations pass
  gate.LeaveShared();
  gate.EnterExclusive();  // a nested frame only nests
  gate.LeaveExclusive();
  EXPECT_EQ(gate.mode(), Mode::kExclusive);
  gate.LeaveExclusive();
  EXPECT_EQ(gate.mode(), Mode::kFree);
  // The nested entry was never counted, so the one outer leave brings the count back to 0.
  EXPECT_EQ(gate.exclusive_count(), 0);
}

TEST(TransactionGateTest, OtherThreadsWaitUntilTheOwnerLeaves) {
  TransactionGate gate;
  gate.EnterExclusive();
  std::atomic<int> passed{0};
  std::thread a([&] {
    gate.EnterShared();
    ++passed;
    gate.LeaveShared();
  });
  std::thread b([&] {
    gate.EnterShared();
    ++passed;
    gate.LeaveShared();
  });
  // shared_count_ counts waiters too, so 2 means both threads are parked on the shared semaphore.
  ASSERT_TRUE(Eventually([&] { return gate.shared_count() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(passed.load(), 0);

  // A leave by a thread that does not own the gate changes nothing.
  std::thread stranger([&] { gate.LeaveExclusive(); });
  stranger.join();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(passed.load(), 0);
  EXPECT_EQ(gate.mode(), Mode::kExclusive);

  // With no exclusive waiter, the mode turns kShared and both parked threads are released at once.
  // The last LeaveShared frees the gate.
  gate.LeaveExclusive();
  a.join();
  b.join();
  EXPECT_EQ(passed.load(), 2);
  EXPECT_EQ(gate.mode(), Mode::kFree);
  EXPECT_EQ(gate.shared_count(), 0);
}

TEST(TransactionGateTest, ExclusiveEntrantWaitsForTheLastSharedHolder) {
  TransactionGate gate;
  gate.EnterShared();
  gate.EnterShared();  // a nested operation of the same holder
  std::atomic<bool> owner{false};
  std::thread t([&] {
    gate.EnterExclusive();
    owner = true;
    gate.LeaveExclusive();
  });
  ASSERT_TRUE(Eventually([&] { return gate.exclusive_count() == 1; }));
  gate.LeaveShared();  // the nested one ends; the holder is still inside
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(owner.load());
  // The count reaches 0 here, so the gate turns kExclusive and the waiting thread is released.
  gate.LeaveShared();
  t.join();
  EXPECT_TRUE(owner.load());
  EXPECT_EQ(gate.mode(), Mode::kFree);
}

TEST(TransactionGateTest, ExclusiveWaitersGoBeforeSharedWaiters) {
  TransactionGate gate;
  gate.EnterExclusive();
  std::atomic<int> order{0};
  std::atomic<int> exclusive_at{0};
  std::atomic<int> shared_at{0};
  std::thread excl([&] {
    gate.EnterExclusive();
    exclusive_at = ++order;
    std::this_thread::sleep_for(20ms);
    gate.LeaveExclusive();
  });
  ASSERT_TRUE(Eventually([&] { return gate.exclusive_count() == 2; }));
  std::thread shared([&] {
    gate.EnterShared();
    shared_at = ++order;
    gate.LeaveShared();
  });
  ASSERT_TRUE(Eventually([&] { return gate.shared_count() == 1; }));
  // exclusive_count_ drops from 2 to 1, so only the exclusive waiter is released. The shared
  // waiter stays parked until that thread leaves and finds shared_count_ at 1.
  gate.LeaveExclusive();
  excl.join();
  shared.join();
  EXPECT_EQ(exclusive_at.load(), 1);
  EXPECT_EQ(shared_at.load(), 2);
  EXPECT_EQ(gate.mode(), Mode::kFree);
}

}  // namespace
}  // namespace ptf
