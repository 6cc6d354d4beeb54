// Test helper for the driver's tests: a table declared through the file
// access layer and routed to the PTF driver, its descriptor destroyed with
// it.
#ifndef PTF_DRIVER_TESTING_DECLARED_TABLE_H_
#define PTF_DRIVER_TESTING_DECLARED_TABLE_H_

#include <string>
#include <utility>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/dispatch.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/table/testing/test_declaration.h"

namespace ptf::testing {

class DeclaredTable {
 public:
  // `fields` and `attributes` as TestDeclaration takes them; the keys and
  // memos go into `decl` before Declare.
  explicit DeclaredTable(std::vector<fileaccess::FieldSpec> fields,
                         uint8_t attributes = fileaccess::kTableCreate)
      : decl(std::move(fields), attributes) {}
  ~DeclaredTable() {
    if (fd != nullptr) fileaccess::Destroy(fd, 0);
  }
  DeclaredTable(const DeclaredTable&) = delete;
  DeclaredTable& operator=(const DeclaredTable&) = delete;

  // Makes the descriptor of the declaration under the name `name`, with
  // the PTF driver as its driver.
  void Declare(const std::string& name) {
    fd = decl.Descriptor(name);
    fd->driver_entry = &PtfDriverEntry;
  }

  DriverTable& Driver() const { return *AttachedTable(fd); }

  TestDeclaration decl;
  fileaccess::FileDescriptor* fd = nullptr;
};

}  // namespace ptf::testing

#endif  // PTF_DRIVER_TESTING_DECLARED_TABLE_H_
