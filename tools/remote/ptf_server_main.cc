// ptf-server: serves the tables of the PTF files under a root directory to
// programs whose tables are redirected to it.
//
//   ptf-server --root DIR [--listen ADDRESS:PORT]
//              [--tls-cert FILE --tls-key FILE] [--token-file FILE]
//
// It listens on 127.0.0.1:7413 unless told otherwise, and prints the
// address it listens on ("listening on ADDRESS:PORT"; port 0 picks a free
// one). Any address other than a loopback one needs TLS and a token. SIGTERM
// or SIGINT closes every table and ends it with exit code 0; bad arguments
// end it with exit code 2.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tools/remote/table_server.h"
#include "tools/remote/table_service.grpc.pb.h"

namespace ptfremote {
namespace {

constexpr int kUsageExit = 2;
constexpr const char* kDefaultListen = "127.0.0.1:7413";
constexpr const char* kUsage =
    "usage: ptf-server --root DIR [--listen ADDRESS:PORT] "
    "[--tls-cert FILE --tls-key FILE] [--token-file FILE]\n";

struct Options {
  std::string root;
  std::string listen = kDefaultListen;
  std::string cert;
  std::string key;
  std::string token_file;
};

bool ReadWhole(const std::string& name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

bool IsLoopback(const std::string& address) {
  const size_t colon = address.rfind(':');
  const std::string host = address.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" ||
         host.rfind("127.", 0) == 0;
}

// Keeps the Watch streams of the sessions open until their clients go away
// or the server stops, and ends the Forwards streams when it stops.
class Sessions {
 public:
  void Stop() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (grpc::ServerContext* stream : streams_) stream->TryCancel();
    changed_.notify_all();
  }
  // Waits until `context` is cancelled or the server stops.
  void Hold(grpc::ServerContext* context) {
    std::unique_lock guard(lock_);
    while (!stopping_ && !context->IsCancelled()) {
      changed_.wait_for(guard, std::chrono::milliseconds(100));
    }
  }
  // Counts the Forwards stream of `context` among those a stop ends; false
  // when the server is stopping already.
  bool Enter(grpc::ServerContext* context) {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    streams_.insert(context);
    return true;
  }
  void Leave(grpc::ServerContext* context) {
    std::lock_guard guard(lock_);
    streams_.erase(context);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::set<grpc::ServerContext*> streams_;
};

class Service final : public TableService::Service {
 public:
  Service(TableServer* server, Sessions* sessions)
      : server_(*server), sessions_(*sessions) {}

  grpc::Status Hello(grpc::ServerContext*, const HelloRequest* request,
                     HelloReply* reply) override {
    *reply = server_.Hello(*request);
    return grpc::Status::OK;
  }
  grpc::Status Watch(grpc::ServerContext* context, const WatchRequest* request,
                     grpc::ServerWriter<WatchEvent>*) override {
    if (!server_.Watchable(*request)) {
      return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no session");
    }
    sessions_.Hold(context);
    server_.EndSession(request->session());
    return grpc::Status::OK;
  }
  grpc::Status Open(grpc::ServerContext*, const OpenRequest* request,
                    OpenReply* reply) override {
    *reply = server_.Open(*request);
    return grpc::Status::OK;
  }
  // One request, one reply, in turn, until the client ends the stream or
  // goes away. Each request names its session and object and carries the
  // token, checked as for any other call.
  grpc::Status Forwards(
      grpc::ServerContext* context,
      grpc::ServerReaderWriter<ForwardReply, ForwardRequest>* stream) override {
    if (!sessions_.Enter(context)) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stopping");
    }
    ForwardRequest request;
    ForwardReply reply;
    while (stream->Read(&request)) {
      reply = server_.Forward(request);
      if (!stream->Write(reply)) break;
    }
    sessions_.Leave(context);
    return grpc::Status::OK;
  }
  grpc::Status Close(grpc::ServerContext*, const CloseRequest* request,
                     CloseReply*) override {
    server_.Close(*request);
    return grpc::Status::OK;
  }

 private:
  TableServer& server_;
  Sessions& sessions_;
};

int Run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return kUsageExit;
    }
    const std::string value = argv[++i];
    if (flag == "--root") {
      options.root = value;
    } else if (flag == "--listen") {
      options.listen = value;
    } else if (flag == "--tls-cert") {
      options.cert = value;
    } else if (flag == "--tls-key") {
      options.key = value;
    } else if (flag == "--token-file") {
      options.token_file = value;
    } else {
      std::cerr << kUsage;
      return kUsageExit;
    }
  }
  std::error_code error;
  if (options.root.empty() ||
      !std::filesystem::is_directory(options.root, error)) {
    std::cerr << "ptf-server: the root must be a directory\n" << kUsage;
    return kUsageExit;
  }
  if (options.cert.empty() != options.key.empty()) {
    std::cerr << "ptf-server: --tls-cert and --tls-key go together\n";
    return kUsageExit;
  }
  const bool tls = !options.cert.empty();
  if (!IsLoopback(options.listen) && (!tls || options.token_file.empty())) {
    std::cerr << "ptf-server: listening on " << options.listen
              << " needs --tls-cert, --tls-key and --token-file\n";
    return kUsageExit;
  }
  std::string token;
  if (!options.token_file.empty()) {
    if (!ReadWhole(options.token_file, &token)) {
      std::cerr << "ptf-server: cannot read the token file\n";
      return kUsageExit;
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
      token.pop_back();
    }
    if (token.empty()) {
      std::cerr << "ptf-server: the token file is empty\n";
      return kUsageExit;
    }
  }
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (tls) {
    grpc::SslServerCredentialsOptions ssl;
    grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
    if (!ReadWhole(options.key, &pair.private_key) ||
        !ReadWhole(options.cert, &pair.cert_chain)) {
      std::cerr << "ptf-server: cannot read the certificate or its key\n";
      return kUsageExit;
    }
    ssl.pem_key_cert_pairs.push_back(pair);
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }

  // SIGTERM and SIGINT are taken by sigwait below, on this thread; every
  // thread made from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TableServer tables(options.root, token);
  Sessions sessions;
  Service service(&tables, &sessions);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(options.listen, credentials, &port);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || port == 0) {
    std::cerr << "ptf-server: cannot listen on " << options.listen << "\n";
    return kUsageExit;
  }
  const std::string host = options.listen.substr(0, options.listen.rfind(':'));
  std::cout << "listening on " << host << ":" << port << std::endl;

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  sessions.Stop();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  tables.CloseAll();
  return 0;
}

}  // namespace
}  // namespace ptfremote

int main(int argc, char** argv) { return ptfremote::Run(argc, argv); }
