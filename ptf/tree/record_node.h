// RecordNode: one record of a PTF file in memory, either free-standing (a
// new record, a copy, or a probe built only to search with) or a node of
// the balanced tree that holds the records of one page.
#ifndef PTF_TREE_RECORD_NODE_H_
#define PTF_TREE_RECORD_NODE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ptf/store/record.h"

namespace ptf {

struct RecordNode {
  // Child links; in a page tree an empty link points to the file's nil
  // node. Null in a free-standing record.
  RecordNode* left = nullptr;
  RecordNode* right = nullptr;
  // The parent node; null at the root of a page tree.
  RecordNode* parent = nullptr;
  // Index records: the page number of the child. 0 otherwise.
  int32_t child_page = 0;
  // Nodes in the subtree rooted here, itself included. 0 for the nil node
  // and for every free-standing record, so a node is in a page tree exactly
  // when its count is not 0.
  uint32_t count = 0;
  uint16_t key_length = 0;
  std::vector<uint8_t> bytes;  // key, then data

  uint16_t total_length() const { return static_cast<uint16_t>(bytes.size()); }
  std::span<const uint8_t> key() const {
    return std::span<const uint8_t>(bytes).first(key_length);
  }
  std::span<const uint8_t> data() const {
    return std::span<const uint8_t>(bytes).subspan(key_length);
  }
  std::span<uint8_t> mutable_key() {
    return std::span<uint8_t>(bytes).first(key_length);
  }
  std::span<uint8_t> mutable_data() {
    return std::span<uint8_t>(bytes).subspan(key_length);
  }
  RecordView view() const { return RecordView{bytes, key_length, child_page}; }
  bool in_tree() const { return count != 0; }
};

using RecordPtr = std::unique_ptr<RecordNode>;

// A free-standing record of `key_length` key bytes and `data_length` data
// bytes, all zero. Fails with fail::kRecordTooLong when the sum is 15094 or
// more (a record holds at most kMaxRecordLength bytes).
RecordPtr MakeRecord(size_t key_length, size_t data_length);

// MakeRecord of the sizes of `key` and `data`, filled with them.
RecordPtr MakeRecord(std::span<const uint8_t> key,
                     std::span<const uint8_t> data = {});

// A new free-standing record holding the key of `record` and no data.
RecordPtr CopyKey(const RecordNode& record);

// A new free-standing record with the key and data of `record`.
RecordPtr CopyRecord(const RecordNode& record);

// A new free-standing record holding the bytes of `view` (its child page
// included).
RecordPtr RecordFromView(const RecordView& view);

}  // namespace ptf

#endif  // PTF_TREE_RECORD_NODE_H_
