// The parts of the console that do not depend on the system: the labels of
// buttons, the defaults of a message box and how a box is shown as text.
#include "platform/console.h"

#include <cctype>
#include <cstring>
#include <string>

namespace platform {

namespace {

constexpr unsigned kAllButtons = 0xFF;

const char* IconWord(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError:
      return "Error";
    case MessageIcon::kQuestion:
      return "Question";
    case MessageIcon::kWarning:
      return "Warning";
    case MessageIcon::kInformation:
      return "Information";
    case MessageIcon::kNone:
      break;
  }
  // kNone, or any value outside the enum, has no word, and RenderMessageBox then writes no icon
  // line.
  return nullptr;
}

}  // namespace

const char* ButtonLabel(unsigned button) {
  switch (button) {
    case kButtonOk:
      return "OK";
    case kButtonYes:
      return "&Yes";
    case kButtonNo:
      return "&No";
    case kButtonAbort:
      return "&Abort";
    case kButtonRetry:
      return "&Retry";
    case kButtonIgnore:
      return "&Ignore";
    case kButtonCancel:
      return "Cancel";
    case kButtonHelp:
      return "&Help";
  }
  // 0, a combination of bits or an unknown value has no label.
  return "";
}

MessageBoxRequest NormalizeMessageBox(const MessageBoxRequest& request) {
  MessageBoxRequest out = request;
  out.buttons &= kAllButtons;
  if (out.buttons == 0) out.buttons = kButtonOk;
  // The default must be a single bit among the buttons: x & (x - 1) is nonzero when x has several
  // bits. Otherwise the lowest button bit is taken, since x & (~x + 1) keeps only it; Yes|No
  // (0x06) gives 0x02, Yes.
  if ((out.default_button & out.buttons) == 0 ||
      (out.default_button & (out.default_button - 1)) != 0) {
    out.default_button = out.buttons & (~out.buttons + 1);
  }
  return out;
}

std::string RenderMessageBox(const MessageBoxRequest& raw) {
  MessageBoxRequest request = NormalizeMessageBox(raw);
  std::string out;
  // An absent or empty caption writes no caption line at all.
  if (request.caption && !request.caption->empty()) {
    out += "== " + *request.caption + " ==\n";
  }
  if (const char* word = IconWord(request.icon)) {
    out += std::string("[") + word + "]\n";
  }
  out += request.text;
  if (out.empty() || out.back() != '\n') out += "\n";
  std::string choices;
  // Buttons appear in ascending bit order, two blanks apart, labels with their "&"; Yes|No with no
  // default renders "[&Yes]*  [&No] ".
  for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
    if ((request.buttons & bit) == 0) continue;
    if (!choices.empty()) choices += "  ";
    choices += std::string("[") + ButtonLabel(bit) + "]";
    if (bit == request.default_button) choices += "*";
  }
  out += choices + " ";
  return out;
}

unsigned ButtonForKey(unsigned buttons, int key) {
  // Keys outside 1..255 are refused before std::toupper, whose argument must fit an unsigned char.
  if (key <= 0 || key > 0xFF) return 0;
  int wanted = std::toupper(key);
  for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
    if ((buttons & bit) == 0) continue;
    const char* label = ButtonLabel(bit);
    const char* amp = std::strchr(label, '&');
    // A label without "&" uses its first letter: "OK" answers to O, "Cancel" to C; the lowest
    // matching bit wins.
    char accel = amp != nullptr ? amp[1] : label[0];
    if (std::toupper(static_cast<unsigned char>(accel)) == wanted) return bit;
  }
  return 0;
}

}  // namespace platform
