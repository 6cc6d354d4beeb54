// The record tree behind the commit layer's hooks: the engine's own record
// tree (page trees in the cache, MovePage, FindExact).
#ifndef PTF_COMMIT_RECORD_TREE_HOOKS_H_
#define PTF_COMMIT_RECORD_TREE_HOOKS_H_

#include "ptf/commit/tree_hooks.h"

namespace ptf {

// For files made with a PageTreeFactory (NewRecordSets gives one).
class PtfTreeHooks final : public RecordTreeHooks {
 public:
  void MovePage(PtfFile& file, int32_t from, int32_t to) override;
  bool FindData(PtfFile& file, std::span<const uint8_t> key,
                std::vector<uint8_t>* data) override;
  std::unique_ptr<RecordSetFactory> NewRecordSets() override;
};

}  // namespace ptf

#endif  // PTF_COMMIT_RECORD_TREE_HOOKS_H_
