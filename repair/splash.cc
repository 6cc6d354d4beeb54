/*
 * Shows a run's progress in a one-line status window and lets a key press stop the run through an
 * Abort/Ignore prompt. SplashScreen keeps a 64-character blank-padded text in message_; open, then
 * update, then close is the expected order of calls, and updates are dropped while the window is
 * not open. Without a terminal, LogState and logged_at_ rate-limit the lines written to standard
 * error, and a pending text is flushed on close. StationWaitNotice times a wait from its first
 * StillWaiting call and, once it runs long, tells the attached window or writes a line itself.
 */
#include "repair/splash.h"

#include "fileaccess/text.h"
#include "repair/messages.h"

namespace repair {

SplashScreen::SplashScreen(platform::Console* console, platform::Clock* clock)
    : console_(console), clock_(clock), message_(kMessageLength, ' ') {}

void SplashScreen::ZXOPENSPLASH() {
  // kOpening makes is_open() false, so updates during the opening steps are ignored.
  if (state_ != State::kClosed) return;
  state_ = State::kOpening;
  console_->OpenStatus();
  // Clears the text and the log state, so the first update after any open is always written.
  message_.assign(kMessageLength, ' ');
  log_ = LogState::kNothingWritten;
  // The window is on screen once it is open; key presses made before that
  // moment are not an interruption request.
  while (console_->KeyWaiting()) console_->TakeKey();
  state_ = State::kOpen;
}

void SplashScreen::ZXUPDATESPLASH(std::string_view message) {
  if (!is_open()) return;
  // Cuts the text, then pads it: a 70-character text keeps 64 characters, and a 10-character one
  // gets 54 blanks.
  message_.assign(message.substr(0, kMessageLength));
  message_.resize(kMessageLength, ' ');
  console_->ShowStatus(message_);
  if (!console_->StatusShown()) LogProgress();
  if (!console_->KeyWaiting()) return;
  // A key value of 0 does not bring up the prompt.
  if (console_->TakeKey() == 0) return;
  console_->Beep();
  platform::MessageBoxRequest prompt;
  prompt.text = kStopText;
  prompt.caption = kStopCaption;
  prompt.icon = platform::MessageIcon::kError;
  prompt.buttons = platform::kButtonAbort | platform::kButtonIgnore;
  prompt.default_button = platform::kButtonAbort;
  // Any answer other than Abort returns, and the walk goes on.
  if (ShowMessage(console_, prompt) == platform::kButtonAbort) {
    console_->Halt(0);
  }
}

void SplashScreen::ZXCLOSESPLASH() {
  if (!is_open()) return;
  // This must come before the state change, since WriteLatest only acts while the window is open.
  WriteLatest();
  state_ = State::kClosed;
  console_->CloseStatus();
}

void SplashScreen::WalkEnded(std::string_view message) {
  if (!is_open() || console_->StatusShown()) return;
  std::string final_message(message.substr(0, kMessageLength));
  final_message.resize(kMessageLength, ' ');
  // The padded forms are compared, so texts that differ only in trailing blanks count as the same.
  if (final_message == message_) return;  // written or pending already
  message_ = std::move(final_message);
  log_ = LogState::kLatestPending;
}

void SplashScreen::WriteLatest() {
  if (!is_open() || console_->StatusShown()) return;
  if (log_ == LogState::kLatestPending) WriteMessageLine();
}

void SplashScreen::LogProgress() {
  const int64_t now = clock_->Hundredths();
  // With the last line logged at 250, a call at 340 (90 apart) only marks the text pending, and a
  // call at 350 writes it.
  if (log_ == LogState::kNothingWritten ||
      now - logged_at_ >= kLogIntervalHundredths) {
    WriteMessageLine();
  } else {
    log_ = LogState::kLatestPending;
  }
}

void SplashScreen::WriteMessageLine() {
  // Clip drops the padding before the line is written.
  console_->WriteLine(std::string(fileaccess::Clip(message_)));
  logged_at_ = clock_->Hundredths();
  log_ = LogState::kLatestWritten;
}

void SplashScreen::ShowWaiting() {
  // Shown() is false when the window is closed or there is no terminal, and then the notice goes
  // to standard error.
  if (Shown()) {
    console_->ShowStatus(kWaitingText);
  } else {
    console_->WriteLine(kWaitingText);
  }
}

void SplashScreen::WaitOver() {
  if (Shown()) console_->ShowStatus(message_);
}

StationWaitNotice::StationWaitNotice(platform::Console* console,
                                     platform::Clock* clock)
    : console_(console), clock_(clock) {}

void StationWaitNotice::StillWaiting() {
  const int64_t now = clock_->Hundredths();
  switch (state_) {
    case State::kIdle:
      state_ = State::kWaiting;
      started_at_ = now;
      return;
    case State::kWaiting:
      // The wait must be strictly longer than 200: starting at 100, nothing happens at 300 and the
      // notice comes at 301.
      if (now - started_at_ <= kNoticeAfterHundredths) return;
      state_ = State::kNoticed;
      if (window_ != nullptr) {
        window_->ShowWaiting();
      } else {
        console_->WriteLine(kWaitingText);
      }
      return;
    // Only one notice is given per wait.
    case State::kNoticed:
      return;
  }
}

void StationWaitNotice::WaitEnded() {
  if (state_ == State::kNoticed && window_ != nullptr) window_->WaitOver();
  // The next wait is timed from its own first StillWaiting call.
  state_ = State::kIdle;
}

}  // namespace repair
