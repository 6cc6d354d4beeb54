// libFuzzer target: the table server's handling of client requests.
//
// The first byte of the input picks the request (Hello, Open, Forward or
// Close) and two of its bits say whether the request carries the real token
// and the real session and object of a table the server serves; the rest is
// the request's protobuf bytes. Whatever a client sends, the server must
// answer with a code, never crash or read or write outside a buffer
// (AddressSanitizer watches). The served file lies in a temporary
// directory made at start-up.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "fileaccess/error_state.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/testing/redirect_script.h"
#include "repair/mcb_layouts.h"
#include "tools/remote/shape_message.h"
#include "tools/remote/table_server.h"

namespace {

constexpr char kToken[] = "fuzz-token";
constexpr uint8_t kRealToken = 0x10;
constexpr uint8_t kRealObject = 0x20;

struct Served {
  std::unique_ptr<ptfremote::TableServer> server;
  uint64_t session = 0;
  uint64_t object = 0;
};

Served& Setup() {
  static Served served = [] {
    Served s;
    char pattern[] = "/tmp/ptf-server-fuzz-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) abort();
    static const std::string made = directory;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    static repair::McbTables tables(&ptf::PtfDriverEntry);
    if (ptf::testing_redirect::MakeMcbTable(
            tables.Mcb(), std::string(directory) + "/data.ptf", {1, 2, 3}) !=
        0) {
      abort();
    }
    s.server = std::make_unique<ptfremote::TableServer>(directory, kToken);
    ptfremote::HelloRequest hello;
    hello.set_token(kToken);
    s.session = s.server->Hello(hello).session();
    ptfremote::OpenRequest open;
    open.set_token(kToken);
    open.set_session(s.session);
    open.set_file("data.ptf");
    open.set_table("MCB");
    *open.mutable_shape() = ptfremote::ShapeMessage(*tables.Mcb());
    s.object = s.server->Open(open).object();
    if (s.object == 0) abort();
    return s;
  }();
  return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served& s = Setup();
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const void* body = data + 1;
  const int length = static_cast<int>(size - 1);
  switch (choice & 0x03) {
    case 0: {
      ptfremote::HelloRequest request;
      if (!request.ParseFromArray(body, length)) return 0;
      if (choice & kRealToken) request.set_token(kToken);
      const ptfremote::HelloReply reply = s.server->Hello(request);
      if (reply.code() == 0) s.server->EndSession(reply.session());
      break;
    }
    case 1: {
      ptfremote::OpenRequest request;
      if (!request.ParseFromArray(body, length)) return 0;
      if (choice & kRealToken) request.set_token(kToken);
      if (choice & kRealObject) request.set_session(s.session);
      const ptfremote::OpenReply reply = s.server->Open(request);
      if (reply.code() == 0 && reply.object() != 0) {
        // Opened with a client's shape: run an OPEN on it too, so that the
        // engine attaches the declaration, then give it up.
        ptfremote::ForwardRequest open;
        open.set_token(request.token());
        open.set_session(request.session());
        open.set_object(reply.object());
        open.set_op(25);  // OPEN
        open.add_words(0x42);
        open.set_key_index(-1);
        open.set_record(std::string(request.shape().record_length(), '\0'));
        for (int i = 0; i < request.shape().memos_size(); ++i) {
          open.add_memos();
        }
        s.server->Forward(open);
        ptfremote::CloseRequest close;
        close.set_token(request.token());
        close.set_session(request.session());
        close.set_object(reply.object());
        s.server->Close(close);
      }
      break;
    }
    case 2: {
      ptfremote::ForwardRequest request;
      if (!request.ParseFromArray(body, length)) return 0;
      if (choice & kRealToken) request.set_token(kToken);
      if (choice & kRealObject) {
        request.set_session(s.session);
        request.set_object(s.object);
      }
      s.server->Forward(request);
      break;
    }
    case 3: {
      // Closing is not fuzzed against the served object, which later inputs
      // need; only foreign ones.
      ptfremote::CloseRequest request;
      if (!request.ParseFromArray(body, length)) return 0;
      if (request.object() == s.object) return 0;
      s.server->Close(request);
      break;
    }
  }
  fileaccess::ClearError();
  return 0;
}
