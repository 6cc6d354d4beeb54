// The operator's console: message boxes, a one-line status display, key
// presses and halting the process.
//
// On this platform the console is the process's terminal. Without a terminal
// (standard input not a terminal, or at end of file) a message box shows its
// text and closes at once with its default button, so the program runs
// unattended with the same results. The status display is drawn only on a
// terminal; without one, a program that has something to report while it
// works writes it as lines (WriteLine), which a script's log keeps.
#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

#include <optional>
#include <string>

namespace platform {

enum class MessageIcon { kNone, kError, kQuestion, kWarning, kInformation };

// Button bits of a message box. A box given no buttons shows "OK" alone.
enum MessageButton : unsigned {
  kButtonOk = 0x01,
  kButtonYes = 0x02,
  kButtonNo = 0x04,
  kButtonAbort = 0x08,
  kButtonRetry = 0x10,
  kButtonIgnore = 0x20,
  kButtonCancel = 0x40,
  kButtonHelp = 0x80,
};

// The label of one button bit ("OK", "&Yes", ...); "&" marks the accelerator.
const char* ButtonLabel(unsigned button);

struct MessageBoxRequest {
  std::string text;                    // "\n" starts a new line
  std::optional<std::string> caption;  // none: the default caption
  MessageIcon icon = MessageIcon::kNone;
  unsigned buttons = 0;         // a set of MessageButton bits; 0 means OK
  unsigned default_button = 0;  // one of the bits; 0 means the first shown
};

class Console {
 public:
  virtual ~Console() = default;

  // Shows a modal box and returns the bit of the button chosen.
  virtual unsigned MessageBox(const MessageBoxRequest& request) = 0;

  // The status display: one line of text, redrawn in place. While it is
  // open, key presses are seen at once, without waiting for Enter.
  virtual void OpenStatus() = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void CloseStatus() = 0;
  // Whether the status display reaches the operator: drawn on a terminal.
  virtual bool StatusShown() = 0;

  // Writes `text` as a line of its own to standard error, below the status
  // display when one is drawn (which is drawn again after it).
  virtual void WriteLine(const std::string& text) = 0;

  // Whether a key press is waiting; never blocks.
  virtual bool KeyWaiting() = 0;
  // Takes the waiting key press and returns its code (0 when none).
  virtual int TakeKey() = 0;

  // The simple beep.
  virtual void Beep() = 0;

  // Ends the process with `exit_code` after restoring the terminal; the
  // calling thread's per-thread teardown runs first.
  [[noreturn]] virtual void Halt(int exit_code) = 0;
};

// The console of this process: the controlling terminal on standard
// input and standard error. The terminal's mode is restored on every way
// out, including Ctrl-C and signals that end the process.
Console* DefaultConsole();

// Fills in the defaults of a request: no buttons become OK; a default
// button that is not among the buttons becomes the lowest button bit.
MessageBoxRequest NormalizeMessageBox(const MessageBoxRequest& request);

// Renders a box as the lines a terminal shows: caption, icon word, the text
// and the buttons, the default one marked.
std::string RenderMessageBox(const MessageBoxRequest& request);

// The button whose accelerator (the letter after "&", or the first letter)
// is `key`, case-insensitive; 0 when no button of `buttons` has it.
unsigned ButtonForKey(unsigned buttons, int key);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_H_
