/*
 * Keeps a process-wide map from driver number to DriverEntry, created on first use, never freed
 * and guarded by one mutex. RegisterDriver adds, replaces or erases an entry, FindDriver looks one
 * up, and ChangeDriver stores that lookup in a table.
 */
#include "fileaccess/driver_change.h"

#include <map>
#include <mutex>

namespace fileaccess {

namespace {

struct Registry {
  std::mutex lock;
  std::map<int32_t, DriverEntry> drivers;
};

Registry& Drivers() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

}  // namespace

void RegisterDriver(int32_t number, DriverEntry entry) {
  Registry& r = Drivers();
  const std::lock_guard<std::mutex> guard(r.lock);
  if (entry == nullptr) {
    r.drivers.erase(number);
  } else {
    r.drivers[number] = entry;
  }
}

DriverEntry FindDriver(int32_t number) {
  Registry& r = Drivers();
  const std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.drivers.find(number);
  return it == r.drivers.end() ? nullptr : it->second;
}

bool ChangeDriver(FileDescriptor* table, int32_t number) {
  // Assigned before the check, so an unregistered number clears the table's old driver instead of
  // leaving it in place.
  table->driver_entry = FindDriver(number);
  return table->driver_entry != nullptr;
}

}  // namespace fileaccess
