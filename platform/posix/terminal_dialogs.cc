// The dialogs on a POSIX terminal: prompts on standard error, answers read
// from standard input, echo switched off for hidden entries.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDERR_FILENO;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// One line from standard input, read byte by byte so that nothing after it
// is taken from the terminal; nothing at the end of input.
std::optional<std::string> ReadTerminalLine() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = read(kIn, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    if (c != '\r') line.push_back(c);
  }
}

// The same with echo switched off; the mode is put back before returning.
std::optional<std::string> ReadHiddenTerminalLine() {
  struct termios saved;
  const bool have_mode = tcgetattr(kIn, &saved) == 0;
  if (have_mode) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(kIn, TCSANOW, &quiet);
  }
  std::optional<std::string> line = ReadTerminalLine();
  if (have_mode) tcsetattr(kIn, TCSANOW, &saved);
  WriteAll(kOut, "\n");
  return line;
}

}  // namespace

TerminalDialogs::TerminalDialogs()
    : lines_(&ReadTerminalLine, &ReadHiddenTerminalLine,
             [](std::string_view text) { WriteAll(kOut, text); }) {}

std::optional<FileDialogAnswer> TerminalDialogs::ChooseFile(
    const FileDialogRequest& request) {
  if (!isatty(kIn)) return std::nullopt;
  return lines_.ChooseFile(request);
}

std::optional<size_t> TerminalDialogs::ChooseItem(
    const ListDialogRequest& request) {
  if (!isatty(kIn)) return std::nullopt;
  return lines_.ChooseItem(request);
}

}  // namespace platform
