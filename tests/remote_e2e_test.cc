// Redirected tables end to end: ptf-server as a process on 127.0.0.1, this
// test as its client through the client library the driver loads.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "platform/testing/loopback.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/serving_user.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/testing/redirect_script.h"
#include "repair/mcb_layouts.h"
#include "tests/testing/child_process.h"

// The client library starts gRPC's own threads, which are still ending when
// the process exits; the leak check at exit stops every thread and its
// tracer can fault on one that is half gone, failing a run that passed.
// This program's leaks are not checked at exit (the sanitizers' other
// checks stay); the engine's are checked by every other test program and
// the server's by its own process.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;
using ptf::testing_redirect::GetProperty;
using ptf::testing_redirect::MakeMcbTable;
using ptf::testing_redirect::RunScript;
using ptf::testing_redirect::SetProperty;
using repair::e2e::ChildOptions;
using repair::e2e::ChildProcess;
using repair::e2e::ProcessResult;
using repair::e2e::RunProgram;
using namespace std::chrono_literals;

constexpr int32_t kOpenMode = 0x22;
constexpr int kDeadlineMs = 2000;
constexpr auto kWaitLimit = 10s;

repair::McbTables& Tables() {
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  return tables;
}

// How many descriptors process `pid` holds open on file `path`.
int OpenCount(pid_t pid, const std::string& path) {
  int count = 0;
  std::error_code error;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
      ++count;
    }
  }
  return count;
}

// Whether process `pid` is stopped by a signal.
bool Stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         text[close + 2] == 'T';
}

template <class Condition>
bool WaitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + kWaitLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class RemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("PTF_REDIRECTION_LIBRARY", PTF_REMOTE_LIBRARY, 1);
    setenv("PTF_REMOTE_DEADLINE_MS", std::to_string(kDeadlineMs).c_str(), 1);
  }

  void SetUp() override {
    fileaccess::ClearError();
    root_ = std::filesystem::canonical(dir_.path()).string() + "/root";
    std::filesystem::create_directory(root_);
    ASSERT_EQ(MakeMcbTable(Mcb(), root_ + "/data.ptf", {3, 1, 4, 2}), 0);
    port_ = platform::testing::FreePort();
  }
  void TearDown() override {
    fileaccess::RunThreadTeardown();
    unsetenv("PTF_REMOTE_TOKEN_FILE");
    unsetenv("PTF_REMOTE_CA");
  }

  FileDescriptor* Mcb() { return Tables().Mcb(); }
  fileaccess::KeyDescriptor* RecnoKey() {
    return fileaccess::FindKey(*Mcb(), repair::kMcbRecnoKey);
  }

  std::unique_ptr<ChildProcess> StartServer(
      std::vector<std::string> extra = {}) {
    served_as_ = platform::testing::GiveRootToNobody(root_);
    std::vector<std::string> args = {"--root", root_, "--listen",
                                     "127.0.0.1:" + std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server = std::make_unique<ChildProcess>(PTF_SERVER_PATH, args);
    EXPECT_TRUE(server->started());
    EXPECT_TRUE(WaitFor([&] { return platform::testing::Listening(port_); }))
        << server->ErrorOutputSoFar();
    return server;
  }

  std::string Remote(const std::string& file, const std::string& scheme = "ptf",
                     const std::string& host = "127.0.0.1") {
    return scheme + "://" + host + ":" + std::to_string(port_) + "/" + file +
           "!MCB";
  }

  // Whether this process, as an ordinary station, opens the file's table
  // exclusively now (closing it again).
  bool OpensExclusively() {
    fileaccess::Open(Mcb(), kOpenMode);
    const bool opened = ERRORCODE() == 0;
    fileaccess::Destroy(Mcb(), 0);
    return opened;
  }

  platform::ScopedTempDir dir_;
  std::string root_;
  int port_ = 0;
  std::optional<uid_t> served_as_;  // as root: the user the server serves as
};

// The real, effective, saved and file system user ids of process `pid`.
std::vector<uid_t> UserIds(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    std::vector<uid_t> ids;
    for (uid_t id; fields >> id;) ids.push_back(id);
    return ids;
  }
  return {};
}

TEST_F(RemoteTest, ScriptGivesTheSameResultsLocallyAndThroughTheServer) {
  const std::vector<std::string> local = RunScript(Mcb(), RecnoKey());
  fileaccess::Destroy(Mcb(), 0);
  auto server = StartServer();
  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")), 0);
  EXPECT_EQ(GetProperty(Mcb(), ptf::kPropRemoteName), Remote("data.ptf"));
  const std::vector<std::string> remote = RunScript(Mcb(), RecnoKey());
  EXPECT_EQ(local, remote);
  EXPECT_EQ(local.size(), 27u);
}

TEST_F(RemoteTest, ConnectFailuresGiveTheirCodes) {
  // Nothing listens: 95, at once.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")),
            fileaccess::kErrServerNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(kDeadlineMs + 1000));
  EXPECT_EQ(GetProperty(Mcb(), ptf::kPropRemoteName), "");

  auto server = StartServer();
  for (const char* file : {"missing.ptf", "../data.ptf", "/etc/passwd"}) {
    EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote(file)),
              fileaccess::kErrRemoteObjectNotFound)
        << file;
  }
  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")), 0);
  EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")),
            fileaccess::kErrRemoteObjectNotFound);
}

TEST_F(RemoteTest, ALinkSwappedInsideTheRootAfterTheCheckIsNotFollowed) {
  const std::string outside = dir_.path() + "/outside.ptf";
  std::filesystem::copy_file(root_ + "/data.ptf", outside);
  std::filesystem::copy_file(root_ + "/data.ptf", root_ + "/swapped.ptf");
  auto server = StartServer();
  if (served_as_) {
    // The file outside would be open to the server but for the root.
    ASSERT_EQ(lchown(outside.c_str(), *served_as_, 0), 0);
  }
  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("swapped.ptf")), 0);
  // The name was checked when the table was redirected; the file is opened
  // by the OPEN that follows, after a user of the root made it a link.
  std::filesystem::remove(root_ + "/swapped.ptf");
  std::filesystem::create_symlink(outside, root_ + "/swapped.ptf");
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrAccessDenied);
  EXPECT_EQ(OpenCount(server->pid(), outside), 0);
}

TEST_F(RemoteTest, AServerThatStopsAnsweringGivesACodeWithinTheDeadline) {
  auto server = StartServer();
  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")), 0);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::SetFile(Mcb());
  fileaccess::Next(Mcb());
  ASSERT_EQ(ERRORCODE(), 0);

  const std::string file = root_ + "/data.ptf";
  EXPECT_GT(OpenCount(server->pid(), file), 0);

  // Stopped: the call waits for its deadline, no longer. The client gives
  // up its session, and the server, running again, closes its table.
  kill(server->pid(), SIGSTOP);
  ASSERT_TRUE(WaitFor([&] { return Stopped(server->pid()); }));
  auto before = std::chrono::steady_clock::now();
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrServerNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(kDeadlineMs + 1500));
  kill(server->pid(), SIGCONT);
  EXPECT_TRUE(WaitFor([&] { return OpenCount(server->pid(), file) == 0; }));

  // Killed in the middle of its work: the file is whole, and a server
  // started again serves the table afresh (not open there yet).
  ProcessResult killed;
  server->Kill(&killed);
  before = std::chrono::steady_clock::now();
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrServerNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(kDeadlineMs + 1500));
  const ProcessResult check = RunProgram(PTF_CHECK_PATH, {root_ + "/data.ptf"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  server = StartServer();
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrFileNotOpen);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::SetFile(Mcb());
  int rows = 0;
  for (fileaccess::Next(Mcb()); ERRORCODE() == 0; fileaccess::Next(Mcb())) {
    ++rows;
  }
  EXPECT_EQ(rows, 4);
}

TEST_F(RemoteTest, TablesOfAClientThatGoesAwayOrOfAStoppedServerAreClosed) {
  auto server = StartServer();
  const std::string marker = dir_.path() + "/open";
  {
    ChildProcess client(REMOTE_HOLDER_PATH, {Remote("data.ptf"), marker});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }))
        << client.ErrorOutputSoFar();
    // The server holds the table open exclusively for the client.
    EXPECT_FALSE(OpensExclusively());
    ProcessResult killed;
    EXPECT_TRUE(client.Kill(&killed));
  }
  EXPECT_TRUE(WaitFor([&] { return OpensExclusively(); }));

  // SIGTERM closes the tables still open and ends the server cleanly.
  std::filesystem::remove(marker);
  ChildProcess client(REMOTE_HOLDER_PATH, {Remote("data.ptf"), marker});
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
  EXPECT_FALSE(OpensExclusively());
  kill(server->pid(), SIGTERM);
  EXPECT_EQ(server->Wait().exit_code, 0);
  EXPECT_TRUE(OpensExclusively());
}

TEST_F(RemoteTest, StartedAsRootItServesAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the server changes user";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  // Its root owned by root, and no --user: it will not serve.
  ASSERT_EQ(lchown(root_.c_str(), 0, 0), 0);
  ProcessResult refused =
      RunProgram(PTF_SERVER_PATH, {"--root", root_, "--listen", listen});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("will not serve as root"), std::string::npos)
      << refused.err;
  refused = RunProgram(PTF_SERVER_PATH, {"--root", root_, "--listen", listen,
                                         "--user", "no-such-user-here"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("no user no-such-user-here"), std::string::npos);

  // The owner of its root, with every id, and it serves the files.
  auto server = StartServer();
  ASSERT_TRUE(served_as_.has_value());
  EXPECT_EQ(UserIds(server->pid()), std::vector<uid_t>(4, *served_as_));
  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")), 0);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::SetKey(RecnoKey());
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(repair::Recno(*Mcb()), 1);
  fileaccess::Destroy(Mcb(), 0);
  ProcessResult killed;
  server->Kill(&killed);

  // Named by --user, whoever owns the root.
  ASSERT_EQ(lchown(root_.c_str(), 0, 0), 0);
  ChildProcess named(PTF_SERVER_PATH,
                     {"--root", root_, "--listen", listen, "--user", "nobody"});
  ASSERT_TRUE(WaitFor([&] { return platform::testing::Listening(port_); }))
      << named.ErrorOutputSoFar();
  EXPECT_EQ(UserIds(named.pid()), std::vector<uid_t>(4, *served_as_));
}

TEST_F(RemoteTest, TlsWithATokenAndNothingWithout) {
  const std::string cert = dir_.path() + "/cert.pem";
  const std::string key = dir_.path() + "/key.pem";
  const ProcessResult made = RunProgram(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
       "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
       "-keyout", key, "-out", cert});
  if (made.exit_code != 0) GTEST_SKIP() << "openssl: " << made.err;
  const std::string token = dir_.path() + "/token";
  const std::string wrong = dir_.path() + "/wrong";
  std::ofstream(token) << "s3cret-token\n";
  std::ofstream(wrong) << "guess\n";

  // Beyond loopback a server needs TLS and a token.
  const ProcessResult open_server =
      RunProgram(PTF_SERVER_PATH, {"--root", root_, "--listen", "0.0.0.0:0"});
  EXPECT_EQ(open_server.exit_code, 2);
  EXPECT_NE(open_server.err.find("needs --tls-cert"), std::string::npos);

  auto server = StartServer(
      {"--tls-cert", cert, "--tls-key", key, "--token-file", token});
  setenv("PTF_REMOTE_CA", cert.c_str(), 1);
  // A wrong token, no token, and plain text to a TLS server are no
  // connection.
  setenv("PTF_REMOTE_TOKEN_FILE", wrong.c_str(), 1);
  EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName,
                        Remote("data.ptf", "ptfs", "127.0.0.1")),
            fileaccess::kErrServerNotFound);
  unsetenv("PTF_REMOTE_TOKEN_FILE");
  EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName,
                        Remote("data.ptf", "ptfs", "127.0.0.1")),
            fileaccess::kErrServerNotFound);
  setenv("PTF_REMOTE_TOKEN_FILE", token.c_str(), 1);
  EXPECT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName, Remote("data.ptf")),
            fileaccess::kErrServerNotFound);

  ASSERT_EQ(SetProperty(Mcb(), ptf::kPropRemoteName,
                        Remote("data.ptf", "ptfs", "127.0.0.1")),
            0);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::SetKey(RecnoKey());
  fileaccess::Next(Mcb());
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(repair::Recno(*Mcb()), 1);
}

}  // namespace
