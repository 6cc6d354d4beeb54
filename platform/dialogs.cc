/*
 * Shapes dialog text and file names, and runs both dialogs as prompts over the read and write
 * functions that LineDialogs holds. Each dialog builds its whole prompt, shows it through write_,
 * and then reads through read_line_ or read_hidden_. Answers are trimmed. End of input or an empty
 * answer ends the dialog with std::nullopt.
 */
#include "platform/dialogs.h"

#include <charconv>

namespace platform {

namespace {

constexpr char kFilterSeparator = '|';
constexpr char kAccelerator = '&';

// Only spaces and tabs are removed, so "  /data/NEW  " gives "/data/NEW".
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

// A lone '&' is dropped and "&&" keeps one '&', so "Save && &Exit&" gives "Save & Exit".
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

// Parts alternate between description and patterns, starting with a description. An empty
// description is skipped but still counts in the alternation, so "A|*.a|B|*.b" gives "A" and "B".
std::vector<std::string> FilterDescriptions(std::string_view filter) {
  std::vector<std::string> descriptions;
  bool description = true;
  while (!filter.empty()) {
    const size_t end = filter.find(kFilterSeparator);
    const std::string_view part = filter.substr(0, end);
    if (description && !part.empty()) descriptions.emplace_back(part);
    description = !description;
    // The last part has no separator. Without this stop, end + 1 would wrap to 0 and the filter
    // would never shrink.
    if (end == std::string_view::npos) break;
    filter.remove_prefix(end + 1);
  }
  return descriptions;
}

std::string WithDefaultExtension(std::string name, std::string_view extension) {
  if (extension.empty() || name.empty()) return name;
  // Only the last component is checked for a dot. In "/data.d/NEW", base is 8, "NEW" has no dot,
  // and ".PTF" is added.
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
  // A blank file name cancels before the entry is asked for.
  if (file.empty()) return std::nullopt;
  FileDialogAnswer answer;
  answer.file =
      WithDefaultExtension(std::string(file), request.default_extension);
  if (!request.entry_label.empty()) {
    write_(request.entry_label + ": ");
    std::optional<std::string> entry =
        request.entry_hidden ? read_hidden_() : read_line_();
    // End of input at the entry cancels the whole dialog, the file name included.
    if (!entry) return std::nullopt;
    // The entry is cut to entry_limit bytes and is not trimmed. With limit 5, "toolongpassword"
    // keeps "toolo". The default limit of 0 keeps nothing.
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
  // The title and items are written first, so an empty list still shows its title and then cancels
  // without reading.
  if (request.items.empty()) return std::nullopt;
  const std::string prompt = WithoutAccelerator(request.prompt) + ": ";
  for (;;) {
    write_(prompt);
    const std::optional<std::string> line = read_line_();
    if (!line) return std::nullopt;
    const std::string_view answer = Trimmed(*line);
    if (answer.empty()) return std::nullopt;
    size_t number = 0;
    // The whole trimmed answer must be unsigned digits within 1..size. With two items, "0", "3",
    // "2x" and "+2" all fall through to the name check.
    const auto [end, error] =
        std::from_chars(answer.data(), answer.data() + answer.size(), number);
    if (error == std::errc() && end == answer.data() + answer.size() &&
        number >= 1 && number <= request.items.size()) {
      return number - 1;
    }
    // A name of the list is taken as well.
    for (size_t i = 0; i < request.items.size(); ++i) {
      // Names match exactly and case-sensitively after the number test. An item named "2" is
      // reached by name only when 2 is not a valid number.
      if (request.items[i] == answer) return i;
    }
    write_("Enter a number from 1 to " + std::to_string(request.items.size()) +
           ", or nothing to cancel.\n");
  }
}

}  // namespace platform
