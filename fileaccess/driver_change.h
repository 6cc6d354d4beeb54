// The driver change: hands a declared table over to another file driver,
// chosen by number from the process's registry of drivers.
//
// A driver makes itself known under a number (RegisterDriver); a program
// that moves a table to another driver names that number, and the table's
// DriverEntry is replaced. A number no driver is registered under leaves
// the table without a driver, so that its next operation fails in dispatch
// with 47 "No File Driver Specified" instead of reaching the old driver.
//
// Thread-safe: the registry has its own lock.
#ifndef FILEACCESS_DRIVER_CHANGE_H_
#define FILEACCESS_DRIVER_CHANGE_H_

#include <cstdint>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"

namespace fileaccess {

// Registers `entry` under `number`, replacing the driver that number had.
// A null entry removes the number.
void RegisterDriver(int32_t number, DriverEntry entry);

// The driver registered under `number`, or null.
DriverEntry FindDriver(int32_t number);

// Sets the DriverEntry of `table` to the driver registered under `number`.
// Returns false, with the table left without a driver, when no driver has
// that number.
bool ChangeDriver(FileDescriptor* table, int32_t number);

}  // namespace fileaccess

#endif  // FILEACCESS_DRIVER_CHANGE_H_
