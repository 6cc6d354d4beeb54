// An AccessProtocol for tests of the page store: the header part of the
// access check without locks and without commit logs, and a commit that
// writes nothing. It counts its calls and can be told to fail.
#ifndef PTF_STORE_TESTING_HEADER_ONLY_ACCESS_H_
#define PTF_STORE_TESTING_HEADER_ONLY_ACCESS_H_

#include "ptf/store/ptf_file.h"

namespace ptf::testing {

class HeaderOnlyAccess : public AccessProtocol {
 public:
  // Once the access lock is held, 0. Else it is taken; a non-shared file
  // with a valid header in memory is current; otherwise the header on disk
  // is read: an empty file is new (the in-memory magic is set), a file that
  // is not a PTF file answers 1, and a newer (or the first) disk header
  // replaces the one in memory after the cache is dropped. Answers
  // `fail_with` instead when it is not 0.
  int AccessCheck(PtfFile& file, bool wait) override;
  int Release(PtfFile& file) override;
  int Commit(PtfFile& file) override;

  // What a table's write mode, the end of an access period and a commit
  // that wrote the dirty pages itself leave in the state of `file`.
  static void SetMode(PtfFile& file, AccessMode mode);
  static void EndAccess(PtfFile& file);
  static void Committed(PtfFile& file);

  int fail_with = 0;
  int checks = 0;
  int releases = 0;
  int commits = 0;
};

}  // namespace ptf::testing

#endif  // PTF_STORE_TESTING_HEADER_ONLY_ACCESS_H_
