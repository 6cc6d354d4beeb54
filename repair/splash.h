// The progress window of the repair run and its interruption prompt, and
// the notice of a long wait for another station.
//
// The window shows one line of text, at most 64 characters. While it is
// open, a key press offers the operator to stop the run. Without a terminal
// there is no window: its text goes to standard error instead, at most once
// a second while the run goes on and the latest text when the window
// closes, so that the log of an unattended run shows how far it went.
#ifndef REPAIR_SPLASH_H_
#define REPAIR_SPLASH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/wait_observer.h"

namespace repair {

// The stop prompt shown when a key is pressed during the walk.
inline constexpr const char* kStopCaption = "Stop";
inline constexpr const char* kStopText =
    "\nYou pressed a key!\n\nPress ABORT to terminate now.\nPress IGNORE to "
    "contiunue.\n";

// What the operator is told while a wait for another station lasts.
inline constexpr const char* kWaitingText =
    "waiting for another station to release the file";

class SplashScreen {
 public:
  static constexpr size_t kMessageLength = 64;
  // Without a terminal, the window's text goes to standard error at most
  // this often.
  static constexpr int64_t kLogIntervalHundredths = 100;

  // `console` and `clock` must outlive the window.
  SplashScreen(platform::Console* console, platform::Clock* clock);

  // Opens the window once; a second call while it is open (or opening) does
  // nothing.
  void ZXOPENSPLASH();

  // Shows `message` (cut to 64 characters, blank-padded) while the window
  // is open, then looks for a waiting key press without blocking. A key
  // press beeps and shows the stop prompt: "&Abort" halts the program with
  // exit code 0, "&Ignore" returns. Does nothing while the window is closed.
  // Without a terminal the text (without its padding) is written to
  // standard error when it is the first, or a second or more has passed
  // since the last one written; otherwise it waits for the next chance.
  void ZXUPDATESPLASH(std::string_view message);

  // Closes the window if it is open; without a terminal, writes the latest
  // text first unless it has been written.
  void ZXCLOSESPLASH();

  // The walk has ended with `message` as its final progress text. Without a
  // terminal it is the text written when the window closes (unless it is
  // the one written last); on a terminal nothing changes.
  void WalkEnded(std::string_view message);

  // Without a terminal: writes the latest text unless it has been written
  // (before a failure message ends the run, so the log shows how far it
  // went).
  void WriteLatest();

  // A wait for another station has lasted long: on a terminal the progress
  // line says so (kWaitingText) until the wait ends; without one, or while
  // the window is closed, a line on standard error says so.
  void ShowWaiting();
  // The wait is over: the progress line shows the progress text again.
  void WaitOver();

  // ZXSPLASHMESSAGE: the 64-character text the window shows.
  const std::string& message() const { return message_; }
  bool is_open() const { return state_ == State::kOpen; }

 private:
  enum class State { kClosed, kOpening, kOpen };
  // Of the window's text on standard error, without a terminal.
  enum class LogState { kNothingWritten, kLatestWritten, kLatestPending };

  bool Shown() { return is_open() && console_->StatusShown(); }
  void LogProgress();
  void WriteMessageLine();

  platform::Console* console_;
  platform::Clock* clock_;
  std::string message_;
  State state_ = State::kClosed;
  LogState log_ = LogState::kNothingWritten;
  int64_t logged_at_ = 0;  // hundredths, when the last line was written
};

// Tells the operator when a wait for another station lasts longer than
// kNoticeAfterHundredths, through the window it is attached to (or, with
// none, a line on standard error); the wait itself is left alone. The
// engine is handed this observer; it knows nothing of the window.
class StationWaitNotice : public platform::WaitObserver {
 public:
  static constexpr int64_t kNoticeAfterHundredths = 200;

  // `console` and `clock` must outlive the notice.
  StationWaitNotice(platform::Console* console, platform::Clock* clock);

  void StillWaiting() override;
  void WaitEnded() override;

  // The window the notice goes to; null: none (a line on standard error).
  void set_window(SplashScreen* window) { window_ = window; }

 private:
  enum class State { kIdle, kWaiting, kNoticed };

  platform::Console* console_;
  platform::Clock* clock_;
  SplashScreen* window_ = nullptr;
  State state_ = State::kIdle;
  int64_t started_at_ = 0;  // hundredths, at the first failed attempt
};

// Attaches a window to a notice for the scope's lifetime.
class WaitNoticeWindow {
 public:
  WaitNoticeWindow(StationWaitNotice* notice, SplashScreen* window)
      : notice_(notice) {
    if (notice_ != nullptr) notice_->set_window(window);
  }
  ~WaitNoticeWindow() {
    if (notice_ != nullptr) notice_->set_window(nullptr);
  }
  WaitNoticeWindow(const WaitNoticeWindow&) = delete;
  WaitNoticeWindow& operator=(const WaitNoticeWindow&) = delete;

 private:
  StationWaitNotice* const notice_;
};

}  // namespace repair

#endif  // REPAIR_SPLASH_H_
