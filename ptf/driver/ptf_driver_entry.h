// The PTF engine's driver entry: every table operation on a PTF table
// arrives here, from the file access layer's dispatch.
//
// For each operation the entry passes the TransactionGate (shared; STARTRAN
// enters it exclusively and a successful STARTRAN keeps it until ENDTRAN)
// and takes the DriverLock (not for STARTRAN and ENDTRAN), attaches a
// DriverTable to the descriptor on its first operation (CLOSE and DESTROY
// attach none), resumes a restored sequence, refuses operations on a
// damaged table, checks the operation against the table's state
// (ptf/driver/rules.h), runs it (ptf/driver/operation_table.h), writes the
// file's changes back unless the table streams, updates the table's state
// and leaves the result in the calling thread's error state
// (fileaccess/error_state.h): a failure is posted with PostError and
// SetErrorTable; a success on a table whose history asks for it clears the
// state. DESTROY closes the table and frees the DriverTable.
//
// A PtfFail raised by the engine lands in the entry: the operation ends
// with 90 "File System Error", the driver-level error holds the failure's
// code and "Possible data corruption in file", and the table is marked
// damaged, so that every later operation but CLOSE, NAME and REMOVE gives
// 90 with the same driver-level code until the table is destroyed.
// std::bad_alloc ends the operation with 8 "Insufficient Memory"; no
// exception leaves the entry. Locks, the gate and texts are given back in
// every case.
#ifndef PTF_DRIVER_PTF_DRIVER_ENTRY_H_
#define PTF_DRIVER_PTF_DRIVER_ENTRY_H_

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// Performs `op` on `table` with `args`; returns the operation's value (a
// flag, count, pointer or size; 0 when it has none; 1 for a failing BOF or
// EOF) and leaves the outcome in the calling thread's file error state.
fileaccess::DriverValue PtfDriverEntry(fileaccess::DriverOp op,
                                       fileaccess::FileDescriptor* table,
                                       fileaccess::OperationArgs args);

// The code of the operation in progress on the calling thread (the
// innermost, when operations nest), 0 outside an operation.
int32_t CurrentOperationCode();

// The table whose engine operation is in progress on the calling thread
// (the file a PtfFail message concerns), or null outside an operation.
const PtfTable* CurrentFailTable();

}  // namespace ptf

#endif  // PTF_DRIVER_PTF_DRIVER_ENTRY_H_
