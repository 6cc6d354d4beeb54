/*
 * Tests the recursive lock, the semaphore, the thread-exit hooks and the clock functions, using
 * short-lived threads to probe exclusion and timing.
 */
#include "platform/sync.h"

#include <time.h>

#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/clock.h"

namespace platform {
namespace {

TEST(SyncTest, RecursiveLockIsReentrantAndExcludesOtherThreads) {
  RecursiveLock lock;
  lock.Lock();
  ASSERT_TRUE(lock.TryLock());  // again, same thread
  bool other_got_it = true;
  // A different thread's TryLock must fail while this thread holds the lock at any depth.
  std::thread([&] { other_got_it = lock.TryLock(); }).join();
  EXPECT_FALSE(other_got_it);
  lock.Unlock();
  std::thread([&] { other_got_it = lock.TryLock(); }).join();
  EXPECT_FALSE(other_got_it);  // still held once
  lock.Unlock();
  std::thread([&] {
    other_got_it = lock.TryLock();
    if (other_got_it) lock.Unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(SyncTest, SemaphoreCountsAndTimesOut) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.TryAcquire());
  sem.Acquire();
  EXPECT_FALSE(sem.TryAcquire());
  // The count is 0, so this waits the full 20 ms and fails.
  EXPECT_FALSE(sem.AcquireFor(20));
  EXPECT_EQ(sem.count(), 0);

  std::thread releaser([&] {
    SleepMilliseconds(10);
    sem.Release(3);
  });
  // The releaser adds 3 after about 10 ms, and this takes one, leaving 2.
  EXPECT_TRUE(sem.AcquireFor(10000));
  releaser.join();
  EXPECT_EQ(sem.count(), 2);
}

TEST(SyncTest, ThreadExitHooksRunInReverseOrder) {
  std::string order;
  std::thread([&] {
    AtThreadExit([&] { order += "a"; });
    AtThreadExit([&] {
      order += "b";
      AtThreadExit([&] { order += "c"; });  // registered while ending
    });
    order += "-";
  }).join();
  // The body appends "-" first; at exit "b" runs as the last registered, adds "c", which runs
  // before "a".
  EXPECT_EQ(order, "-bca");
}

TEST(ClockTest, ClockIsMonotonicInHundredths) {
  const int64_t t0 = ClockHundredths();
  EXPECT_GE(t0, 0);
  SleepMilliseconds(30);
  const int64_t t1 = ClockHundredths();
  EXPECT_GE(t1 - t0, 3);
  EXPECT_LT(t1 - t0, 6000);  // not some other unit
}

TEST(ClockTest, LocalDateTimeOfAKnownMoment) {
  struct tm tm = {};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;  // March
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  // mktime reads tm as local time, so converting back must give the same fields.
  const time_t t = mktime(&tm);
  // 890'000'000 nanoseconds is 0.89 s, expected as 89 hundredths.
  const LocalDateTime d = ToLocalDateTime(t, 890'000'000);
  EXPECT_EQ(d.year, 2021);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 4);
  EXPECT_EQ(d.hour, 5);
  EXPECT_EQ(d.minute, 6);
  EXPECT_EQ(d.second, 7);
  EXPECT_EQ(d.hundredths, 89);

  const LocalDateTime now = CurrentLocalDateTime();
  const time_t seconds = time(nullptr);
  struct tm local = {};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // The month and hundredths are only checked to be in range, not compared exactly.
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.hundredths, 99);
}

}  // namespace
}  // namespace platform
