/*
 * Tests EventQueue: handlers run in post order, messages without a handler are dropped, and a post
 * made during a pump waits for the next one. Notify pumps the waiting messages before it asks the
 * watcher, and gives 0 when there is none.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(EventQueueTest, PumpRunsHandlersInOrderAndLeavesLaterPostsForNextPump) {
  EventQueue queue;
  std::vector<std::intptr_t> seen;
  queue.SetHandler(7, [&](const WindowMessage& m) {
    seen.push_back(m.second);
    // A message posted by a handler waits for the next pump.
    if (m.second == 1) queue.Post({7, 0, 3});
  });
  queue.Post({7, 0, 1});
  queue.Post({9, 0, 99});  // no handler: dropped
  queue.Post({7, 0, 2});
  EXPECT_EQ(queue.pending(), 3u);
  // The dropped 9 is among the three taken; the 3 posted by the first handler call is left
  // pending.
  EXPECT_EQ(queue.Pump(), 3u);
  EXPECT_EQ(seen, (std::vector<std::intptr_t>{1, 2}));
  EXPECT_EQ(queue.pending(), 1u);
  EXPECT_EQ(queue.Pump(), 1u);
  EXPECT_EQ(seen, (std::vector<std::intptr_t>{1, 2, 3}));
}

TEST(EventQueueTest, NotifyPumpsThenAsksTheWatcher) {
  EventQueue queue;
  EXPECT_EQ(queue.Notify(41537, 0), 0);  // no watcher
  int handled = 0;
  queue.SetHandler(1, [&](const WindowMessage&) { ++handled; });
  queue.Post({1, 0, 0});
  std::vector<int32_t> codes;
  queue.SetWatcher([&](int32_t code, std::intptr_t param) -> std::intptr_t {
    codes.push_back(code);
    // The handler for message 1 has already run here, which shows the pump came before the
    // watcher.
    EXPECT_EQ(handled, 1);  // the waiting message ran first
    return param + 1;
  });
  // The watcher answers param + 1, so param 1 gives 2, which Notify returns as is.
  EXPECT_EQ(queue.Notify(41538, 1), 2);
  EXPECT_EQ(codes, (std::vector<int32_t>{41538}));
  // An empty function removes the watcher, so Notify falls back to 0.
  queue.SetWatcher({});
  EXPECT_EQ(queue.Notify(41538, 1), 0);
}

}  // namespace
}  // namespace platform
