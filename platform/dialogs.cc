#include "platform/dialogs.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr int kOut = STDERR_FILENO;
constexpr char kFilterSeparator = '|';
constexpr char kAccelerator = '&';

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

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string WithoutAccelerator(std::string_view label) {
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == kAccelerator) {
      if (i + 1 < label.size() && label[i + 1] == kAccelerator) {
        shown.push_back(kAccelerator);
        ++i;
      }
      continue;
    }
    shown.push_back(label[i]);
  }
  return shown;
}

std::vector<std::string> FilterDescriptions(std::string_view filter) {
  std::vector<std::string> descriptions;
  bool description = true;
  while (!filter.empty()) {
    const size_t end = filter.find(kFilterSeparator);
    const std::string_view part = filter.substr(0, end);
    if (description && !part.empty()) descriptions.emplace_back(part);
    description = !description;
    if (end == std::string_view::npos) break;
    filter.remove_prefix(end + 1);
  }
  return descriptions;
}

std::string WithDefaultExtension(std::string name, std::string_view extension) {
  if (extension.empty() || name.empty()) return name;
  const size_t slash = name.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (name.find('.', base) != std::string::npos) return name;
  if (base == name.size()) return name;  // a directory, not a file
  name.push_back('.');
  name.append(extension);
  return name;
}

std::optional<FileDialogAnswer> LineDialogs::ChooseFile(
    const FileDialogRequest& request) {
  std::string shown = request.title + "\n";
  const std::vector<std::string> kinds = FilterDescriptions(request.filter);
  if (!kinds.empty()) {
    shown += "Files:";
    for (size_t i = 0; i < kinds.size(); ++i) {
      shown += (i == 0 ? " " : ", ") + kinds[i];
    }
    shown += "\n";
  }
  shown += "File name";
  if (!request.default_extension.empty()) {
    shown += " (." + request.default_extension + " when none is given)";
  }
  shown += ": ";
  write_(shown);
  const std::optional<std::string> line = read_line_();
  if (!line) return std::nullopt;
  const std::string_view file = Trimmed(*line);
  if (file.empty()) return std::nullopt;
  FileDialogAnswer answer;
  answer.file =
      WithDefaultExtension(std::string(file), request.default_extension);
  if (!request.entry_label.empty()) {
    write_(request.entry_label + ": ");
    std::optional<std::string> entry =
        request.entry_hidden ? read_hidden_() : read_line_();
    if (!entry) return std::nullopt;
    if (entry->size() > request.entry_limit) entry->resize(request.entry_limit);
    answer.entry = std::move(*entry);
  }
  return answer;
}

std::optional<size_t> LineDialogs::ChooseItem(
    const ListDialogRequest& request) {
  std::string shown = request.title + "\n";
  for (size_t i = 0; i < request.items.size(); ++i) {
    shown += "  " + std::to_string(i + 1) + ". " + request.items[i] + "\n";
  }
  write_(shown);
  if (request.items.empty()) return std::nullopt;
  const std::string prompt = WithoutAccelerator(request.prompt) + ": ";
  for (;;) {
    write_(prompt);
    const std::optional<std::string> line = read_line_();
    if (!line) return std::nullopt;
    const std::string_view answer = Trimmed(*line);
    if (answer.empty()) return std::nullopt;
    size_t number = 0;
    const auto [end, error] =
        std::from_chars(answer.data(), answer.data() + answer.size(), number);
    if (error == std::errc() && end == answer.data() + answer.size() &&
        number >= 1 && number <= request.items.size()) {
      return number - 1;
    }
    // A name of the list is taken as well.
    for (size_t i = 0; i < request.items.size(); ++i) {
      if (request.items[i] == answer) return i;
    }
    write_("Enter a number from 1 to " + std::to_string(request.items.size()) +
           ", or nothing to cancel.\n");
  }
}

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
