#include "ptf/tree/record_node.h"

#include <algorithm>

#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace {

// A free-standing record with a key of `key_length` bytes and no bytes
// yet; fails when the record would be too long.
RecordPtr EmptyRecord(size_t key_length, size_t data_length) {
  // Checked one at a time so that the sum cannot overflow.
  if (key_length > static_cast<size_t>(kMaxRecordLength) ||
      data_length > static_cast<size_t>(kMaxRecordLength) - key_length) {
    RaiseFail(fail::kRecordTooLong);
  }
  auto record = std::make_unique<RecordNode>();
  record->key_length = static_cast<uint16_t>(key_length);
  return record;
}

}  // namespace

RecordPtr MakeRecord(size_t key_length, size_t data_length) {
  RecordPtr record = EmptyRecord(key_length, data_length);
  record->bytes.assign(key_length + data_length, 0);
  return record;
}

RecordPtr MakeRecord(std::span<const uint8_t> key,
                     std::span<const uint8_t> data) {
  // The bytes are copied straight in, not zeroed first: copies of records
  // are made once per record by a table copy.
  RecordPtr record = EmptyRecord(key.size(), data.size());
  record->bytes.reserve(key.size() + data.size());
  record->bytes.insert(record->bytes.end(), key.begin(), key.end());
  record->bytes.insert(record->bytes.end(), data.begin(), data.end());
  return record;
}

RecordPtr CopyKey(const RecordNode& record) { return MakeRecord(record.key()); }

RecordPtr CopyRecord(const RecordNode& record) {
  return MakeRecord(record.key(), record.data());
}

RecordPtr RecordFromView(const RecordView& view) {
  RecordPtr record = MakeRecord(view.key(), view.data());
  record->child_page = view.child_page;
  return record;
}

}  // namespace ptf
