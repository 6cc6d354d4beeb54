/*
 * Serves redirected tables inside this process: Connect gives each remote name one service handle,
 * and OpenObject builds a mirror table for a caller's descriptor under the PTF driver. Forward
 * copies the caller's record and memo buffers into the mirror and runs the operation with the
 * service's own driver context current. It then copies the buffers back. Objects are keyed by the
 * caller's descriptor but found by handle in Forward. Service and object handles share one counter
 * starting at 1, so 0 stays free as the failure answer.
 */
#include "ptf/driver/testing/in_process_service.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"

namespace ptf {

namespace {

// Splits a remote name into file and table; OpenObject requires the part before it to be a regular
// file on disk.
constexpr std::string_view kTableSeparator = "\\!";

// Copies the record buffer and the memo buffers of `from` into `to`, as far
// as both have them.
void CopyValues(const fileaccess::FileDescriptor& from,
                fileaccess::FileDescriptor& to) {
  // Copies the shorter length: from 100 bytes into 80 copies 80, and from 80 into 100 leaves the
  // target's last 20 bytes as they were.
  if (from.record_buffer != nullptr && to.record_buffer != nullptr) {
    std::memcpy(to.record_buffer, from.record_buffer,
                std::min(from.record_length, to.record_length));
  }
  // Memos are paired by index, not by name; memos beyond the smaller count on either side are left
  // untouched.
  const uint8_t memos = std::min(from.memo_count, to.memo_count);
  for (uint8_t i = 0; i < memos; ++i) {
    const fileaccess::MemoDescriptor& source = *from.memos[i];
    fileaccess::MemoDescriptor& target = *to.memos[i];
    if (source.buffer != nullptr && target.buffer != nullptr) {
      std::memcpy(target.buffer, source.buffer,
                  std::min(source.size, target.size));
    }
  }
}

}  // namespace

// engine_, events_ and filters_ are declared before context_, so they exist when it takes their
// addresses.
InProcessTableService::InProcessTableService()
    : context_({&engine_, &events_, &filters_, platform::DefaultConsole()}) {}

InProcessTableService::~InProcessTableService() {
  // The map is not erased here; its objects go with the members afterwards.
  for (auto& [descriptor, object] : objects_) Destroy(object);
}

ServiceHandle InProcessTableService::Connect(std::string_view remote_name,
                                             std::string_view /*driver*/) {
  // An unreachable service answers 0, which is no handle.
  if (!reachable_) return 0;
  // Connecting the same name again returns the same handle; names_ keeps the reverse map that
  // OpenObject needs.
  const auto found = services_.find(remote_name);
  if (found != services_.end()) return found->second;
  const ServiceHandle handle = next_handle_++;
  services_.emplace(std::string(remote_name), handle);
  names_.emplace(handle, std::string(remote_name));
  return handle;
}

RemoteHandle InProcessTableService::OpenObject(
    ServiceHandle service, fileaccess::FileDescriptor* descriptor) {
  // A descriptor opened before gets its old handle back, whatever `service` is passed.
  const auto found = objects_.find(descriptor);
  if (found != objects_.end()) return found->second.handle;
  const auto name = names_.find(service);
  if (name == names_.end()) return 0;
  const std::string& full = name->second;
  const size_t separator = full.find(kTableSeparator);
  if (separator == std::string::npos ||
      !std::filesystem::is_regular_file(full.substr(0, separator))) {
    return 0;
  }
  // The mirror takes its shape from the caller's descriptor; a shape CheckShape rejects yields 0.
  fileaccess::TableShape shape = fileaccess::ShapeOf(*descriptor);
  if (fileaccess::CheckShape(shape) != fileaccess::ShapeError::kNone) return 0;
  Object object;
  object.handle = next_handle_++;
  object.table = std::make_unique<fileaccess::OwnedTable>(
      std::move(shape), &PtfDriverEntry, full);
  const RemoteHandle handle = object.handle;
  objects_.emplace(descriptor, std::move(object));
  return handle;
}

void InProcessTableService::CloseObject(
    ServiceHandle /*service*/, fileaccess::FileDescriptor* descriptor) {
  const auto found = objects_.find(descriptor);
  if (found == objects_.end()) return;
  // Destroy still uses the object's table, so it runs before the entry is erased.
  Destroy(found->second);
  objects_.erase(found);
}

void InProcessTableService::Destroy(Object& object) {
  // Makes the service's context current, so the destroy runs against its own engine.
  ScopedDriverContext scope(&context_);
  fileaccess::DispatchOperation(fileaccess::DriverOp::kDESTROY,
                                object.table->table(), {0});
}

int InProcessTableService::Forward(RemoteHandle remote, ForwardCall& call) {
  // objects_ is keyed by descriptor, so finding a handle is a linear search.
  const auto found = std::find_if(
      objects_.begin(), objects_.end(),
      [&](const auto& entry) { return entry.second.handle == remote; });
  if (found == objects_.end()) return fileaccess::kErrRemoteObjectNotFound;
  fileaccess::FileDescriptor& mirror = *found->second.table->table();
  CopyValues(*call.descriptor, mirror);

  std::vector<fileaccess::ArgWord> words;
  if (TakesKey(call.op)) {
    // A negative or too large key index passes a null key word instead of failing.
    if (call.key_index < 0 || call.key_index >= mirror.key_count) {
      words.emplace_back(static_cast<const void*>(nullptr));
    } else {
      words.emplace_back(static_cast<const void*>(mirror.keys[call.key_index]));
    }
  }
  for (int32_t word : call.words) words.emplace_back(word);

  int rc = 0;
  {
    ScopedDriverContext scope(&context_);
    // Clears the error first, so ERRORCODE reflects only this operation.
    fileaccess::ClearError();
    // text_b is pushed before text_a, leaving text_a on top.
    if (call.text_b) fileaccess::PushText(*call.text_b);
    if (call.text_a) fileaccess::PushText(*call.text_a);
    call.value = fileaccess::DispatchOperation(
        call.op, &mirror,
        fileaccess::OperationArgs(words.data(), words.size()));
    // Text is popped only for operations that hand text back; none gives "".
    if (HandsBackText(call.op)) {
      call.text_result = fileaccess::PopText().value_or(std::string());
    }
    // Read while the service context is still current.
    rc = fileaccess::ERRORCODE();
  }
  call.error_cleared = rc == 0;
  const DriverTable* table = AttachedTable(&mirror);
  call.state = table != nullptr ? table->state : 0;
  // The caller sees the record and memos as the operation left them in the mirror.
  CopyValues(mirror, *call.descriptor);
  return rc;
}

}  // namespace ptf
