// OrderedAppend: many records added to the record tree in ascending key
// order, all of them falling between two neighbouring records of the tree
// (as when a table is copied under a table number new to the file).
//
// Instead of taking each record through InsertRecord (a node and its bytes
// per record, a place in a page tree, a split whenever the page is full),
// the records are packed straight into new leaf pages, each filled as far
// as the split rule allows, and each full leaf gets its index record once.
// The pages hold their records packed until the record tree first searches
// or changes them (page_tree.h, TreeOf), so a page committed straight after
// costs one buffer instead of two allocations per record.
//
// The result is a valid record tree holding the same records as
// InsertRecord of each would give; only the page boundaries differ.
// Records that do not fit the run (not above the last one added, not below
// the record that follows the gap, or too long to store) and the records
// that followed the gap in its leaf are inserted by Finish through
// InsertRecord, with its failures.
#ifndef PTF_TREE_ORDERED_APPEND_H_
#define PTF_TREE_ORDERED_APPEND_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ptf/store/page_records.h"
#include "ptf/store/ptf_file.h"
#include "ptf/store/record.h"
#include "ptf/tree/record_node.h"

namespace ptf {

class OrderedAppend {
 public:
  // Opens the gap right after `lower`: the records are expected above
  // `lower` and below the first record of the tree above it. The records
  // of `lower`'s leaf above it leave the page until Finish. Fails with
  // fail::kInsertReadMode in read mode.
  OrderedAppend(PtfFile* file, std::span<const uint8_t> lower);
  OrderedAppend(const OrderedAppend&) = delete;
  OrderedAppend& operator=(const OrderedAppend&) = delete;

  // Adds a copy of `record` (its child page is ignored: leaf records only).
  void Add(const RecordView& record);

  // Gives the last leaf its index record and inserts the records held back
  // (above). Until Finish the tree lacks them; after a failure the file's
  // changes must be discarded.
  void Finish();

 private:
  // A new pending leaf, with room for a full page.
  void StartPage();
  // The pending leaf joins the tree: a page with a temporary number and the
  // index record of its first key at level 1 (the root grows a level when
  // it is a leaf).
  void FlushPage();

  PtfFile& file_;
  // The first key of the tree above the gap; none when the gap ends the
  // tree.
  std::optional<std::vector<uint8_t>> upper_;
  // The last key added to the run (at first `lower`).
  std::vector<uint8_t> last_;
  // The block the leaves are packed into, and how much of it is used.
  std::shared_ptr<uint8_t[]> block_;
  size_t block_used_ = 0;
  std::unique_ptr<PackedRecordSet> pending_;
  uint32_t estimate_ = 0;
  std::vector<RecordPtr> held_back_;
};

}  // namespace ptf

#endif  // PTF_TREE_ORDERED_APPEND_H_
