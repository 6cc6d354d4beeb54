// Test helpers for the record tree: a full check of its invariants, and a
// writer that puts the dirty pages of a file on disk without a commit log
// so that tests can read pages back.
#ifndef PTF_TREE_TESTING_TREE_CHECK_H_
#define PTF_TREE_TESTING_TREE_CHECK_H_

#include <string>
#include <vector>

#include "ptf/store/ptf_file.h"
#include "ptf/store/record.h"

namespace ptf::testing {

struct TreeReport {
  // Empty when every invariant holds, else the first broken one.
  std::string error;
  // The leaf records in key order, the empty-key record first.
  std::vector<PtfRecord> records;
  int levels = 0;  // the root's level + 1
  int pages = 0;
  // The largest height of a page tree divided by log2(its count + 1).
  double worst_balance = 0;
};

// Walks every page of `file`'s record tree from the header's RootPage and
// checks: levels step down by one to leaves at 0; index records have no
// data and equal the first key of their child; keys ascend within each
// page and across pages; no page but the root is empty; the leftmost leaf
// begins with the empty-key record; each size estimate equals the sum of
// its records' shares and keeps the split rule; each page tree has correct
// counts, parent links and order; located cursors sit on nodes of their
// page; every page encodes (EncodePage) and decodes back to the same
// records. Fetches pages through the cache like any reader.
TreeReport CheckRecordTree(PtfFile& file);

// Writes every dirty page of `file` to its OS file and drops it from the
// cache, the way a commit places pages but without a commit log: each
// dirty page is encoded and placed by the space manager (which renumbers
// pages through MovePage), regions are compacted, images and the header
// are written. Clean pages stay cached; they match the disk.
void WriteDirtyPages(PtfFile& file);

}  // namespace ptf::testing

#endif  // PTF_TREE_TESTING_TREE_CHECK_H_
