// ptf-server: serves the tables of the PTF files under a root directory to
// programs whose tables are redirected to it.
//
//   ptf-server --root DIR [--listen ADDRESS:PORT]
//              [--tls-cert FILE --tls-key FILE] [--token-file FILE]
//              [--user NAME]
//
// Started as root it serves as another user, with that user's rights only:
// the user named by --user, else the owner of the root directory; it will
// not serve as root (exit code 2). It reads its certificate, key and token
// before it changes user, so these may be readable by root alone.
//
// It listens on 127.0.0.1:7413 unless told otherwise, and prints the
// address it listens on ("listening on ADDRESS:PORT"; port 0 picks a free
// one). Any address other than a loopback one needs TLS and a token. SIGTERM
// or SIGINT closes every table and ends it with exit code 0; bad arguments
// end it with exit code 2.
#include <grp.h>
#include <grpcpp/grpcpp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file.h"
#include "ptf/driver/driver_context.h"
#include "ptf/table/ptf_table.h"
#include "tools/remote/confined_file_system.h"
#include "tools/remote/table_server.h"
#include "tools/remote/table_service.grpc.pb.h"

namespace ptfremote {
namespace {

constexpr int kUsageExit = 2;
constexpr const char* kDefaultListen = "127.0.0.1:7413";
constexpr const char* kUsage =
    "usage: ptf-server --root DIR [--listen ADDRESS:PORT] "
    "[--tls-cert FILE --tls-key FILE] [--token-file FILE] [--user NAME]\n";

struct Options {
  std::string root;
  std::string listen = kDefaultListen;
  std::string cert;
  std::string key;
  std::string token_file;
  std::string user;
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

// The open Watch and Forwards streams, which a stop of the server ends.
class Streams {
 public:
  void Stop() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (grpc::ServerContextBase* stream : streams_) stream->TryCancel();
  }
  // Counts the stream of `context` among those a stop ends; false when the
  // server is stopping already.
  bool Enter(grpc::ServerContextBase* context) {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    streams_.insert(context);
    return true;
  }
  void Leave(grpc::ServerContextBase* context) {
    std::lock_guard guard(lock_);
    streams_.erase(context);
  }

 private:
  std::mutex lock_;
  bool stopping_ = false;
  std::set<grpc::ServerContextBase*> streams_;
};

// Started as root, becomes the user of `options` (or the owner of the
// root directory) for good, with that user's groups; false, having said
// why, when that user is root or unknown or the change fails. Any other
// user serves as itself, and --user may only name that user.
bool BecomeServingUser(const Options& options) {
  struct stat root_status {};
  if (stat(options.root.c_str(), &root_status) != 0) {
    std::cerr << "ptf-server: cannot read the root directory\n";
    return false;
  }
  uid_t uid = root_status.st_uid;
  gid_t gid = root_status.st_gid;
  const passwd* user = nullptr;
  if (!options.user.empty()) {
    user = getpwnam(options.user.c_str());
    if (user == nullptr) {
      std::cerr << "ptf-server: no user " << options.user << "\n";
      return false;
    }
    uid = user->pw_uid;
    gid = user->pw_gid;
  } else {
    user = getpwuid(uid);
    if (user != nullptr) gid = user->pw_gid;
  }
  if (geteuid() != 0) {
    if (!options.user.empty() && uid != geteuid()) {
      std::cerr << "ptf-server: only root may serve as another user\n";
      return false;
    }
    return true;
  }
  if (uid == 0) {
    std::cerr << "ptf-server: will not serve as root; give --user NAME or a "
                 "root directory owned by the user to serve as\n";
    return false;
  }
  const bool groups_set = user != nullptr ? initgroups(user->pw_name, gid) == 0
                                          : setgroups(0, nullptr) == 0;
  if (!groups_set || setgid(gid) != 0 || setuid(uid) != 0 || setuid(0) == 0) {
    std::cerr << "ptf-server: cannot become user " << uid << "\n";
    return false;
  }
  return true;
}

const grpc::Status kStopping(grpc::StatusCode::UNAVAILABLE, "stopping");

// The Watch stream of a session: nothing travels on it; when it ends (the
// client went away, or ended it, or the server stops) the session's tables
// are closed.
class WatchReactor final : public grpc::ServerWriteReactor<WatchEvent> {
 public:
  WatchReactor(TableServer& server, Streams& streams,
               grpc::CallbackServerContext* context, uint64_t session)
      : server_(server),
        streams_(streams),
        context_(context),
        session_(session) {
    if (!streams_.Enter(context_)) {
      Finish(kStopping);
      return;
    }
    entered_ = true;
  }

  void OnCancel() override { Finish(grpc::Status::OK); }
  void OnDone() override {
    if (entered_) streams_.Leave(context_);
    server_.EndSession(session_);
    delete this;
  }

 private:
  TableServer& server_;
  Streams& streams_;
  grpc::ServerContextBase* const context_;
  const uint64_t session_;
  bool entered_ = false;
};

// A Forwards stream: one request, one reply, in turn, until the client ends
// the stream or goes away. Each request names its session and object and
// carries the token, checked as for any other call.
class ForwardsReactor final
    : public grpc::ServerBidiReactor<ForwardRequest, ForwardReply> {
 public:
  ForwardsReactor(TableServer& server, Streams& streams,
                  grpc::CallbackServerContext* context)
      : server_(server), streams_(streams), context_(context) {
    if (!streams_.Enter(context_)) {
      Finish(kStopping);
      return;
    }
    entered_ = true;
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status::OK);
      return;
    }
    reply_ = server_.Forward(request_);
    StartWrite(&reply_);
  }
  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status::OK);
      return;
    }
    StartRead(&request_);
  }
  void OnDone() override {
    if (entered_) streams_.Leave(context_);
    delete this;
  }

 private:
  TableServer& server_;
  Streams& streams_;
  grpc::ServerContextBase* const context_;
  bool entered_ = false;
  ForwardRequest request_;
  ForwardReply reply_;
};

// Every call is served on the thread that read it from the connection: a
// forwarded operation costs no hand-over between threads. The operations
// are the engine's on local files and return without waiting long; only a
// hold with a time limit on a record another station holds waits, as long
// as that limit.
class Service final : public TableService::CallbackService {
 public:
  Service(TableServer* server, Streams* streams)
      : server_(*server), streams_(*streams) {}

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* context,
                                  const HelloRequest* request,
                                  HelloReply* reply) override {
    *reply = server_.Hello(*request);
    return Done(context, grpc::Status::OK);
  }
  grpc::ServerWriteReactor<WatchEvent>* Watch(
      grpc::CallbackServerContext* context,
      const WatchRequest* request) override {
    if (!server_.Watchable(*request)) {
      auto* refused = new Refused();
      refused->Finish(
          grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no session"));
      return refused;
    }
    return new WatchReactor(server_, streams_, context, request->session());
  }
  grpc::ServerUnaryReactor* Open(grpc::CallbackServerContext* context,
                                 const OpenRequest* request,
                                 OpenReply* reply) override {
    *reply = server_.Open(*request);
    return Done(context, grpc::Status::OK);
  }
  grpc::ServerBidiReactor<ForwardRequest, ForwardReply>* Forwards(
      grpc::CallbackServerContext* context) override {
    return new ForwardsReactor(server_, streams_, context);
  }
  grpc::ServerUnaryReactor* Close(grpc::CallbackServerContext* context,
                                  const CloseRequest* request,
                                  CloseReply*) override {
    server_.Close(*request);
    return Done(context, grpc::Status::OK);
  }

 private:
  // A Watch refused before it starts.
  class Refused final : public grpc::ServerWriteReactor<WatchEvent> {
    void OnDone() override { delete this; }
  };

  static grpc::ServerUnaryReactor* Done(grpc::CallbackServerContext* context,
                                        const grpc::Status& status) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    reactor->Finish(status);
    return reactor;
  }

  TableServer& server_;
  Streams& streams_;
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
    } else if (flag == "--user") {
      options.user = value;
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

  // Before any thread is made and any call served.
  if (!BecomeServingUser(options)) return kUsageExit;

  // The engine of the served tables reaches only files beneath the root,
  // however links inside it change while it serves.
  const std::string root = std::filesystem::canonical(options.root).string();
  ConfinedFileSystem files(platform::DefaultFileSystem(), root);
  if (!files.valid()) {
    std::cerr << "ptf-server: cannot open the root directory\n";
    return kUsageExit;
  }
  ptf::PtfEngine engine(&files);
  ptf::DriverContext& process = ptf::DriverContext::Process();
  ptf::DriverContext served({&engine, &process.events(),
                             &process.filter_evaluator(), &process.console()});
  const ptf::ScopedDriverContext installed(&served);

  TableServer tables(root, token);
  Streams streams;
  Service service(&tables, &streams);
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
  streams.Stop();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  tables.CloseAll();
  return 0;
}

}  // namespace
}  // namespace ptfremote

int main(int argc, char** argv) { return ptfremote::Run(argc, argv); }
