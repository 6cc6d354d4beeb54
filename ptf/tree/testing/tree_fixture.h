// A gtest fixture for record tree tests: a new PTF file in memory with page
// trees, taken into write mode, and small helpers to build records.
#ifndef PTF_TREE_TESTING_TREE_FIXTURE_H_
#define PTF_TREE_TESTING_TREE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ptf/store/ptf_file.h"
#include "ptf/store/testing/header_only_access.h"
#include "ptf/store/testing/memory_file_system.h"
#include "ptf/tree/page_tree.h"
#include "ptf/tree/record_tree.h"
#include "ptf/tree/testing/tree_check.h"

namespace ptf::testing {

inline std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string KeyText(const RecordNode* node) {
  if (node == nullptr) return "<none>";
  return std::string(node->key().begin(), node->key().end());
}

inline std::string KeyText(const PtfRecord& record) {
  const auto key = record.view().key();
  return std::string(key.begin(), key.end());
}

// A record with key `key` and `data_length` data bytes (each the key's
// first byte plus its position, so data differ between records).
inline RecordPtr Rec(const std::string& key, size_t data_length = 0) {
  std::vector<uint8_t> data(data_length);
  for (size_t i = 0; i < data_length; ++i) {
    data[i] = static_cast<uint8_t>((key.empty() ? 0 : key[0]) + i);
  }
  return MakeRecord(AsBytes(key), data);
}

// A probe: the key only.
inline RecordPtr Probe(const std::string& key) { return Rec(key); }

class TreeTest : public ::testing::Test {
 protected:
  // Access mode: create path, read and write, deny all (so the file is not
  // shared and the header check needs no locks).
  static constexpr uint32_t kCreateReadWrite = 0x112;

  void SetUp() override {
    ASSERT_EQ(file_.Open("t.ptf", kCreateReadWrite, ""), 0);
    // As a writing table leaves it.
    HeaderOnlyAccess::SetMode(file_, AccessMode::kWrite);
  }

  RecordNode* Insert(const std::string& key, size_t data_length = 0) {
    return InsertRecord(file_, Rec(key, data_length));
  }
  RecordNode* Find(const std::string& key) {
    return FindExact(file_, *Probe(key));
  }
  void Delete(const std::string& key) { DeleteKey(file_, AsBytes(key)); }

  // The tree's invariants hold; returns the report.
  TreeReport Check() {
    TreeReport report = CheckRecordTree(file_);
    EXPECT_EQ(report.error, "");
    return report;
  }

  // The keys of the leaf records, the empty key left out.
  std::vector<std::string> AllKeys() {
    std::vector<std::string> keys;
    for (const PtfRecord& r : Check().records) {
      if (r.key_length != 0) keys.push_back(KeyText(r));
    }
    return keys;
  }

  // Writes the dirty pages and empties the cache, so that every page is
  // read back from the file afterwards.
  void WriteAndDropCache() {
    WriteDirtyPages(file_);
    file_.cache().DropAll();
  }

  MemoryFileSystem fs_;
  HeaderOnlyAccess access_;
  PtfFile file_{&fs_, &access_, std::make_unique<PageTreeFactory>()};
};

}  // namespace ptf::testing

#endif  // PTF_TREE_TESTING_TREE_FIXTURE_H_
