// The PTF engine's driver entry: every table operation on a PTF table
// arrives here.
#ifndef PTF_DRIVER_PTF_DRIVER_ENTRY_H_
#define PTF_DRIVER_PTF_DRIVER_ENTRY_H_

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"

namespace ptf {

// Performs `op` on `table` with `args` and leaves the outcome in the
// calling thread's file error state.
//
// The operation frame that attaches tables to the engine is not built yet:
// until it is, every operation answers 80 "Unsupported File Driver
// Function", and DESTROY releases the memo buffers and open record the
// descriptor may hold.
fileaccess::DriverValue PtfDriverEntry(fileaccess::DriverOp op,
                                       fileaccess::FileDescriptor* table,
                                       fileaccess::OperationArgs args);

}  // namespace ptf

#endif  // PTF_DRIVER_PTF_DRIVER_ENTRY_H_
