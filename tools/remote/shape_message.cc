/*
 * Builds the wire TableShape from a table descriptor: its attributes, record length, layout bytes
 * and owner, then one KeyShape per key with its components and one MemoShape per memo with its
 * size. DecodeShape checks every field on the receiving side.
 */
#include "tools/remote/shape_message.h"

#include "fileaccess/text.h"

namespace ptfremote {

TableShape ShapeMessage(const fileaccess::FileDescriptor& table) {
  TableShape shape;
  shape.set_attributes(table.attributes);
  shape.set_record_length(table.record_length);
  // Copied by pointer and length, so zero bytes inside the layout travel too.
  shape.set_record_layout(table.record_layout.data(),
                          table.record_layout.size());
  shape.set_owner(fileaccess::TakeText(table.owner));
  for (uint8_t i = 0; i < table.key_count; ++i) {
    const fileaccess::KeyDescriptor& key = *table.keys[i];
    KeyShape* out = shape.add_keys();
    out->set_label(fileaccess::TakeText(key.label));
    out->set_name(fileaccess::TakeText(key.name));
    out->set_attributes(key.attributes);
    // Only the first key_count keys, memo_count memos and component_count components of each array
    // are read.
    for (uint8_t c = 0; c < key.component_count; ++c) {
      out->add_components(key.components[c]);
    }
  }
  for (uint8_t i = 0; i < table.memo_count; ++i) {
    const fileaccess::MemoDescriptor& memo = *table.memos[i];
    MemoShape* out = shape.add_memos();
    out->set_label(fileaccess::TakeText(memo.label));
    out->set_name(fileaccess::TakeText(memo.name));
    out->set_attributes(memo.attributes);
    out->set_size(memo.size);
  }
  return shape;
}

}  // namespace ptfremote
