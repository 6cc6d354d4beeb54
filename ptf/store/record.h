// PtfRecord: key bytes followed by data bytes, and the order of records.
#ifndef PTF_STORE_RECORD_H_
#define PTF_STORE_RECORD_H_

#include <cstdint>
#include <span>
#include <vector>

namespace ptf {

// A record seen in place: its bytes (key first, then data), its key length
// and, for an index record, the page number of its child.
struct RecordView {
  std::span<const uint8_t> bytes;
  uint16_t key_length = 0;
  int32_t child_page = 0;

  uint16_t total_length() const { return static_cast<uint16_t>(bytes.size()); }
  std::span<const uint8_t> key() const { return bytes.first(key_length); }
  std::span<const uint8_t> data() const { return bytes.subspan(key_length); }
};

// A record that owns its bytes.
struct PtfRecord {
  std::vector<uint8_t> bytes;  // key, then data
  uint16_t key_length = 0;
  int32_t child_page = 0;  // index records only

  RecordView view() const { return RecordView{bytes, key_length, child_page}; }
  uint16_t total_length() const { return static_cast<uint16_t>(bytes.size()); }
  bool operator==(const PtfRecord&) const = default;
};

// Compares two keys as unsigned bytes over the shorter length; when those
// bytes agree, the shorter key is the smaller. Returns <0, 0 or >0.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);

// CompareKeys of the keys of two records; data bytes never count.
inline int CompareRecords(const RecordView& a, const RecordView& b) {
  return CompareKeys(a.key(), b.key());
}

}  // namespace ptf

#endif  // PTF_STORE_RECORD_H_
