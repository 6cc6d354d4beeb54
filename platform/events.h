// The application's event window and the runtime's event notifications.
//
// A program (or the driver on its behalf) posts window messages to the
// application's event window; they wait in the queue until the application
// pumps it, which runs the handler set for each message's number on the
// pumping thread. Event notifications are sent synchronously: Notify first
// lets the application dispatch the messages waiting (a pump), then asks
// the program's watcher, whose answer it returns (0 without a watcher).
//
// Thread-safe. Handlers and the watcher run without the queue's lock held,
// so they may post, pump and notify themselves.
#ifndef PLATFORM_EVENTS_H_
#define PLATFORM_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace platform {

struct WindowMessage {
  uint32_t message = 0;
  std::intptr_t first = 0;
  std::intptr_t second = 0;
};

class EventQueue {
 public:
  using MessageHandler = std::function<void(const WindowMessage&)>;
  using NotificationWatcher =
      std::function<std::intptr_t(int32_t code, std::intptr_t param)>;

  // Appends `message` to the queue; runs nothing.
  void Post(const WindowMessage& message);
  // Takes every message waiting when the pump starts, in order, and runs
  // the handler of its number (a message without handler is dropped).
  // Messages posted meanwhile wait for the next pump. Returns the number
  // of messages taken.
  size_t Pump();
  // Number of messages waiting.
  size_t pending() const;

  // The handler of message number `message` (an empty function removes it).
  void SetHandler(uint32_t message, MessageHandler handler);
  // The program's watcher of notifications (an empty function removes it).
  void SetWatcher(NotificationWatcher watcher);

  // Pumps, then sends notification `code` with `param` to the watcher and
  // returns its answer; 0 without a watcher.
  std::intptr_t Notify(int32_t code, std::intptr_t param);

 private:
  mutable std::mutex mutex_;
  std::deque<WindowMessage> queue_;
  std::map<uint32_t, MessageHandler> handlers_;
  NotificationWatcher watcher_;
};

}  // namespace platform

#endif  // PLATFORM_EVENTS_H_
