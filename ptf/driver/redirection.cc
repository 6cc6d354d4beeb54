/*
 * Answers per-operation questions from the operation table's rows and keeps the registry that maps
 * redirected descriptors to a remote name and a driver name. Connect, Enter, Disconnect and any
 * each take the registry's recursive lock. Enter, while holding it, reaches ConnectLocked, which
 * resolves the service through the finder at most once and asks the service for a connection and a
 * remote object on every call.
 */
#include "ptf/driver/redirection.h"

#include "fileaccess/error_texts.h"
#include "ptf/driver/operation_table.h"

namespace ptf {

bool TakesKey(fileaccess::DriverOp op) { return RowOf(op).takes_key(); }

bool HandsBackText(fileaccess::DriverOp op) { return RowOf(op).text_result; }

size_t WordCount(fileaccess::DriverOp op) { return RowOf(op).words; }

bool ForwardedWhenRedirected(fileaccess::DriverOp op) {
  const RedirectedAs as = RowOf(op).redirected;
  // kByFrame counts as forwarded just as kForward does.
  return as == RedirectedAs::kForward || as == RedirectedAs::kByFrame;
}

int RedirectionRegistry::Connect(fileaccess::FileDescriptor* descriptor,
                                 RemoteHandle* remote) {
  std::lock_guard guard(lock_);
  return ConnectLocked(descriptor, remote);
}

RedirectionService* RedirectionRegistry::Service() {
  if (service_ == nullptr && find_ != nullptr) {
    // The finder is cleared even when it returns null, so a missing library is not looked for
    // again.
    service_ = find_();
    find_ = nullptr;  // asked once
  }
  return service_;
}

int RedirectionRegistry::ConnectLocked(fileaccess::FileDescriptor* descriptor,
                                       RemoteHandle* remote) {
  // Without a service the result is 80, checked before the descriptor.
  if (Service() == nullptr) return fileaccess::kErrUnsupportedDriverFunction;
  if (descriptor == nullptr) return fileaccess::kErrFileNotFound;
  const auto found = entries_.find(descriptor);
  if (found == entries_.end()) return fileaccess::kErrFileNotFound;
  // No connection handle is cached: the service is asked again for each Connect.
  const ServiceHandle service =
      service_->Connect(found->second.remote_name, found->second.driver_name);
  if (service == 0) return fileaccess::kErrServerNotFound;
  *remote = service_->OpenObject(service, descriptor);
  if (*remote == 0) return fileaccess::kErrRemoteObjectNotFound;
  return 0;
}

int RedirectionRegistry::Enter(fileaccess::FileDescriptor* descriptor,
                               std::string_view remote_name) {
  std::lock_guard guard(lock_);
  if (Service() == nullptr) return fileaccess::kErrUnsupportedDriverFunction;
  if (descriptor == nullptr) return fileaccess::kErrFileNotFound;
  // Any earlier entry of the descriptor is replaced, and the driver name is always
  // kRedirectedDriverName.
  entries_[descriptor] = {std::string(remote_name),
                          std::string(kRedirectedDriverName)};
  RemoteHandle remote = 0;
  const int rc = ConnectLocked(descriptor, &remote);
  // The entry is erased on any failure, including one caused by a missing service.
  if (rc != 0) entries_.erase(descriptor);
  return rc;
}

void RedirectionRegistry::Disconnect(fileaccess::FileDescriptor* descriptor) {
  std::lock_guard guard(lock_);
  const auto found = entries_.find(descriptor);
  if (found == entries_.end()) return;
  // Uses service_ directly, so a finder that was never asked is not asked here.
  if (service_ != nullptr) {
    const ServiceHandle service =
        service_->Connect(found->second.remote_name, found->second.driver_name);
    // When no connection can be made, the remote object is not closed, but the entry is still
    // erased below.
    if (service != 0) service_->CloseObject(service, descriptor);
  }
  entries_.erase(found);
}

bool RedirectionRegistry::any() const {
  std::lock_guard guard(lock_);
  return !entries_.empty();
}

}  // namespace ptf
