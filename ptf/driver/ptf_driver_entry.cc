#include "ptf/driver/ptf_driver_entry.h"

#include "fileaccess/error_state.h"

namespace ptf {

namespace {
constexpr int32_t kUnsupportedFunction = 80;
}  // namespace

fileaccess::DriverValue PtfDriverEntry(fileaccess::DriverOp op,
                                       fileaccess::FileDescriptor* table,
                                       fileaccess::OperationArgs args) {
  (void)args;
  if (op == fileaccess::DriverOp::kDESTROY) {
    for (int i = 0; i < table->memo_count; ++i) {
      fileaccess::FreeMemoBuffer(table->memos[i]);
    }
    fileaccess::FreeOpenRecord(table);
    return 0;
  }
  fileaccess::PostError(kUnsupportedFunction);
  fileaccess::SetErrorTable(table);
  return 0;
}

}  // namespace ptf
