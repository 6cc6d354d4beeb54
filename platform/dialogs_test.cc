/*
 * Tests the dialog helpers, and LineDialogs driven by Scripted, which feeds one queue of lines to
 * both readers and collects everything written. Each test checks the answer and searches the
 * collected text for parts of the prompt. The last test points standard input at /dev/null to
 * check that TerminalDialogs cancels.
 */
#include "platform/dialogs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>

namespace platform {
namespace {

// Dialogs over scripted lines; what they show is collected.
class Scripted {
 public:
  // The lambdas keep `this`, so a Scripted must stay where it was built. lines_ is declared before
  // dialogs_, so it is built first.
  explicit Scripted(std::deque<std::optional<std::string>> lines)
      : lines_(std::move(lines)),
        dialogs_([this] { return Next(false); }, [this] { return Next(true); },
                 [this](std::string_view text) { shown_ += text; }) {}

  LineDialogs& dialogs() { return dialogs_; }
  const std::string& shown() const { return shown_; }
  int hidden_reads() const { return hidden_reads_; }

 private:
  // Both readers share one queue. A hidden read is counted even when nothing is left, and an empty
  // queue answers like a queued end of input.
  std::optional<std::string> Next(bool hidden) {
    if (hidden) ++hidden_reads_;
    if (lines_.empty()) return std::nullopt;
    std::optional<std::string> line = lines_.front();
    lines_.pop_front();
    return line;
  }

  std::deque<std::optional<std::string>> lines_;
  LineDialogs dialogs_;
  std::string shown_;
  int hidden_reads_ = 0;
};

// The password entry is hidden and cut to 5 characters.
FileDialogRequest PtfRequest() {
  FileDialogRequest request;
  request.title = "Open PTF File";
  request.filter = "PTF Files (*.ptf)|*.PTF|All Files (*.*)|*.*";
  request.default_extension = "PTF";
  request.entry_label = "Password";
  request.entry_limit = 5;
  request.entry_hidden = true;
  return request;
}

TEST(DialogsTest, LabelsFiltersAndExtensions) {
  EXPECT_EQ(WithoutAccelerator("Table &Name"), "Table Name");
  // "&&" gives '&', "&E" gives 'E', and the trailing '&' is dropped.
  EXPECT_EQ(WithoutAccelerator("Save && &Exit&"), "Save & Exit");
  EXPECT_EQ(FilterDescriptions("PTF Files (*.ptf)|*.PTF|All Files (*.*)|*.*"),
            (std::vector<std::string>{"PTF Files (*.ptf)", "All Files (*.*)"}));
  EXPECT_TRUE(FilterDescriptions("").empty());
  struct Case {
    const char* name;
    const char* completed;
  };
  // The dot in "/data.d" lies in the directory, so the extension is still added. "/data/" and ""
  // stay unchanged.
  for (const Case& c : {Case{"/data/NEW", "/data/NEW.PTF"},
                        Case{"/data/NEW.DAT", "/data/NEW.DAT"},
                        Case{"/data.d/NEW", "/data.d/NEW.PTF"},
                        Case{"/data/", "/data/"}, Case{"", ""}}) {
    EXPECT_EQ(WithDefaultExtension(c.name, "PTF"), c.completed) << c.name;
  }
  EXPECT_EQ(WithDefaultExtension("NEW", ""), "NEW");
}

TEST(DialogsTest, FilePromptShowsTheRequestAndCompletesTheName) {
  // The name is trimmed and completed. The second line goes to the hidden reader.
  Scripted s({"  /data/NEW  ", "toolongpassword"});
  const std::optional<FileDialogAnswer> answer =
      s.dialogs().ChooseFile(PtfRequest());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->file, "/data/NEW.PTF");
  EXPECT_EQ(answer->entry, "toolo");  // cut at the entry's limit
  EXPECT_EQ(s.hidden_reads(), 1);
  EXPECT_NE(s.shown().find("Open PTF File\n"), std::string::npos);
  EXPECT_NE(s.shown().find("PTF Files (*.ptf), All Files (*.*)"),
            std::string::npos);
  // This is found in the hint "(.PTF when none is given)" after the file name prompt.
  EXPECT_NE(s.shown().find(".PTF"), std::string::npos);
  EXPECT_NE(s.shown().find("Password: "), std::string::npos);
}

TEST(DialogsTest, EmptyAnswerOrEndOfInputCancels) {
  // An empty line, a blank line and end of input cancel at the file name. "NEW" is accepted, but
  // the queue then ends at the password.
  for (auto lines : {std::deque<std::optional<std::string>>{""},
                     std::deque<std::optional<std::string>>{"   "},
                     std::deque<std::optional<std::string>>{std::nullopt},
                     std::deque<std::optional<std::string>>{"NEW"}}) {
    Scripted s(lines);  // the last one ends before the password
    EXPECT_FALSE(s.dialogs().ChooseFile(PtfRequest()).has_value());
  }
  Scripted list({""});
  EXPECT_FALSE(
      list.dialogs().ChooseItem({"Select PTF Table", "Table &Name", {"A"}}));
}

TEST(DialogsTest, ListPromptNumbersItemsAndAsksAgainUntilValid) {
  // "0" is below the range, "x" is neither a number nor an item, and "3" is above the two items. "
  // 2 " is trimmed and picks index 1.
  Scripted s({"0", "x", "3", " 2 "});
  const ListDialogRequest request{
      "Select PTF Table", "Table &Name", {"MCB", "SITES"}};
  EXPECT_EQ(s.dialogs().ChooseItem(request), 1u);
  EXPECT_NE(s.shown().find("Select PTF Table\n  1. MCB\n  2. SITES\n"),
            std::string::npos);
  EXPECT_NE(s.shown().find("Table Name: "), std::string::npos);
  // The prompt loses its accelerator mark and no item holds one, so no '&' is shown.
  EXPECT_EQ(s.shown().find('&'), std::string::npos);
  Scripted by_name({"SITES"});
  // "SITES" is not a number, so it is matched by name.
  EXPECT_EQ(by_name.dialogs().ChooseItem(request), 1u);
}

// Without a terminal on standard input both dialogs answer "cancelled"
// without reading anything.
TEST(DialogsTest, TerminalDialogsWithoutTerminalCancel) {
  // Standard input is saved, pointed at /dev/null and restored after both dialogs ran. The results
  // are kept in bools and checked only after that.
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  ASSERT_EQ(dup2(null, STDIN_FILENO), STDIN_FILENO);
  // After dup2, standard input holds its own descriptor, so this one can be closed.
  close(null);
  TerminalDialogs dialogs;
  const bool file_cancelled = !dialogs.ChooseFile(PtfRequest()).has_value();
  const bool list_cancelled =
      !dialogs.ChooseItem({"Select PTF Table", "Table &Name", {"A", "B"}})
           .has_value();
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(file_cancelled);
  EXPECT_TRUE(list_cancelled);
}

}  // namespace
}  // namespace platform
