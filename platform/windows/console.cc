// The console on Windows. Boxes and the status line are written to standard
// error; choices and key presses are read from the console when standard
// input is one (the C library's _kbhit/_getch read single key presses
// without changing the console's mode, so nothing needs restoring). Without
// a console a box shows its text and closes with its default button, as on
// every platform.
#include "platform/console.h"

#include <conio.h>
#include <windows.h>
// windows.h names MessageBoxA and MessageBoxW MessageBox, which is the
// name of Console's method; the system's box is not used here.
#undef MessageBox

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

constexpr int kEscape = 0x1B;
// _getch's first code of a two-code key (arrows, function keys).
constexpr int kExtendedKey = 0xE0;
constexpr int kFunctionKey = 0x00;

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void WriteText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

class WindowsConsole : public Console {
 public:
  unsigned MessageBox(const MessageBoxRequest& raw) override {
    MessageBoxRequest request = NormalizeMessageBox(raw);
    ClearStatus();
    WriteText(RenderMessageBox(request));
    const unsigned chosen = ReadChoice(request);
    if (status_open_) Redraw();
    return chosen;
  }

  void OpenStatus() override {
    status_open_ = true;
    status_.clear();
    drawn_length_ = 0;
  }

  void ShowStatus(const std::string& text) override {
    if (!status_open_) return;
    status_ = text;
    Redraw();
  }

  void CloseStatus() override {
    if (!status_open_) return;
    status_open_ = false;
    if (drawn_length_ > 0) WriteText("\n");
    drawn_length_ = 0;
  }

  bool StatusShown() override { return IsConsole(STD_ERROR_HANDLE); }

  void WriteLine(const std::string& text) override {
    const bool drawn = status_open_ && drawn_length_ > 0;
    ClearStatus();
    WriteText(text + "\n");
    if (drawn) Redraw();
  }

  bool KeyWaiting() override { return IsConsole(STD_INPUT_HANDLE) && _kbhit(); }

  int TakeKey() override {
    if (!KeyWaiting()) return 0;
    const int c = _getch();
    // A two-code key is one key press; it matches no button.
    if (c == kExtendedKey || c == kFunctionKey) {
      _getch();
      return kEscape;
    }
    return c;
  }

  void Beep() override {
    if (StatusShown()) MessageBeep(MB_OK);
  }

  [[noreturn]] void Halt(int exit_code) override {
    CloseStatus();
    std::exit(exit_code);
  }

 private:
  // The console keeps no escape sequences by default: the line is redrawn
  // from its start and padded over what was there before.
  void Redraw() {
    if (!StatusShown()) return;
    std::string line = "\r" + status_;
    if (status_.size() < drawn_length_) {
      line.append(drawn_length_ - status_.size(), ' ');
      line += "\r" + status_;
    }
    WriteText(line);
    drawn_length_ = status_.size() == 0 ? 1 : status_.size();
  }

  void ClearStatus() {
    if (!status_open_ || drawn_length_ == 0 || !StatusShown()) return;
    WriteText("\r" + std::string(drawn_length_, ' ') + "\r");
  }

  unsigned ReadChoice(const MessageBoxRequest& request) {
    if (!IsConsole(STD_INPUT_HANDLE)) {
      // Nobody can answer: the box closes with its default button.
      WriteText(std::string(ButtonLabel(request.default_button)) + "\n");
      return request.default_button;
    }
    unsigned chosen = 0;
    while (chosen == 0) {
      int c = _getch();
      if (c == kExtendedKey || c == kFunctionKey) {
        _getch();
        continue;
      }
      if (c == '\n' || c == '\r' || c == ' ') {
        chosen = request.default_button;
      } else if (c == kEscape && (request.buttons & kButtonCancel) != 0) {
        chosen = kButtonCancel;
      } else {
        chosen = ButtonForKey(request.buttons, c);
      }
    }
    WriteText(std::string(ButtonLabel(chosen)) + "\n");
    return chosen;
  }

  bool status_open_ = false;
  size_t drawn_length_ = 0;
  std::string status_;
};

}  // namespace

Console* DefaultConsole() {
  static WindowsConsole console;
  return &console;
}

}  // namespace platform
