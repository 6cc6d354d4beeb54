// The redirection service of programs whose tables live on a ptf-server:
// a shared library the driver loads when it is present. Each server is
// reached over one gRPC channel with one session, kept alive by a Watch
// stream so that the server closes this program's tables when it goes
// away. Every call has a deadline: a server that stops answering gives 95
// "Server Not Found" within it.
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
#include <thread>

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

// One server: its channel and this program's session on it.
struct Server {
  std::string token;  // read when the server is reached
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<TableService::Stub> stub;
  uint64_t session = 0;
  // The Watch stream that keeps the session; the thread reading it is
  // detached and ends with the stream.
  std::shared_ptr<grpc::ClientContext> watch;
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

    ForwardRequest request;
    request.set_token(server->second->token);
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
      request.set_record(std::string(descriptor->record_length, '\0'));
    }
    for (uint8_t i = 0; i < descriptor->memo_count; ++i) {
      const fileaccess::MemoDescriptor& memo = *descriptor->memos[i];
      if (memo.buffer != nullptr) {
        request.add_memos(std::string(ClippedMemo(memo.buffer, memo.size)));
      } else {
        request.add_memos();
      }
    }
    ForwardReply reply;
    grpc::ClientContext context;
    SetDeadline(&context);
    const grpc::Status status =
        server->second->stub->Forward(&context, request, &reply);
    if (!status.ok()) {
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
    Watch(*server);
    Server* reached = server.get();
    servers_.emplace(key, std::move(server));
    return reached;
  }

  // Keeps the session's Watch stream open on a thread of its own.
  void Watch(Server& server) {
    auto context = std::make_shared<grpc::ClientContext>();
    server.watch = context;
    WatchRequest request;
    request.set_token(server.token);
    request.set_session(server.session);
    std::shared_ptr<grpc::Channel> channel = server.channel;
    std::thread([channel, context, request] {
      auto stub = TableService::NewStub(channel);
      auto reader = stub->Watch(context.get(), request);
      WatchEvent event;
      while (reader->Read(&event)) {
      }
      reader->Finish();
    }).detach();
  }

  // The server stopped answering: its session is gone with it, and the
  // next Connect reaches it afresh.
  void Lose(const std::string& key) {
    const auto found = servers_.find(key);
    if (found == servers_.end()) return;
    if (found->second->watch) found->second->watch->TryCancel();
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
