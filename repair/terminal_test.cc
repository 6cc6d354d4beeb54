// The repair run on a real terminal: a tmux session runs the program, the
// test reads the screen and presses keys as an operator would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/shell.h"

namespace {

using platform::HaveTmux;
using platform::Shell;

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    static int sessions = 0;
    session_ = "mcbrepair" + std::to_string(getpid()) + "-" +
               std::to_string(++sessions);
    newfile_ = dir_.Name("NEW.PTF");
    oldfile_ = dir_.Name("OLD.PTF");
    std::ofstream(newfile_) << "x";
    std::ofstream(oldfile_) << "x";
    done_ = dir_.Name("done");
  }

  void TearDown() override {
    if (!session_.empty())
      Shell("tmux kill-session -t " + session_ + " 2>/dev/null");
  }

  // Starts the program in a new session; after it ends, its exit code and
  // the terminal's settings are written to the file `done_`.
  void Start(int rows, int delay_ms) {
    StartCommand(std::string(SCRIPTED_REPAIR_PATH) + " " + newfile_ + " " +
                 oldfile_ + " " + std::to_string(rows) + " " +
                 std::to_string(delay_ms));
  }

  void StartCommand(const std::string& program) {
    // The shell catches Ctrl-C itself so that it lives on to report.
    std::string script = "trap true INT; " + program + "; echo EXIT=\\$? > " +
                         done_ + ".tmp; stty -a >> " + done_ + ".tmp; mv " +
                         done_ + ".tmp " + done_ + "; sleep 60";
    Shell("tmux new-session -d -s " + session_ + " -x 160 -y 40 \"" + script +
          "\"");
  }

  std::string Screen() {
    return Shell("tmux capture-pane -p -t " + session_ + " 2>/dev/null");
  }

  void Keys(const std::string& keys) {
    Shell("tmux send-keys -t " + session_ + " " + keys);
  }

  bool WaitFor(const std::function<bool()>& ready, int seconds = 20) {
    auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool WaitForScreen(const std::string& text, int seconds = 20) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; },
                   seconds);
  }

  // The highest "N of M" count on the screen.
  int Progress() {
    std::string screen = Screen();
    std::regex pattern("([0-9]+) of [0-9]+, skipped");
    int best = 0;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      best = std::max(best, std::stoi((*it)[1]));
    }
    return best;
  }

  // Whether `stty -a` output `settings` has `flag` switched on.
  static bool FlagOn(const std::string& settings, const std::string& flag) {
    return std::regex_search(settings,
                             std::regex("(^|\\s)" + flag + "(\\s|$)"));
  }

  std::string Done() {
    std::ifstream in(done_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::ScopedTempDir dir_;
  std::string session_, newfile_, oldfile_, done_;
};

TEST_F(TerminalTest, KeyPressBringsStopPromptIgnoreGoesOnAbortEnds) {
  Start(/*rows=*/2000, /*delay_ms=*/20);
  ASSERT_TRUE(WaitForScreen("Press OK when ready")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return Progress() >= 3; })) << Screen();

  Keys("x");
  ASSERT_TRUE(WaitForScreen("You pressed a key!")) << Screen();
  std::string prompt = Screen();
  EXPECT_NE(prompt.find("Stop"), std::string::npos);
  EXPECT_NE(prompt.find("[&Abort]*"), std::string::npos);
  EXPECT_NE(prompt.find("[&Ignore]"), std::string::npos);
  // The walk waits while the prompt is up.
  int at_prompt = Progress();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Progress(), at_prompt);

  Keys("i");
  ASSERT_TRUE(WaitFor([&] { return Progress() > at_prompt + 5; })) << Screen();

  Keys("x");
  ASSERT_TRUE(WaitFor([&] {
    std::string s = Screen();
    size_t first = s.find("You pressed a key!");
    return first != std::string::npos &&
           s.find("You pressed a key!", first + 1) != std::string::npos;
  })) << Screen();
  Keys("a");
  ASSERT_TRUE(WaitFor([&] { return !Done().empty(); })) << Screen();
  std::string done = Done();
  EXPECT_NE(done.find("EXIT=0"), std::string::npos) << done;
  // The walk stopped well before its end, and the terminal is back in line
  // mode with echo.
  EXPECT_LT(Progress(), 2000);
  EXPECT_TRUE(FlagOn(done, "icanon")) << done;
  EXPECT_TRUE(FlagOn(done, "echo")) << done;
}

TEST_F(TerminalTest, WalkCompletesWithoutKeyPress) {
  Start(/*rows=*/50, /*delay_ms=*/1);
  ASSERT_TRUE(WaitForScreen("Press OK when ready")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return !Done().empty(); })) << Screen();
  EXPECT_NE(Done().find("EXIT=0"), std::string::npos);
  EXPECT_NE(Screen().find("50 of 50, skipped 0"), std::string::npos)
      << Screen();
}

// The real program on a pair of real files made by ptf-sample.
TEST_F(TerminalTest, RealProgramRepairsASamplePair) {
  ASSERT_EQ(std::system((std::string(PTF_SAMPLE_PATH) + " --force --rows 100 " +
                         newfile_ + " " + oldfile_ + " > /dev/null")
                            .c_str()),
            0);
  StartCommand(std::string(MCB_REPAIR_PATH) + " " + newfile_ + " " + oldfile_);
  ASSERT_TRUE(WaitForScreen("Press OK when ready")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return !Done().empty(); }, 60)) << Screen();
  const std::string done = Done();
  EXPECT_NE(done.find("EXIT=0"), std::string::npos) << done;
  EXPECT_EQ(Progress(), 100) << Screen();
  EXPECT_TRUE(FlagOn(done, "icanon")) << done;
  EXPECT_TRUE(FlagOn(done, "echo")) << done;
}

TEST_F(TerminalTest, CtrlCRestoresTheTerminal) {
  Start(/*rows=*/2000, /*delay_ms=*/20);
  ASSERT_TRUE(WaitForScreen("Press OK when ready")) << Screen();
  Keys("Enter");
  ASSERT_TRUE(WaitFor([&] { return Progress() >= 3; })) << Screen();
  Keys("C-c");
  ASSERT_TRUE(WaitFor([&] { return !Done().empty(); })) << Screen();
  std::string done = Done();
  // Ended by the signal, not by the run.
  EXPECT_NE(done.find("EXIT=130"), std::string::npos) << done;
  EXPECT_TRUE(FlagOn(done, "icanon")) << done;
  EXPECT_TRUE(FlagOn(done, "echo")) << done;
}

}  // namespace
