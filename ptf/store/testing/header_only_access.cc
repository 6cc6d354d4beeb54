#include "ptf/store/testing/header_only_access.h"

namespace ptf::testing {

int HeaderOnlyAccess::AccessCheck(PtfFile& file, bool /*wait*/) {
  ++checks;
  if (fail_with != 0) return fail_with;
  if (file.access_lock_held) return 0;
  file.access_lock_held = true;
  if (!file.shared && file.header.valid()) return 0;
  PtfHeader disk;
  switch (ReadHeaderForCheck(file.os_file, &disk)) {
    case HeaderRead::kNewFile:
      file.header.magic = kMagic;
      return 0;
    case HeaderRead::kNotPtf:
      return 1;
    case HeaderRead::kHeader:
      break;
  }
  if (disk.change_count <= file.header.change_count && file.header.valid()) {
    return 0;
  }
  file.cache().DropAll();
  file.header = disk;
  return 0;
}

int HeaderOnlyAccess::Release(PtfFile& file) {
  ++releases;
  file.access_lock_held = false;
  return 0;
}

int HeaderOnlyAccess::Commit(PtfFile& /*file*/) {
  ++commits;
  return 0;
}

}  // namespace ptf::testing
