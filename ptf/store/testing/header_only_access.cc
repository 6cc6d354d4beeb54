/*
 * Counts calls and, on the first check of an access period, brings the in-memory header up to date
 * from disk without locks; commits write nothing. Per-file state comes from StateOf, and Release
 * and EndAccess clear the period so that the next AccessCheck runs the header step again.
 */
#include "ptf/store/testing/header_only_access.h"

namespace ptf::testing {

int HeaderOnlyAccess::AccessCheck(PtfFile& file, bool /*wait*/) {
  ++checks;
  if (fail_with != 0) return fail_with;
  FileState& state = StateOf(file);
  // Within a period, later checks do nothing.
  if (state.period != AccessPeriod::kNone) return 0;
  state.period = state.mode == AccessMode::kRead ? AccessPeriod::kRead
                                                 : AccessPeriod::kWrite;
  if (!file.shared() && state.header == HeaderState::kCurrent) return 0;
  PtfHeader disk;
  switch (ReadHeaderForCheck(file.os_file, &disk)) {
    case HeaderRead::kNewFile:
      file.header.magic = kMagic;
      state.header = HeaderState::kCurrent;
      return 0;
    case HeaderRead::kNotPtf:
      return 1;
    case HeaderRead::kHeader:
      break;
  }
  // A disk header no newer than a current in-memory one is ignored; otherwise the cache is dropped
  // before the header is replaced.
  if (disk.change_count <= file.header.change_count &&
      state.header == HeaderState::kCurrent) {
    return 0;
  }
  file.cache().DropAll();
  file.header = disk;
  state.header = HeaderState::kCurrent;
  return 0;
}

int HeaderOnlyAccess::Release(PtfFile& file) {
  ++releases;
  StateOf(file).period = AccessPeriod::kNone;
  return 0;
}

int HeaderOnlyAccess::Commit(PtfFile& /*file*/) {
  ++commits;
  return 0;
}

void HeaderOnlyAccess::SetMode(PtfFile& file, AccessMode mode) {
  StateOf(file).mode = mode;
}

void HeaderOnlyAccess::EndAccess(PtfFile& file) {
  StateOf(file).period = AccessPeriod::kNone;
}

void HeaderOnlyAccess::Committed(PtfFile& file) {
  StateOf(file).commit = CommitPhase::kIdle;
}

}  // namespace ptf::testing
