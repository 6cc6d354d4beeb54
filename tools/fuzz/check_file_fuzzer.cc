// libFuzzer target: the whole-file check of ptf-check on arbitrary bytes.
//
// The input is a whole PTF file, put into an in-memory file system; the
// check runs over it as ptf-check does (the engine opening its tables
// included). A damaged file must end in a report, never in a crash, a hang
// or a read or write outside a buffer (AddressSanitizer watches). The file
// must come out of the check unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ptf/store/testing/memory_file_system.h"
#include "ptf/table/ptf_table.h"
#include "tools/file_check.h"

namespace {
constexpr char kDirectory[] = "/fuzz";
constexpr char kFile[] = "/fuzz/INPUT.PTF";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ptf::testing::MemoryFileSystem fs;
  fs.AddDirectory(kDirectory);
  const std::vector<uint8_t> bytes(data, data + size);
  fs.SetBytes(kFile, bytes);
  {
    ptf::PtfEngine engine(&fs);
    ptf::tools::CheckReport report;
    if (ptf::tools::CheckFile(&engine, kFile, "", &report) != 0) abort();
  }
  if (fs.Bytes(kFile) != bytes) abort();
  return 0;
}
