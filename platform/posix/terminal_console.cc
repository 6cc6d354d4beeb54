// The console on a terminal. Boxes and the status line are written to
// standard error; choices and key presses are read from standard input when
// it is a terminal.

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDERR_FILENO;
constexpr const char* kClearLine = "\r\033[K";

// The terminal mode to restore, kept where a signal handler can reach it.
struct termios saved_mode;
std::atomic<bool> mode_changed{false};

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const std::string& text) {
  WriteAll(fd, text.data(), text.size());
}

// Async-signal-safe: tcsetattr and write only.
void RestoreMode() {
  if (mode_changed.exchange(false)) {
    tcsetattr(kIn, TCSANOW, &saved_mode);
  }
}

void OnFatalSignal(int sig) {
  RestoreMode();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallRestoreHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreMode);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Switches the terminal to key-at-a-time input without echo. Signals from
// the keyboard (Ctrl-C) stay on; their handlers restore the mode.
bool EnterKeyMode() {
  if (!isatty(kIn)) return false;
  if (mode_changed.load()) return true;
  if (tcgetattr(kIn, &saved_mode) != 0) return false;
  InstallRestoreHandlers();
  struct termios mode = saved_mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  mode_changed.store(true);
  if (tcsetattr(kIn, TCSANOW, &mode) != 0) {
    mode_changed.store(false);
    return false;
  }
  return true;
}

bool InputReady(int timeout_ms) {
  struct pollfd p = {kIn, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads one byte; -1 at end of file or on error.
int ReadByte() {
  unsigned char c;
  ssize_t n;
  do {
    n = read(kIn, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

class TerminalConsole : public Console {
 public:
  unsigned MessageBox(const MessageBoxRequest& raw) override {
    MessageBoxRequest request = NormalizeMessageBox(raw);
    if (status_open_ && status_drawn_) WriteText(kOut, kClearLine);
    WriteText(kOut, RenderMessageBox(request));
    unsigned chosen = ReadChoice(request);
    if (status_open_) Redraw();
    return chosen;
  }

  void OpenStatus() override {
    status_open_ = true;
    key_mode_ = EnterKeyMode();
    status_.clear();
    status_drawn_ = false;
  }

  void ShowStatus(const std::string& text) override {
    if (!status_open_) return;
    status_ = text;
    Redraw();
  }

  void CloseStatus() override {
    if (!status_open_) return;
    status_open_ = false;
    if (status_drawn_) WriteText(kOut, "\n");
    status_drawn_ = false;
    if (key_mode_) RestoreMode();
    key_mode_ = false;
  }

  bool StatusShown() override { return isatty(kOut) != 0; }

  void WriteLine(const std::string& text) override {
    const bool drawn = status_open_ && status_drawn_;
    if (drawn) WriteText(kOut, kClearLine);
    WriteText(kOut, text + "\n");
    if (drawn) Redraw();
  }

  bool KeyWaiting() override { return isatty(kIn) && InputReady(0); }

  int TakeKey() override {
    if (!KeyWaiting()) return 0;
    int c = ReadByte();
    if (c < 0) return 0;
    // An escape sequence (arrow keys and the like) is one key press.
    if (c == 0x1B) {
      while (InputReady(0) && ReadByte() >= 0) {
      }
    }
    return c;
  }

  void Beep() override {
    if (isatty(kOut)) WriteText(kOut, "\a");
  }

  [[noreturn]] void Halt(int exit_code) override {
    CloseStatus();
    RestoreMode();
    std::exit(exit_code);
  }

 private:
  void Redraw() {
    if (!isatty(kOut)) return;
    WriteText(kOut, kClearLine + status_);
    status_drawn_ = true;
  }

  unsigned ReadChoice(const MessageBoxRequest& request) {
    if (!isatty(kIn)) {
      // Nobody can answer: the box closes with its default button.
      WriteText(kOut, std::string(ButtonLabel(request.default_button)) + "\n");
      return request.default_button;
    }
    bool entered = false;
    if (!key_mode_) entered = EnterKeyMode();
    unsigned chosen = 0;
    while (chosen == 0) {
      int c = ReadByte();
      if (c < 0) {
        chosen = request.default_button;
      } else if (c == '\n' || c == '\r' || c == ' ') {
        chosen = request.default_button;
      } else if (c == 0x1B && (request.buttons & kButtonCancel) != 0) {
        chosen = kButtonCancel;
      } else {
        chosen = ButtonForKey(request.buttons, c);
      }
    }
    WriteText(kOut, std::string(ButtonLabel(chosen)) + "\n");
    if (entered) RestoreMode();
    return chosen;
  }

  bool status_open_ = false;
  bool status_drawn_ = false;
  bool key_mode_ = false;
  std::string status_;
};

}  // namespace

Console* DefaultConsole() {
  static TerminalConsole console;
  return &console;
}

}  // namespace platform
