// The file and table chooser on a real terminal: a tmux session runs a
// program that opens a table without a name; the test reads the prompts
// and answers them as a user would. Without a terminal the chooser answers
// "cancelled" and the open fails as it would without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/shell.h"
#include "tests/testing/child_process.h"

namespace repair::e2e {
namespace {

constexpr char kSample[] = PTF_SAMPLE_PATH;
constexpr char kOpenUnnamed[] = OPEN_UNNAMED_PATH;

using platform::HaveTmux;
using platform::Shell;

class ChooserTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NEW holds the tables MCB and SITES.
    newfile_ = dir_.Name("NEW.PTF");
    const ProcessResult made =
        RunProgram(kSample, {newfile_, dir_.Name("OLD.PTF"), "--rows", "12"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  void TearDown() override {
    if (!session_.empty()) {
      Shell("tmux kill-session -t " + session_ + " 2>/dev/null");
    }
  }

  // Runs the program in a new tmux session; its output stays on the screen
  // and the session lives on for a while after it ends.
  void Start() {
    static int sessions = 0;
    session_ = "ptfchooser" + std::to_string(getpid()) + "-" +
               std::to_string(++sessions);
    const std::string script =
        std::string(kOpenUnnamed) + "; echo EXIT=\\$?; sleep 60";
    // A tmux server that is just shutting down (the previous test's session
    // was its last) may refuse the new session: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      Shell("tmux new-session -d -s " + session_ + " -x 160 -y 40 \"" + script +
            "\" 2>/dev/null");
      if (Shell("tmux has-session -t " + session_ + " 2>&1").empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::string Screen() {
    return Shell("tmux capture-pane -p -t " + session_ + " 2>/dev/null");
  }

  // Types `text` literally, then Enter.
  void Type(const std::string& text) {
    if (!text.empty()) {
      Shell("tmux send-keys -t " + session_ + " -l '" + text + "'");
    }
    Shell("tmux send-keys -t " + session_ + " Enter");
  }

  bool WaitForScreen(const std::string& text, int seconds = 20) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  platform::ScopedTempDir dir_;
  std::string newfile_;
  std::string session_;
};

TEST_F(ChooserTerminalTest, PromptsChooseTheFileAndTable) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Start();
  ASSERT_TRUE(WaitForScreen("File name")) << Screen();
  const std::string file_prompt = Screen();
  EXPECT_NE(file_prompt.find("Open PTF File"), std::string::npos);
  EXPECT_NE(file_prompt.find("PTF Files (*.ptf), All Files (*.*)"),
            std::string::npos);
  EXPECT_NE(file_prompt.find(".PTF"), std::string::npos);

  // The name without its extension: the default extension completes it.
  Type(dir_.Name("NEW"));
  ASSERT_TRUE(WaitForScreen("Password:")) << Screen();
  Type("");
  ASSERT_TRUE(WaitForScreen("Table Name:")) << Screen();
  const std::string list = Screen();
  EXPECT_NE(list.find("Select PTF Table"), std::string::npos);
  EXPECT_NE(list.find("1. MCB"), std::string::npos);
  EXPECT_NE(list.find("2. SITES"), std::string::npos);
  EXPECT_EQ(list.find("&Name"), std::string::npos);

  Type("7");  // not on the list: asked again
  Type("2");
  ASSERT_TRUE(WaitForScreen("EXIT=")) << Screen();
  const std::string done = Screen();
  EXPECT_NE(done.find("OPEN 0"), std::string::npos) << done;
  EXPECT_NE(done.find("NAME " + newfile_ + "\\!SITES"), std::string::npos)
      << done;
  EXPECT_NE(done.find("ROWS "), std::string::npos) << done;
  EXPECT_NE(done.find("EXIT=0"), std::string::npos) << done;
}

TEST_F(ChooserTerminalTest, EmptyFileNameCancels) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Start();
  ASSERT_TRUE(WaitForScreen("File name")) << Screen();
  Type("");
  ASSERT_TRUE(WaitForScreen("EXIT=")) << Screen();
  const std::string done = Screen();
  EXPECT_NE(done.find("OPEN 45 Invalid Filename"), std::string::npos) << done;
  EXPECT_NE(done.find("EXIT=1"), std::string::npos) << done;
}

TEST_F(ChooserTerminalTest, WithoutTerminalTheChoiceIsCancelled) {
  const ProcessResult result = RunProgram(kOpenUnnamed, {});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.out.find("OPEN 45 Invalid Filename"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.err.find("Open PTF File"), std::string::npos);
}

}  // namespace
}  // namespace repair::e2e
