#include "repair/splash.h"

#include "repair/messages.h"

namespace repair {

SplashScreen::SplashScreen(platform::Console* console)
    : console_(console), message_(kMessageLength, ' ') {}

void SplashScreen::ZXOPENSPLASH() {
  if (open_ || opening_) return;
  opening_ = true;
  console_->OpenStatus();
  message_.assign(kMessageLength, ' ');
  // The window is on screen once it is open; key presses made before that
  // moment are not an interruption request.
  while (console_->KeyWaiting()) console_->TakeKey();
  open_ = true;
  opening_ = false;
}

void SplashScreen::ZXUPDATESPLASH(std::string_view message) {
  if (!open_) return;
  message_.assign(message.substr(0, kMessageLength));
  message_.resize(kMessageLength, ' ');
  console_->ShowStatus(message_);
  if (!console_->KeyWaiting()) return;
  if (console_->TakeKey() == 0) return;
  console_->Beep();
  platform::MessageBoxRequest prompt;
  prompt.text = kStopText;
  prompt.caption = kStopCaption;
  prompt.icon = platform::MessageIcon::kError;
  prompt.buttons = platform::kButtonAbort | platform::kButtonIgnore;
  prompt.default_button = platform::kButtonAbort;
  if (ShowMessage(console_, prompt) == platform::kButtonAbort) {
    console_->Halt(0);
  }
}

void SplashScreen::ZXCLOSESPLASH() {
  if (!open_) return;
  open_ = false;
  console_->CloseStatus();
}

}  // namespace repair
