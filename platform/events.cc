/*
 * Implements EventQueue. One mutex guards the queue, the handler map and the watcher. Each method
 * holds it only long enough to swap or copy that state, so whichever handler or watcher it finds
 * runs unlocked.
 */
#include "platform/events.h"

#include <utility>

namespace platform {

void EventQueue::Post(const WindowMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(message);
}

size_t EventQueue::Pump() {
  std::deque<WindowMessage> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping out the whole deque empties queue_ in one step, so anything a handler posts lands
    // in the fresh queue.
    taken.swap(queue_);
  }
  for (const WindowMessage& message : taken) {
    MessageHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = handlers_.find(message.message);
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) handler(message);
  }
  // Dropped messages count too: posting 7, 9, 7 with a handler only for 7 returns 3.
  return taken.size();
}

size_t EventQueue::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void EventQueue::SetHandler(uint32_t message, MessageHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handler) {
    handlers_[message] = std::move(handler);
  } else {
    handlers_.erase(message);
  }
}

void EventQueue::SetWatcher(NotificationWatcher watcher) {
  std::lock_guard<std::mutex> lock(mutex_);
  watcher_ = std::move(watcher);
}

std::intptr_t EventQueue::Notify(int32_t code, std::intptr_t param) {
  Pump();
  NotificationWatcher watcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy stays alive even if the watcher calls SetWatcher to replace itself.
    watcher = watcher_;
  }
  return watcher ? watcher(code, param) : 0;
}

}  // namespace platform
