// Redirection of declared tables to a remote service.
//
// A redirected table (options bit kOptionRedirected of its descriptor) is not
// carried out by this process's engine: the driver frame passes its
// operations to a RedirectionService, which acts on a table of the same
// shape somewhere else (another process, another machine) and hands back the
// result. The service is optional; a context without one answers 80
// "Unsupported File Driver Function" for every redirected table.
//
// The RedirectionRegistry maps each redirected descriptor to its remote name
// and driver name; connecting a descriptor (before each of its operations)
// asks the service for a connection to the remote name and for the remote
// object of the descriptor, all under the registry's own lock.
#ifndef PTF_DRIVER_REDIRECTION_H_
#define PTF_DRIVER_REDIRECTION_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"

namespace ptf {

// Handles the service gives out; 0 is none.
using ServiceHandle = uint64_t;
using RemoteHandle = uint64_t;

// The driver name a table is redirected with.
inline constexpr std::string_view kRedirectedDriverName = "PTF";

// One forwarded operation. The service reads the record buffer and the memo
// buffers of `descriptor` before the operation and writes them back after.
struct ForwardCall {
  fileaccess::DriverOp op = fileaccess::DriverOp::kOp0;
  fileaccess::FileDescriptor* descriptor = nullptr;
  // Key operations: the key's position among the declaration's keys
  // (0-based); -1 for none.
  int32_t key_index = -1;
  // The argument words after the key.
  std::vector<int32_t> words;
  std::optional<std::string> text_a;
  std::optional<std::string> text_b;

  // Out.
  fileaccess::DriverValue value = 0;
  std::string text_result;
  // The remote table's state word after the operation; it replaces the
  // local one.
  uint32_t state = 0;
  // The remote side cleared its error state (a successful operation on an
  // open table); the caller's is cleared too.
  bool error_cleared = false;
};

// What the remote side needs to replay an operation through its own file
// access layer: whether its first argument word is a KeyDescriptor, and
// whether it hands a text result back through the text channel.
bool TakesKey(fileaccess::DriverOp op);
bool HandsBackText(fileaccess::DriverOp op);
// The number of argument words `op` takes after its key.
size_t WordCount(fileaccess::DriverOp op);
// Whether a redirected table passes `op` to the service (SET_PROPERTY and
// GET_PROPERTY included, which it passes for some properties).
bool ForwardedWhenRedirected(fileaccess::DriverOp op);

class RedirectionService {
 public:
  virtual ~RedirectionService() = default;
  // A connection to the service that `remote_name` names; 0 when nothing
  // answers. Connecting again to the same name may give the same handle.
  virtual ServiceHandle Connect(std::string_view remote_name,
                                std::string_view driver_name) = 0;
  // The remote object that stands for `descriptor`, made on first use with
  // the descriptor's shape; 0 when the remote side has no such table.
  virtual RemoteHandle OpenObject(ServiceHandle service,
                                  fileaccess::FileDescriptor* descriptor) = 0;
  // Gives the remote object of `descriptor` up (its table is closed there).
  virtual void CloseObject(ServiceHandle service,
                           fileaccess::FileDescriptor* descriptor) = 0;
  // Carries out `call` on the remote object; returns its result code (0, an
  // error code, or -1 for the silent refusal).
  virtual int Forward(RemoteHandle remote, ForwardCall& call) = 0;
};

class RedirectionRegistry {
 public:
  // Finds the service when it is first needed; null when there is none.
  using Finder = RedirectionService* (*)();

  // `service` may be null (no service loaded); not owned. Without a
  // service, `find` (when given) is asked for one the first time a table
  // is redirected, so that a process that redirects nothing loads nothing.
  explicit RedirectionRegistry(RedirectionService* service,
                               Finder find = nullptr)
      : service_(service), find_(find) {}
  RedirectionRegistry(const RedirectionRegistry&) = delete;
  RedirectionRegistry& operator=(const RedirectionRegistry&) = delete;

  // Connects a redirected descriptor: 80 without a service, 2 without a
  // descriptor or entry, 95 when the connection fails, 96 when the remote
  // object cannot be opened; else 0 and `*remote`.
  int Connect(fileaccess::FileDescriptor* descriptor, RemoteHandle* remote);
  // Enters `descriptor` with `remote_name` and connects it; a failed
  // connection removes the entry again. Returns Connect's code.
  int Enter(fileaccess::FileDescriptor* descriptor,
            std::string_view remote_name);
  // Closes the remote object of `descriptor`, if it can be reached, and
  // removes the entry.
  void Disconnect(fileaccess::FileDescriptor* descriptor);

  // Some descriptor of the process is redirected.
  bool any() const;

  // The service of the registry, null when none is loaded.
  RedirectionService* service() const {
    std::lock_guard guard(lock_);
    return service_;
  }

 private:
  struct Entry {
    std::string remote_name;
    std::string driver_name;
  };
  int ConnectLocked(fileaccess::FileDescriptor* descriptor,
                    RemoteHandle* remote);
  RedirectionService* Service();

  RedirectionService* service_;
  Finder find_;
  mutable std::recursive_mutex lock_;
  std::unordered_map<const fileaccess::FileDescriptor*, Entry> entries_;
};

}  // namespace ptf

#endif  // PTF_DRIVER_REDIRECTION_H_
