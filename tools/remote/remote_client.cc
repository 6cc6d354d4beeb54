// The redirection service of programs whose tables live on a ptf-server:
// a shared library the driver loads when it is present. Each server is
// reached over one gRPC channel with one session, kept alive by a Watch
// stream so that the server closes this program's tables when it goes
// away. The operations forwarded to the server's tables travel on one
// Forwards stream per session, driven from the calling thread through a
// completion queue of its own. Every call and every forwarded operation has
// a deadline: a server that stops answering gives 95 "Server Not Found"
// within it.
//
// The client's settings come from the environment:
//   PTF_REMOTE_TOKEN_FILE   file holding the token the server asks for
//   PTF_REMOTE_CA           PEM file of the certificate authority that
//                           signed the server's certificate (ptfs://)
//   PTF_REMOTE_DEADLINE_MS  deadline of a call, in milliseconds (5000)
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "fileaccess/text.h"
#include "ptf/driver/redirection.h"
#include "tools/remote/remote_name.h"
#include "tools/remote/shape_message.h"
#include "tools/remote/table_service.grpc.pb.h"

namespace ptfremote {

namespace {

constexpr int kServerNotFound = 95;
constexpr int kRemoteObjectNotFound = 96;
constexpr int kDefaultDeadlineMs = 5000;

std::string ReadFile(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
    value.pop_back();
  }
  return value;
}

std::chrono::milliseconds Deadline() {
  const char* text = std::getenv("PTF_REMOTE_DEADLINE_MS");
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::milliseconds(value > 0 ? value : kDefaultDeadlineMs);
}

// A memo buffer travels without its trailing blanks, which the receiving
// side puts back: the same bytes, for text and binary memos alike.
std::string_view ClippedMemo(const char* buffer, uint32_t size) {
  while (size > 0 && buffer[size - 1] == ' ') --size;
  return std::string_view(buffer, size);
}

void SetDeadline(grpc::ClientContext* context) {
  context->set_deadline(std::chrono::system_clock::now() + Deadline());
}

// The two streams of a session, both driven through one completion queue
// that only the thread making a call polls, so that a reply wakes that
// thread and no other. The Watch stream keeps the session: the server
// closes the session's tables when it ends, which it does when this program
// goes away; nothing travels on it. The Forwards stream carries one request
// and its reply at a time, each awaited until its deadline. A session whose
// stream fails or misses a deadline is cancelled and serves no further
// request.
class SessionStreams {
 public:
  SessionStreams(TableService::Stub& stub, const WatchRequest& watch,
                 std::chrono::milliseconds deadline)
      : deadline_(deadline) {
    watch_ = stub.PrepareAsyncWatch(&watch_context_, watch, &queue_);
    watch_->StartCall(Tag(kWatchStarted));
    watch_->Read(&event_, Tag(kWatchRead));
    forwards_ = stub.PrepareAsyncForwards(&forwards_context_, &queue_);
    forwards_->StartCall(Tag(kForwardsStarted));
    pending_ = kWatchStarted | kWatchRead | kForwardsStarted;
    if (!Await(kWatchStarted | kForwardsStarted)) Break();
  }
  ~SessionStreams() {
    if (state_ == State::kOpen) Break();
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
  }
  SessionStreams(const SessionStreams&) = delete;
  SessionStreams& operator=(const SessionStreams&) = delete;

  bool open() const { return state_ == State::kOpen; }

  // Sends `request` and waits for its reply; false when a stream is broken
  // or the deadline passed.
  bool Call(const ForwardRequest& request, ForwardReply* reply) {
    if (state_ != State::kOpen) return false;
    forwards_->Write(request, Tag(kWritten));
    forwards_->Read(reply, Tag(kRead));
    pending_ |= kWritten | kRead;
    if (Await(kWritten | kRead)) return true;
    Break();
    return false;
  }

  // Ends both streams: the server closes the session's tables.
  void Break() {
    state_ = State::kBroken;
    watch_context_.TryCancel();
    forwards_context_.TryCancel();
    // What is in flight comes back at once after a cancel.
    while (pending_ != 0) {
      void* tag = nullptr;
      bool ok = false;
      if (!queue_.Next(&tag, &ok)) break;
      pending_ &= ~reinterpret_cast<uintptr_t>(tag);
    }
  }

 private:
  enum class State { kOpen, kBroken };
  // The operations in flight, one bit each; a bit's value is its tag.
  static constexpr uintptr_t kWatchStarted = 1;
  static constexpr uintptr_t kWatchRead = 2;
  static constexpr uintptr_t kForwardsStarted = 4;
  static constexpr uintptr_t kWritten = 8;
  static constexpr uintptr_t kRead = 16;

  static void* Tag(uintptr_t bit) { return reinterpret_cast<void*>(bit); }

  // Waits until none of `awaited` is pending; false when one of them failed,
  // the session's Watch stream ended, or the deadline passed.
  bool Await(uintptr_t awaited) {
    const auto until = std::chrono::system_clock::now() + deadline_;
    bool all_ok = true;
    while ((pending_ & awaited) != 0) {
      void* tag = nullptr;
      bool ok = false;
      const auto status = queue_.AsyncNext(&tag, &ok, until);
      if (status != grpc::CompletionQueue::GOT_EVENT) return false;
      const auto bit = reinterpret_cast<uintptr_t>(tag);
      pending_ &= ~bit;
      // The Watch read ends only with the session.
      all_ok = all_ok && ok && bit != kWatchRead;
    }
    return all_ok;
  }

  const std::chrono::milliseconds deadline_;
  grpc::CompletionQueue queue_;
  grpc::ClientContext watch_context_;
  grpc::ClientContext forwards_context_;
  std::unique_ptr<grpc::ClientAsyncReader<WatchEvent>> watch_;
  WatchEvent event_;
  std::unique_ptr<grpc::ClientAsyncReaderWriter<ForwardRequest, ForwardReply>>
      forwards_;
  uintptr_t pending_ = 0;
  State state_ = State::kOpen;
};

// One server: its channel and this program's session on it.
struct Server {
  std::string token;  // read when the server is reached
  std::chrono::milliseconds deadline{kDefaultDeadlineMs};
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<TableService::Stub> stub;
  uint64_t session = 0;
  // The session's streams, made when the server is reached.
  std::unique_ptr<SessionStreams> streams;
  // Kept from call to call so that their buffers are reused.
  ForwardRequest request;
  ForwardReply reply;
};

class GrpcTableService final : public ptf::RedirectionService {
 public:
  ptf::ServiceHandle Connect(std::string_view remote_name,
                             std::string_view /*driver_name*/) override {
    std::lock_guard guard(lock_);
    const std::optional<RemoteName> name = ParseRemoteName(remote_name);
    if (!name) return 0;
    const std::string key = (name->tls ? "s:" : "p:") + name->address;
    Server* server = Reach(key, *name);
    if (server == nullptr) return 0;
    const auto found = handles_.find(std::string(remote_name));
    if (found != handles_.end()) return found->second;
    const ptf::ServiceHandle handle = next_handle_++;
    handles_.emplace(std::string(remote_name), handle);
    names_[handle] = {*name, key};
    return handle;
  }

  ptf::RemoteHandle OpenObject(
      ptf::ServiceHandle service,
      fileaccess::FileDescriptor* descriptor) override {
    std::lock_guard guard(lock_);
    const auto name = names_.find(service);
    if (name == names_.end()) return 0;
    const auto server = servers_.find(name->second.server);
    if (server == servers_.end()) return 0;
    const auto found = objects_.find(descriptor);
    if (found != objects_.end()) {
      if (found->second.server == name->second.server &&
          found->second.session == server->second->session) {
        return found->second.handle;
      }
      objects_.erase(found);  // of a session that has ended
    }
    OpenRequest request;
    request.set_token(server->second->token);
    request.set_session(server->second->session);
    request.set_file(name->second.name.file);
    request.set_table(name->second.name.table);
    *request.mutable_shape() = ShapeMessage(*descriptor);
    OpenReply reply;
    grpc::ClientContext context;
    SetDeadline(&context);
    const grpc::Status status =
        server->second->stub->Open(&context, request, &reply);
    if (!status.ok()) {
      Lose(name->second.server);
      return 0;
    }
    if (reply.code() != 0 || reply.object() == 0) return 0;
    Object object;
    object.server = name->second.server;
    object.session = server->second->session;
    object.id = reply.object();
    object.handle = next_handle_++;
    objects_[descriptor] = object;
    return object.handle;
  }

  void CloseObject(ptf::ServiceHandle /*service*/,
                   fileaccess::FileDescriptor* descriptor) override {
    std::lock_guard guard(lock_);
    const auto found = objects_.find(descriptor);
    if (found == objects_.end()) return;
    const Object object = found->second;
    objects_.erase(found);
    const auto server = servers_.find(object.server);
    if (server == servers_.end()) return;
    CloseRequest request;
    request.set_token(server->second->token);
    request.set_session(object.session);
    request.set_object(object.id);
    CloseReply reply;
    grpc::ClientContext context;
    SetDeadline(&context);
    server->second->stub->Close(&context, request, &reply);
  }

  int Forward(ptf::RemoteHandle remote, ptf::ForwardCall& call) override {
    std::lock_guard guard(lock_);
    fileaccess::FileDescriptor* descriptor = call.descriptor;
    const auto found = objects_.find(descriptor);
    if (found == objects_.end() || found->second.handle != remote) {
      return kRemoteObjectNotFound;
    }
    const Object object = found->second;
    const auto server = servers_.find(object.server);
    if (server == servers_.end()) return kServerNotFound;

    Server& reached = *server->second;
    ForwardRequest& request = reached.request;
    request.Clear();
    request.set_token(reached.token);
    request.set_session(object.session);
    request.set_object(object.id);
    request.set_op(static_cast<int32_t>(call.op));
    request.set_key_index(call.key_index);
    for (int32_t word : call.words) request.add_words(word);
    if (call.text_a) {
      request.set_has_text_a(true);
      request.set_text_a(*call.text_a);
    }
    if (call.text_b) {
      request.set_has_text_b(true);
      request.set_text_b(*call.text_b);
    }
    if (descriptor->record_buffer != nullptr) {
      request.set_record(descriptor->record_buffer, descriptor->record_length);
    } else {
      request.mutable_record()->assign(descriptor->record_length, '\0');
    }
    for (uint8_t i = 0; i < descriptor->memo_count; ++i) {
      const fileaccess::MemoDescriptor& memo = *descriptor->memos[i];
      std::string* sent = request.add_memos();
      if (memo.buffer != nullptr) {
        const std::string_view value = ClippedMemo(memo.buffer, memo.size);
        sent->assign(value.data(), value.size());
      }
    }
    ForwardReply& reply = reached.reply;
    reply.Clear();
    if (!reached.streams->Call(request, &reply)) {
      Lose(object.server);
      return kServerNotFound;
    }
    // The answer is checked like any input: only what fits is taken.
    if (descriptor->record_buffer != nullptr &&
        reply.record().size() == descriptor->record_length) {
      std::memcpy(descriptor->record_buffer, reply.record().data(),
                  descriptor->record_length);
    }
    if (reply.memos_size() == descriptor->memo_count) {
      for (uint8_t i = 0; i < descriptor->memo_count; ++i) {
        fileaccess::MemoDescriptor& memo = *descriptor->memos[i];
        const std::string& value = reply.memos(i);
        if (memo.buffer != nullptr && value.size() <= memo.size) {
          std::memset(memo.buffer, ' ', memo.size);
          std::memcpy(memo.buffer, value.data(), value.size());
        }
      }
    }
    call.value = static_cast<fileaccess::DriverValue>(reply.value());
    call.text_result = reply.text_result();
    call.state = reply.state();
    call.error_cleared = reply.error_cleared();
    return reply.code();
  }

 private:
  struct Name {
    RemoteName name;
    std::string server;  // key of servers_
  };
  struct Object {
    std::string server;
    uint64_t session = 0;
    uint64_t id = 0;
    ptf::RemoteHandle handle = 0;
  };

  // The server of `key`, reached now if need be; null when it does not
  // answer or refuses this program.
  Server* Reach(const std::string& key, const RemoteName& name) {
    const auto found = servers_.find(key);
    if (found != servers_.end()) return found->second.get();
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (name.tls) {
      grpc::SslCredentialsOptions options;
      options.pem_root_certs = ReadFile(std::getenv("PTF_REMOTE_CA"));
      credentials = grpc::SslCredentials(options);
    } else {
      credentials = grpc::InsecureChannelCredentials();
    }
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(32 * 1024 * 1024);
    auto server = std::make_unique<Server>();
    server->token = ReadFile(std::getenv("PTF_REMOTE_TOKEN_FILE"));
    server->deadline = Deadline();
    server->channel =
        grpc::CreateCustomChannel(name.address, credentials, arguments);
    server->stub = TableService::NewStub(server->channel);
    HelloRequest request;
    request.set_token(server->token);
    HelloReply reply;
    grpc::ClientContext context;
    SetDeadline(&context);
    if (!server->stub->Hello(&context, request, &reply).ok() ||
        reply.code() != 0 || reply.session() == 0) {
      return nullptr;
    }
    server->session = reply.session();
    WatchRequest watch;
    watch.set_token(server->token);
    watch.set_session(server->session);
    server->streams = std::make_unique<SessionStreams>(*server->stub, watch,
                                                       server->deadline);
    if (!server->streams->open()) return nullptr;
    Server* reached = server.get();
    servers_.emplace(key, std::move(server));
    return reached;
  }

  // The server stopped answering: its session is gone with it, and the
  // next Connect reaches it afresh.
  void Lose(const std::string& key) {
    const auto found = servers_.find(key);
    if (found == servers_.end()) return;
    found->second->streams->Break();
    servers_.erase(found);
  }

  std::mutex lock_;
  std::map<std::string, std::unique_ptr<Server>> servers_;
  std::map<std::string, ptf::ServiceHandle> handles_;
  std::map<ptf::ServiceHandle, Name> names_;
  std::map<const fileaccess::FileDescriptor*, Object> objects_;
  uint64_t next_handle_ = 1;
};

}  // namespace

}  // namespace ptfremote

// The entry the driver looks up when it loads this library. The service
// lives as long as the process.
extern "C" ptf::RedirectionService* PtfCreateRedirectionService() {
  return new ptfremote::GrpcTableService();
}
