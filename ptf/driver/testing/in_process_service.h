// A redirection service that serves tables in this process through a
// driver context of its own: a second engine, another station of the same
// files. Tests redirect tables to it to compare a redirected table with a
// local one without a network.
//
// The remote name is the served table's full name ("file\!table"); opening
// the remote object of a descriptor needs the file to exist. Every call runs
// on the caller's thread with the service's context made current for the
// call, so the service is for single-threaded tests only.
#ifndef PTF_DRIVER_TESTING_IN_PROCESS_SERVICE_H_
#define PTF_DRIVER_TESTING_IN_PROCESS_SERVICE_H_

#include <map>
#include <memory>
#include <string>

#include "fileaccess/declaration_copy.h"
#include "platform/events.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/redirection.h"

namespace ptf {

class InProcessTableService final : public RedirectionService {
 public:
  InProcessTableService();
  // Destroys the tables still served.
  ~InProcessTableService() override;

  // An unreachable service answers no Connect.
  void set_reachable(bool reachable) { reachable_ = reachable; }
  // The number of remote objects being served.
  size_t object_count() const { return objects_.size(); }

  ServiceHandle Connect(std::string_view remote_name,
                        std::string_view driver_name) override;
  RemoteHandle OpenObject(ServiceHandle service,
                          fileaccess::FileDescriptor* descriptor) override;
  void CloseObject(ServiceHandle service,
                   fileaccess::FileDescriptor* descriptor) override;
  int Forward(RemoteHandle remote, ForwardCall& call) override;

 private:
  struct Object {
    RemoteHandle handle = 0;
    std::unique_ptr<fileaccess::OwnedTable> table;
  };
  void Destroy(Object& object);

  PtfEngine engine_;
  platform::EventQueue events_;
  ExpressionFilterEvaluator filters_;
  DriverContext context_;
  bool reachable_ = true;
  std::map<std::string, ServiceHandle, std::less<>> services_;
  std::map<ServiceHandle, std::string> names_;
  std::map<const fileaccess::FileDescriptor*, Object> objects_;
  RemoteHandle next_handle_ = 1;
};

}  // namespace ptf

#endif  // PTF_DRIVER_TESTING_IN_PROCESS_SERVICE_H_
