// The progress window of the repair run and its interruption prompt.
//
// The window shows one line of text, at most 64 characters. While it is
// open, a key press offers the operator to stop the run.
#ifndef REPAIR_SPLASH_H_
#define REPAIR_SPLASH_H_

#include <string>
#include <string_view>

#include "platform/console.h"

namespace repair {

// The stop prompt shown when a key is pressed during the walk.
inline constexpr const char* kStopCaption = "Stop";
inline constexpr const char* kStopText =
    "\nYou pressed a key!\n\nPress ABORT to terminate now.\nPress IGNORE to "
    "contiunue.\n";

class SplashScreen {
 public:
  static constexpr size_t kMessageLength = 64;

  // `console` must outlive the window.
  explicit SplashScreen(platform::Console* console);

  // Opens the window once; a second call while it is open (or opening) does
  // nothing.
  void ZXOPENSPLASH();

  // Shows `message` (cut to 64 characters, blank-padded) while the window
  // is open, then looks for a waiting key press without blocking. A key
  // press beeps and shows the stop prompt: "&Abort" halts the program with
  // exit code 0, "&Ignore" returns. Does nothing while the window is closed.
  void ZXUPDATESPLASH(std::string_view message);

  // Closes the window if it is open.
  void ZXCLOSESPLASH();

  // ZXSPLASHMESSAGE: the 64-character text the window shows.
  const std::string& message() const { return message_; }
  bool is_open() const { return open_; }

 private:
  platform::Console* console_;
  std::string message_;
  bool open_ = false;
  bool opening_ = false;
};

}  // namespace repair

#endif  // REPAIR_SPLASH_H_
