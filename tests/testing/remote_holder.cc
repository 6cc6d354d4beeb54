// A program whose MCB table is redirected to a table server: it opens the
// table exclusively, writes a marker file, and waits to be killed.
//
//   remote_holder REMOTE_NAME MARKER_FILE
//
// Exit code 1 when the table cannot be redirected or opened.
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/testing/redirect_script.h"
#include "repair/mcb_layouts.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  fileaccess::FileDescriptor* mcb = tables.Mcb();
  if (const int rc = ptf::testing_redirect::SetProperty(
          mcb, ptf::kPropRemoteName, argv[1]);
      rc != 0) {
    std::cerr << "redirect: " << rc << "\n";
    return 1;
  }
  fileaccess::Open(mcb, 0x22);
  if (fileaccess::ERRORCODE() != 0) {
    std::cerr << "open: " << fileaccess::ERRORCODE() << "\n";
    return 1;
  }
  std::ofstream(argv[2]) << "open\n";
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}
