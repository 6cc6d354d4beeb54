// The dialogs on the Windows console: prompts on standard error, answers
// read from standard input, echo switched off for hidden entries.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace platform {

namespace {

bool InputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void WriteAll(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// One line from standard input; nothing at the end of input.
std::optional<std::string> ReadConsoleLine() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    if (c != '\r') line.push_back(static_cast<char>(c));
  }
}

// The same with echo switched off; the mode is put back before returning.
std::optional<std::string> ReadHiddenConsoleLine() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool have_mode = GetConsoleMode(in, &saved) != 0;
  if (have_mode) SetConsoleMode(in, saved & ~DWORD{ENABLE_ECHO_INPUT});
  std::optional<std::string> line = ReadConsoleLine();
  if (have_mode) SetConsoleMode(in, saved);
  WriteAll("\n");
  return line;
}

}  // namespace

TerminalDialogs::TerminalDialogs()
    : lines_(&ReadConsoleLine, &ReadHiddenConsoleLine,
             [](std::string_view text) { WriteAll(text); }) {}

std::optional<FileDialogAnswer> TerminalDialogs::ChooseFile(
    const FileDialogRequest& request) {
  if (!InputIsConsole()) return std::nullopt;
  return lines_.ChooseFile(request);
}

std::optional<size_t> TerminalDialogs::ChooseItem(
    const ListDialogRequest& request) {
  if (!InputIsConsole()) return std::nullopt;
  return lines_.ChooseItem(request);
}

}  // namespace platform
