// The server's checks of what clients send, and a table served through it.
#include "tools/remote/table_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"
#include "tools/remote/shape_message.h"

namespace ptfremote {
namespace {

using fileaccess::DriverOp;
using fileaccess::ERRORCODE;

// The mode both the setup and the forwarded OPEN use; the reopen at the end succeeding in this
// mode shows the server let go of the file.
constexpr int32_t kOpenMode = 0x22;
// A forward the server will not carry out; a malformed one may get this code or kBadRequest.
constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;
constexpr int kBadRequest = fileaccess::kErrInvalidRecordDeclaration;

// Function-local static, so one descriptor serves the setup, the shape of GoodOpen and the final
// reopen in every test.
repair::McbTables& Tables() {
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  return tables;
}

class TableServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, so that names ConfinedPath resolves compare equal with root_ + "/data.ptf".
    root_ = std::filesystem::canonical(dir_.path()).string() + "/root";
    std::filesystem::create_directory(root_);
    // Table MCB with rows 2 and 1 in root/data.ptf.
    fileaccess::StoreFixed(root_ + "/data.ptf\\!MCB", repair::McbName.data(),
                           repair::McbName.size());
    // Rows are added as 2 then 1, so that NEXT on key 0 returning 1 shows key order rather than
    // order of addition.
    fileaccess::FileDescriptor* mcb = Tables().Mcb();
    fileaccess::DispatchOperation(DriverOp::kCREATE, mcb);
    ASSERT_EQ(ERRORCODE(), 0);
    fileaccess::Open(mcb, kOpenMode);
    for (int32_t recno : {2, 1}) {
      repair::SetRecno(mcb, recno);
      fileaccess::DispatchOperation(DriverOp::kADD, mcb);
      ASSERT_EQ(ERRORCODE(), 0);
    }
    // Releases this process's descriptor before any server opens the same file.
    fileaccess::Destroy(mcb, 0);
    ASSERT_EQ(ERRORCODE(), 0);
  }
  void TearDown() override { fileaccess::RunThreadTeardown(); }

  // A request that passes every check; each test changes one field of it and expects one
  // particular refusal.
  OpenRequest GoodOpen(uint64_t session) {
    OpenRequest request;
    request.set_token("secret");
    request.set_session(session);
    request.set_file("data.ptf");
    request.set_table("MCB");
    *request.mutable_shape() = ShapeMessage(*Tables().Mcb());
    return request;
  }

  // EXPECT, not ASSERT, because the helper returns a value; a failed Hello still fails the test.
  uint64_t Session(TableServer& server) {
    HelloRequest hello;
    hello.set_token("secret");
    const HelloReply reply = server.Hello(hello);
    EXPECT_EQ(reply.code(), 0);
    return reply.session();
  }

  platform::ScopedTempDir dir_;
  std::string root_;
};

TEST_F(TableServerTest, NamesStayUnderTheRoot) {
  const std::string outside = std::filesystem::path(root_).parent_path();
  std::filesystem::create_directory(root_ + "/sub");
  std::filesystem::create_symlink(outside, root_ + "/out");
  std::filesystem::create_symlink(root_ + "/data.ptf", root_ + "/sub/in.ptf");
  EXPECT_EQ(ConfinedPath(root_, "data.ptf"), root_ + "/data.ptf");
  // A link inside the root to a file in the root is allowed and yields the target's name.
  EXPECT_EQ(ConfinedPath(root_, "sub/in.ptf"), root_ + "/data.ptf");
  // ".." is refused even when the name would stay inside the root.
  EXPECT_EQ(ConfinedPath(root_, "sub/../data.ptf"), std::nullopt);
  for (const char* bad : {"", "/etc/passwd", "../x.ptf", "sub/../../x.ptf",
                          "out/x.ptf", "out", "a\\b", "."}) {
    EXPECT_EQ(ConfinedPath(root_, bad), std::nullopt) << bad;
  }
  // The length 10 keeps the NUL and the "x" after it; built from a C string the name would end at
  // the NUL.
  EXPECT_EQ(ConfinedPath(root_, std::string("data.ptf\0x", 10)), std::nullopt);
}

TEST_F(TableServerTest, WrongTokenIsRefusedBeforeAnythingElse) {
  TableServer server(root_, "secret");
  const uint64_t session = Session(server);
  HelloRequest hello;
  hello.set_token("secreT");
  // One letter differs in case, and that alone refuses it.
  EXPECT_EQ(server.Hello(hello).code(), fileaccess::kErrAccessDenied);
  hello.set_token("");
  EXPECT_EQ(server.Hello(hello).code(), fileaccess::kErrAccessDenied);

  // With a wrong token nothing says whether the file exists.
  for (const char* file : {"data.ptf", "missing.ptf", "../etc"}) {
    OpenRequest open = GoodOpen(session);
    open.set_token("wrong");
    open.set_file(file);
    EXPECT_EQ(server.Open(open).code(), fileaccess::kErrAccessDenied) << file;
  }
  EXPECT_EQ(server.object_count(), 0u);
  // Sessions are bounded; one that ends makes room.
  for (size_t i = 1; i < kMaxSessions; ++i) Session(server);
  hello.set_token("secret");
  // A full session table answers kErrFileSystemError.
  EXPECT_EQ(server.Hello(hello).code(), fileaccess::kErrFileSystemError);
  server.EndSession(session);
  EXPECT_EQ(server.Hello(hello).code(), 0);
  // After EndSession the number is no longer watchable, even with the right token.
  const uint64_t ended = session;
  WatchRequest watch;
  watch.set_token("secret");
  watch.set_session(ended);
  EXPECT_FALSE(server.Watchable(watch));
}

TEST_F(TableServerTest, OnlyTheRightTokenWatchesALiveSession) {
  TableServer server(root_, "secret");
  const uint64_t session = Session(server);
  WatchRequest watch;
  watch.set_session(session);
  // The session is live, but a request with no token is still refused.
  EXPECT_FALSE(server.Watchable(watch));
  watch.set_token("secret");
  EXPECT_TRUE(server.Watchable(watch));
}

TEST_F(TableServerTest, HostileDeclarationsAreRefused) {
  TableServer server(root_, "secret");
  const uint64_t session = Session(server);
  // Each mutation breaks one bound: record length 0 or 2^30 against kMaxRecordLength, a layout one
  // byte past kMaxLayoutBytes, a key with no or 300 components, 301 keys, memo size 0 or 2^31, a
  // 300-byte label against kMaxLabelBytes, and table names that are empty or hold the "\!"
  // separator.
  const std::function<void(OpenRequest&)> mutations[] = {
      [](OpenRequest& r) { r.mutable_shape()->set_record_length(0); },
      [](OpenRequest& r) { r.mutable_shape()->set_record_length(1u << 30); },
      [](OpenRequest& r) { r.mutable_shape()->set_attributes(0x80); },
      [](OpenRequest& r) {
        r.mutable_shape()->set_record_layout(
            std::string(kMaxLayoutBytes + 1, 'x'));
      },
      [](OpenRequest& r) {
        r.mutable_shape()->mutable_keys(0)->clear_components();
      },
      [](OpenRequest& r) {
        for (int i = 0; i < 300; ++i)
          r.mutable_shape()->mutable_keys(0)->add_components(1);
      },
      [](OpenRequest& r) {
        // Copies key 0 300 times on top of the keys already declared.
        for (int i = 0; i < 300; ++i)
          *r.mutable_shape()->add_keys() = r.shape().keys(0);
      },
      [](OpenRequest& r) { r.mutable_shape()->mutable_memos(0)->set_size(0); },
      [](OpenRequest& r) {
        r.mutable_shape()->mutable_memos(0)->set_size(1u << 31);
      },
      [](OpenRequest& r) {
        r.mutable_shape()->mutable_keys(0)->set_label(std::string(300, 'K'));
      },
      [](OpenRequest& r) { r.set_table(""); },
      [](OpenRequest& r) { r.set_table("MCB\\!X"); },
  };
  for (size_t i = 0; i < std::size(mutations); ++i) {
    OpenRequest open = GoodOpen(session);
    mutations[i](open);
    // Every mutation gets the same code, and none leaves an object behind.
    EXPECT_EQ(server.Open(open).code(), kBadRequest) << "mutation " << i;
  }
  OpenRequest missing = GoodOpen(session);
  missing.set_file("missing.ptf");
  // A well-formed request for a file that does not exist reaches the file check and gets
  // kErrFileNotFound.
  EXPECT_EQ(server.Open(missing).code(), fileaccess::kErrFileNotFound);
  EXPECT_EQ(server.object_count(), 0u);
  // A session number Hello did not give out is refused before any file is touched.
  OpenRequest unknown_session = GoodOpen(session + 1);
  EXPECT_EQ(server.Open(unknown_session).code(),
            fileaccess::kErrServerNotFound);
}

TEST_F(TableServerTest, ServesATableAndChecksEveryForward) {
  TableServer server(root_, "secret");
  const uint64_t session = Session(server);
  const OpenReply opened = server.Open(GoodOpen(session));
  ASSERT_EQ(opened.code(), 0);
  fileaccess::FileDescriptor* mcb = Tables().Mcb();
  // The baseline forward passes every size check: a record of exactly record_length bytes, one
  // empty memo per declared memo, and key_index -1 for no key.
  const auto request = [&](DriverOp op) {
    ForwardRequest r;
    r.set_token("secret");
    r.set_session(session);
    r.set_object(opened.object());
    r.set_op(static_cast<int32_t>(op));
    r.set_key_index(-1);
    r.set_record(std::string(mcb->record_length, '\0'));
    for (uint8_t i = 0; i < mcb->memo_count; ++i) r.add_memos();
    return r;
  };
  ForwardRequest open = request(DriverOp::kOPEN);
  // OPEN takes its mode as its one word.
  open.add_words(kOpenMode);
  ASSERT_EQ(server.Forward(open).code(), 0);
  ForwardRequest set_key = request(DriverOp::kSETkey);
  set_key.set_key_index(0);
  ASSERT_EQ(server.Forward(set_key).code(), 0);
  // NEXT after SETkey on key 0 reads the first row in that key's order.
  const ForwardReply next = server.Forward(request(DriverOp::kNEXT));
  ASSERT_EQ(next.code(), 0);
  ASSERT_EQ(next.record().size(), mcb->record_length);
  int32_t recno = 0;
  // memcpy because the reply's bytes need not be aligned for an int32_t.
  std::memcpy(&recno, next.record().data() + repair::kRecnoOffset,
              sizeof recno);
  EXPECT_EQ(recno, 1);
  // The reply carries the engine's error state along with the record.
  EXPECT_TRUE(next.error_cleared());
  EXPECT_NE(next.state(), 0u);

  // Operations out of range, a short record, a memo too many, a 1 MiB memo, text past
  // kMaxTextBytes, a word NEXT does not take, and a key index past the declared keys.
  const std::function<void(ForwardRequest&)> bad[] = {
      [](ForwardRequest& r) { r.set_op(-1); },
      [](ForwardRequest& r) { r.set_op(5000); },
      [](ForwardRequest& r) { r.set_record("short"); },
      [](ForwardRequest& r) { r.add_memos(); },
      [](ForwardRequest& r) { r.set_memos(0, std::string(1 << 20, 'm')); },
      [](ForwardRequest& r) {
        r.set_text_a(std::string(kMaxTextBytes + 1, 'a'));
      },
      [](ForwardRequest& r) { r.add_words(1); },
      [](ForwardRequest& r) {
        r.set_op(static_cast<int32_t>(DriverOp::kSETkey));
        r.set_key_index(200);
      },
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    ForwardRequest r = request(DriverOp::kNEXT);
    bad[i](r);
    const int code = server.Forward(r).code();
    // Either code passes, since which check catches each case depends on the order of the checks.
    EXPECT_TRUE(code == kBadRequest || code == kRefused) << i << ": " << code;
  }
  // What a redirected table never forwards, and what would reach files or
  // memory of the server's own, is refused.
  for (DriverOp op : {DriverOp::kADD, DriverOp::kREMOVE, DriverOp::kCOPY,
                      DriverOp::kGETSTATE}) {
    EXPECT_EQ(server.Forward(request(op)).code(), kRefused);
  }
  // A SET_PROPERTY naming an absolute path outside the root is refused.
  ForwardRequest rename = request(DriverOp::kSET_PROPERTY);
  rename.set_has_text_a(true);
  rename.set_text_a("/etc/x.ptf");
  rename.set_has_text_b(true);
  rename.set_text_b("29462");
  EXPECT_EQ(server.Forward(rename).code(), kRefused);
  ForwardRequest control_file = request(DriverOp::kSEND);
  control_file.set_has_text_a(true);
  control_file.set_text_a("TCF=/tmp/elsewhere.tcf");
  EXPECT_EQ(server.Forward(control_file).code(), kRefused);
  // Another session's object is not found.
  ForwardRequest stranger = request(DriverOp::kNEXT);
  stranger.set_session(session + 1);
  EXPECT_EQ(server.Forward(stranger).code(),
            fileaccess::kErrRemoteObjectNotFound);

  // The end of the session closes its table: the file opens exclusively
  // here again.
  server.EndSession(session);
  EXPECT_EQ(server.object_count(), 0u);
  // Opening succeeds only because EndSession closed the server's station of the file.
  fileaccess::Open(mcb, kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
}

}  // namespace
}  // namespace ptfremote
