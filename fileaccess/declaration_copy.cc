/*
 * Copies a FileDescriptor into a TableShape that holds everything by value, and rebuilds from a
 * shape an OwnedTable whose FileDescriptor points only into the OwnedTable's own members.
 * CheckShape is meant to run before construction, since the descriptor stores key, memo and
 * component counts in single bytes. Inside an OwnedTable, the key and memo descriptors point at
 * strings and component vectors held in shape_, and the table points at the key and memo lists.
 * None of those members may be resized or reassigned after construction, or the pointers would
 * dangle.
 */
#include "fileaccess/declaration_copy.h"

#include <utility>

namespace fileaccess {

namespace {

constexpr size_t kMaxListed = 255;  // keys, memos and components fit a byte

// An empty string gives a default TextRef. Any other string gives a reference to its c_str(),
// which stays valid only while that string lives unchanged.
TextRef NulRef(const std::string& text) {
  return text.empty() ? TextRef() : TextRef::Nul(text.c_str());
}

}  // namespace

// Loops run to key_count and memo_count, not to any array length, so those counts must match the
// arrays `table` points to. TakeText copies each referenced text into a std::string.
TableShape ShapeOf(const FileDescriptor& table) {
  TableShape shape;
  shape.attributes = table.attributes;
  shape.record_length = table.record_length;
  shape.owner = TakeText(table.owner);
  shape.record_layout.assign(table.record_layout.begin(),
                             table.record_layout.end());
  for (uint8_t i = 0; i < table.key_count; ++i) {
    const KeyDescriptor& key = *table.keys[i];
    KeyDeclaration declared;
    declared.label = TakeText(key.label);
    declared.name = TakeText(key.name);
    declared.attributes = key.attributes;
    declared.components.assign(key.components,
                               key.components + key.component_count);
    shape.keys.push_back(std::move(declared));
  }
  for (uint8_t i = 0; i < table.memo_count; ++i) {
    const MemoDescriptor& memo = *table.memos[i];
    MemoDeclaration declared;
    declared.label = TakeText(memo.label);
    declared.name = TakeText(memo.name);
    declared.attributes = memo.attributes;
    declared.size = memo.size;
    shape.memos.push_back(std::move(declared));
  }
  return shape;
}

// Checks run in this order: key count, memo count, then each key's components. A key with zero
// components is rejected with the same error as one with more than 255.
ShapeError CheckShape(const TableShape& shape) {
  if (shape.keys.size() > kMaxListed) return ShapeError::kTooManyKeys;
  if (shape.memos.size() > kMaxListed) return ShapeError::kTooManyMemos;
  for (const KeyDeclaration& key : shape.keys) {
    if (key.components.empty() || key.components.size() > kMaxListed) {
      return ShapeError::kTooManyComponents;
    }
  }
  return ShapeError::kNone;
}

// keys_ and memos_ are sized before any address is taken and never grow afterwards, so the
// pointers stored in key_list_, memo_list_ and each key's components stay valid. The uint8_t casts
// below are exact only for a shape that passed CheckShape.
OwnedTable::OwnedTable(TableShape shape, DriverEntry entry, std::string name)
    : shape_(std::move(shape)), name_(std::move(name)) {
  buffer_.assign(shape_.record_length, 0);
  keys_.resize(shape_.keys.size());
  memos_.resize(shape_.memos.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    const KeyDeclaration& declared = shape_.keys[i];
    KeyDescriptor& key = keys_[i];
    key.label = NulRef(declared.label);
    key.name = NulRef(declared.name);
    key.attributes = declared.attributes;
    key.component_count = static_cast<uint8_t>(declared.components.size());
    key.components = declared.components.data();
    key.owner = &table_;
    key_list_.push_back(&key);
  }
  for (size_t i = 0; i < memos_.size(); ++i) {
    const MemoDeclaration& declared = shape_.memos[i];
    MemoDescriptor& memo = memos_[i];
    memo.label = NulRef(declared.label);
    memo.name = NulRef(declared.name);
    memo.attributes = declared.attributes;
    memo.size = declared.size;
    memo_list_.push_back(&memo);
  }
  table_.driver_entry = entry;
  table_.name = NulRef(name_);
  table_.owner = NulRef(shape_.owner);
  // An empty record buffer, key list or memo list is given to the table as nullptr rather than as
  // the data() of an empty vector.
  table_.record_buffer = buffer_.empty() ? nullptr : buffer_.data();
  table_.record_length = shape_.record_length;
  table_.record_layout = RecordLayout(shape_.record_layout);
  table_.keys = key_list_.empty() ? nullptr : key_list_.data();
  table_.memos = memo_list_.empty() ? nullptr : memo_list_.data();
  table_.key_count = static_cast<uint8_t>(keys_.size());
  table_.memo_count = static_cast<uint8_t>(memos_.size());
  table_.attributes = shape_.attributes;
}

// Memo buffers and the open record are released here, while the descriptors they belong to are
// still alive.
OwnedTable::~OwnedTable() {
  for (MemoDescriptor& memo : memos_) FreeMemoBuffer(&memo);
  FreeOpenRecord(&table_);
}

}  // namespace fileaccess
