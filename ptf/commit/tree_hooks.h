// What the commit layer needs of the record tree, which is built on top of
// it: renumbering a page while a commit places pages, finding a record by
// key (the transaction marker, the id record of a control file), and the
// record containers of a control file the commit layer opens itself.
#ifndef PTF_COMMIT_TREE_HOOKS_H_
#define PTF_COMMIT_TREE_HOOKS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ptf/store/page_records.h"

namespace ptf {

class PtfFile;

class RecordTreeHooks {
 public:
  virtual ~RecordTreeHooks() = default;

  // Gives page `from` of `file` the number `to`: renumbers it in the cache,
  // marks it dirty and repoints the header's RootPage or its parent's index
  // record (which becomes dirty too).
  virtual void MovePage(PtfFile& file, int32_t from, int32_t to) = 0;

  // Finds the record of `file` whose key equals `key`. When there is one,
  // copies its data bytes into *data and returns true. Reads pages through
  // the cache (and so through the remap of a pending log).
  virtual bool FindData(PtfFile& file, std::span<const uint8_t> key,
                        std::vector<uint8_t>* data) = 0;

  // The record containers for a file that the commit layer opens itself.
  virtual std::unique_ptr<RecordSetFactory> NewRecordSets() = 0;
};

}  // namespace ptf

#endif  // PTF_COMMIT_TREE_HOOKS_H_
