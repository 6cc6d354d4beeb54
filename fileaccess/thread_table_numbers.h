// The per-thread list of table numbers: a number a program keeps for a
// table on the calling thread (set and read through a table property), used
// to identify the table to the program's transaction logging.
//
// Each thread has its own list, so a number kept on one thread is not seen
// on another; the driver also copies the number into the table's open
// record, where a transaction frame running on another thread finds it.
// The list holds the descriptors only as keys and never dereferences them.
#ifndef FILEACCESS_THREAD_TABLE_NUMBERS_H_
#define FILEACCESS_THREAD_TABLE_NUMBERS_H_

#include <cstdint>
#include <optional>

#include "fileaccess/descriptors.h"

namespace fileaccess {

// The number the calling thread keeps for `table`, or nullopt.
std::optional<int32_t> ThreadTableNumber(const FileDescriptor* table);

// Keeps `number` for `table` on the calling thread, replacing the number it
// had. False, with the list unchanged, when the list cannot take the entry
// (out of memory, or the thread's list is already torn down).
bool KeepThreadTableNumber(const FileDescriptor* table, int32_t number);

// Removes the calling thread's entry for `table`, if any.
void ForgetThreadTableNumber(const FileDescriptor* table);

}  // namespace fileaccess

#endif  // FILEACCESS_THREAD_TABLE_NUMBERS_H_
