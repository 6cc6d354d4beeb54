// The runtime's file dialog and list dialog: the user picks a file (with one
// extra entry line, such as a password) or one item of a list.
//
// Either dialog answers nothing (std::nullopt) when the user cancels it, and
// when nobody can answer: without a terminal both answer "cancelled" at
// once. On a terminal they are prompts: the file dialog shows its title and
// filter, asks for a file name (the default extension is added to a name
// without one) and then for the entry; the list dialog shows its title and
// the items numbered from 1 and asks, under its prompt, for a number. An
// empty answer or the end of input cancels.
//
// Programs hand dialogs to the services that need them; there is no
// process-wide instance.
#ifndef PLATFORM_DIALOGS_H_
#define PLATFORM_DIALOGS_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FileDialogRequest {
  std::string title;
  // Pairs of description and patterns, each part ended by "|":
  // "Text Files (*.txt)|*.TXT|All Files (*.*)|*.*".
  std::string filter;
  std::string default_extension;  // without the dot; empty: none
  // The entry asked for after the file name, and its longest text (longer
  // answers are cut); an empty label asks for no entry.
  std::string entry_label;
  size_t entry_limit = 0;
  bool entry_hidden = false;  // the entry is not echoed (a password)
};

struct FileDialogAnswer {
  std::string file;
  std::string entry;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // The chosen file and the entry, or nothing when cancelled.
  virtual std::optional<FileDialogAnswer> ChooseFile(
      const FileDialogRequest& request) = 0;
};

struct ListDialogRequest {
  std::string title;
  std::string prompt;  // "&" marks the accelerator ("&&" is a plain "&")
  std::vector<std::string> items;
};

class ListDialog {
 public:
  virtual ~ListDialog() = default;
  // The 0-based index of the chosen item, or nothing when cancelled.
  virtual std::optional<size_t> ChooseItem(
      const ListDialogRequest& request) = 0;
};

// A label as shown where accelerators are not underlined: "Table &Name"
// becomes "Table Name", "&&" becomes "&".
std::string WithoutAccelerator(std::string_view label);

// The descriptions of a filter, in order: "Text Files (*.txt)", ...
std::vector<std::string> FilterDescriptions(std::string_view filter);

// `name` with "." and `extension` added when its last path component has
// no extension and `extension` is not empty.
std::string WithDefaultExtension(std::string name, std::string_view extension);

// Both dialogs as prompts over lines of text. `read_line` returns the next
// line without its end, or nothing at the end of input; `read_hidden` does
// the same without echoing it; `write` shows text. Used by the terminal
// dialogs, and by tests with scripted lines.
class LineDialogs final : public FileDialog, public ListDialog {
 public:
  using ReadLine = std::function<std::optional<std::string>()>;
  using Write = std::function<void(std::string_view)>;

  LineDialogs(ReadLine read_line, ReadLine read_hidden, Write write)
      : read_line_(std::move(read_line)),
        read_hidden_(std::move(read_hidden)),
        write_(std::move(write)) {}

  std::optional<FileDialogAnswer> ChooseFile(
      const FileDialogRequest& request) override;
  std::optional<size_t> ChooseItem(const ListDialogRequest& request) override;

 private:
  ReadLine read_line_;
  ReadLine read_hidden_;
  Write write_;
};

// The dialogs on the process's terminal: prompts on standard error, answers
// read from standard input. Without a terminal on standard input every
// dialog answers "cancelled" without showing anything.
class TerminalDialogs final : public FileDialog, public ListDialog {
 public:
  TerminalDialogs();
  std::optional<FileDialogAnswer> ChooseFile(
      const FileDialogRequest& request) override;
  std::optional<size_t> ChooseItem(const ListDialogRequest& request) override;

 private:
  LineDialogs lines_;
};

}  // namespace platform

#endif  // PLATFORM_DIALOGS_H_
