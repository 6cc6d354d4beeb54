/*
 * Forwards the commit layer's tree hooks to the engine's page tree: page moves go to
 * ptf::MovePage, lookups copy the data of an exact leaf match into *data, and new files get a
 * PageTreeFactory.
 */
#include "ptf/commit/record_tree_hooks.h"

#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

void PtfTreeHooks::MovePage(PtfFile& file, int32_t from, int32_t to) {
  ptf::MovePage(file, from, to);
}

bool PtfTreeHooks::FindData(PtfFile& file, std::span<const uint8_t> key,
                            std::vector<uint8_t>* data) {
  PtfPage* leaf = nullptr;
  const RecordNode* record = FindExactInLeaf(file, key, &leaf);
  // With no exact match *data is left untouched.
  if (record == nullptr) return false;
  data->assign(record->data().begin(), record->data().end());
  return true;
}

std::unique_ptr<RecordSetFactory> PtfTreeHooks::NewRecordSets() {
  return std::make_unique<PageTreeFactory>();
}

}  // namespace ptf
