/*
 * Implements a two-level test record tree over the page cache: a root index page whose records
 * hold each leaf's first key and page number, and leaves holding SortedRecordSets. Every change
 * copies a page's record vector, edits the copy and installs it through SetRecords, which
 * recomputes the size estimate, drops the image and marks the page dirty. The generation pattern
 * builds files with Build and Put, and ReadGeneration checks what ReadAll returns against the
 * records of a single generation.
 */
#include "ptf/commit/testing/flat_tree.h"

#include <algorithm>
#include <cstdio>

#include "ptf/commit/transaction_marker.h"
#include "ptf/store/layout.h"
#include "ptf/store/page_image.h"
#include "ptf/store/page_records.h"

namespace ptf::testing {

namespace {

const std::vector<PtfRecord>& RecordsOf(const PtfPage& page) {
  // Relies on every page holding a SortedRecordSet, as SetRecords and NewRecordSets provide.
  return static_cast<const SortedRecordSet&>(*page.records).records();
}

void SetRecords(PtfFile& file, PtfPage* page, std::vector<PtfRecord> records) {
  page->records = std::make_unique<SortedRecordSet>(std::move(records));
  page->size_estimate = EstimateSize(*page->records, page->level);
  page->image.clear();
  file.cache().MarkDirty(page);
}

// The leaf on the path of `key`.
PtfPage* LeafFor(PtfFile& file, std::span<const uint8_t> key) {
  PtfPage* root = file.cache().FetchPage(file.header.root_page);
  if (root->level == 0) return root;
  // Takes the last index entry whose key is not above `key`; with index keys "" and "k00008", key
  // "k00010" goes to the second leaf. Because Build's first index key is empty, the first entry
  // always matches.
  int32_t child = 0;
  for (const PtfRecord& index : RecordsOf(*root)) {
    if (CompareKeys(index.view().key(), key) > 0) break;
    child = index.child_page;
  }
  return file.cache().FetchPage(child);
}

}  // namespace

void FlatTree::MovePage(PtfFile& file, int32_t from, int32_t to) {
  PtfPageCache& cache = file.cache();
  PtfPage* page = cache.FetchPage(from);
  cache.MarkDirty(page);
  cache.Renumber(page, to);
  // Moving the root only changes the header; otherwise the root's index entry for `from` is
  // rewritten, which is enough since the tree has at most two levels.
  if (file.header.root_page == from) {
    file.header.root_page = to;
    return;
  }
  PtfPage* root = cache.FetchPage(file.header.root_page);
  std::vector<PtfRecord> index = RecordsOf(*root);
  for (PtfRecord& r : index) {
    if (r.child_page == from) r.child_page = to;
  }
  SetRecords(file, root, std::move(index));
}

bool FlatTree::FindData(PtfFile& file, std::span<const uint8_t> key,
                        std::vector<uint8_t>* data) {
  for (const PtfRecord& r : RecordsOf(*LeafFor(file, key))) {
    if (CompareKeys(r.view().key(), key) == 0) {
      const auto d = r.view().data();
      data->assign(d.begin(), d.end());
      return true;
    }
  }
  return false;
}

std::unique_ptr<RecordSetFactory> FlatTree::NewRecordSets() {
  return std::make_unique<SortedRecordSetFactory>();
}

void FlatTree::Build(PtfFile& file,
                     std::vector<std::vector<PtfRecord>> leaves) {
  PtfPageCache& cache = file.cache();
  // The root takes the first temporary number and each leaf the next one in order.
  const int32_t root_number = file.NextTemporaryPage();
  file.header.root_page = root_number;
  if (file.header.change_count == 0) file.header.change_count = 1;
  PtfPage* root = cache.CreatePage(root_number);
  root->level = 1;
  std::vector<PtfRecord> index;
  for (std::vector<PtfRecord>& records : leaves) {
    const int32_t number = file.NextTemporaryPage();
    // The index entry is the leaf's first record cut down to its key and pointed at the leaf, so
    // every leaf must be non-empty.
    PtfRecord entry = records.front();
    entry.bytes.resize(entry.key_length);
    entry.child_page = number;
    index.push_back(std::move(entry));
    PtfPage* leaf = cache.CreatePage(number);
    SetRecords(file, leaf, std::move(records));
  }
  SetRecords(file, root, std::move(index));
}

void FlatTree::Put(PtfFile& file, const PtfRecord& record) {
  PtfPage* leaf = LeafFor(file, record.view().key());
  std::vector<PtfRecord> records = RecordsOf(*leaf);
  // Binary search by CompareRecords; an equal record is replaced in place, otherwise the new one
  // is inserted at the bound so the leaf stays sorted.
  auto it = std::lower_bound(records.begin(), records.end(), record,
                             [](const PtfRecord& a, const PtfRecord& b) {
                               return CompareRecords(a.view(), b.view()) < 0;
                             });
  if (it != records.end() && CompareRecords(it->view(), record.view()) == 0) {
    *it = record;
  } else {
    records.insert(it, record);
  }
  SetRecords(file, leaf, std::move(records));
}

std::vector<PtfRecord> FlatTree::ReadAll(PtfFile& file) {
  PtfPage* root = file.cache().FetchPage(file.header.root_page);
  // A single-level tree keeps its records in the root.
  if (root->level == 0) return RecordsOf(*root);
  std::vector<int32_t> children;
  for (const PtfRecord& index : RecordsOf(*root)) {
    children.push_back(index.child_page);
  }
  // Leaves are joined in index order, which is key order because Build lays them out ascending.
  std::vector<PtfRecord> all;
  for (int32_t child : children) {
    const std::vector<PtfRecord>& records =
        RecordsOf(*file.cache().FetchPage(child));
    all.insert(all.end(), records.begin(), records.end());
  }
  return all;
}

PtfRecord MakeTestRecord(std::string_view key, std::span<const uint8_t> data) {
  PtfRecord r;
  r.bytes.assign(key.begin(), key.end());
  r.bytes.insert(r.bytes.end(), data.begin(), data.end());
  r.key_length = static_cast<uint16_t>(key.size());
  return r;
}

namespace {

// 12 leaves of 8 records give 96 pattern records.
constexpr size_t kPatternRecords =
    size_t{kPatternLeaves} * kPatternRecordsPerLeaf;

std::string PatternKey(size_t i) {
  char key[16];
  // Zero-padded to five digits: i = 7 gives "k00007".
  std::snprintf(key, sizeof key, "k%05zu", i);
  return key;
}

// Data of record `i` in generation `gen`: a length that varies with the
// generation, bytes that vary with both.
std::vector<uint8_t> PatternData(uint32_t gen, size_t i) {
  // Length runs from 8 to 407: gen 2, i 3 gives 8 + (106 + 21) % 400 = 135 bytes, and the minimum
  // of 8 leaves room for the 4-byte generation.
  std::vector<uint8_t> data(8 + (gen * 53 + i * 7) % 400);
  for (size_t j = 0; j < data.size(); ++j) {
    data[j] = static_cast<uint8_t>(gen * 31 + i + j);
  }
  StoreLe32(data.data(), gen);  // ReadGeneration takes it from here
  return data;
}

}  // namespace

std::vector<PtfRecord> GenerationRecords(uint32_t gen) {
  std::vector<PtfRecord> records;
  for (size_t i = 0; i < kPatternRecords; ++i) {
    records.push_back(MakeTestRecord(PatternKey(i), PatternData(gen, i)));
  }
  return records;
}

void BuildGeneration(PtfFile& file, uint32_t gen) {
  std::vector<PtfRecord> records = GenerationRecords(gen);
  std::vector<std::vector<PtfRecord>> leaves(kPatternLeaves);
  // The empty-key record goes first in leaf 0, so every key finds a leaf in LeafFor.
  leaves[0].push_back(PtfRecord{});  // the empty-key record
  for (size_t i = 0; i < records.size(); ++i) {
    // Records 0..7 follow the empty-key record in leaf 0, 8..15 go to leaf 1, and so on.
    leaves[i / kPatternRecordsPerLeaf].push_back(std::move(records[i]));
  }
  FlatTree::Build(file, std::move(leaves));
}

void WriteGeneration(PtfFile& file, uint32_t gen) {
  for (const PtfRecord& r : GenerationRecords(gen)) FlatTree::Put(file, r);
}

std::optional<uint32_t> ReadGeneration(PtfFile& file, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<uint32_t> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  std::vector<PtfRecord> all = FlatTree::ReadAll(file);
  // The first record must have empty bytes, that is, both an empty key and empty data.
  if (all.empty() || !all.front().bytes.empty()) {
    return fail("no empty-key record");
  }
  all.erase(all.begin());
  // A transaction marker is not part of the pattern.
  std::erase_if(all, [](const PtfRecord& r) {
    return CompareKeys(r.view().key(), kMarkerKey) == 0;
  });
  if (all.size() != kPatternRecords) {
    return fail("record count " + std::to_string(all.size()));
  }
  const std::span<const uint8_t> first = all.front().view().data();
  if (first.size() < 4) return fail("first record too short");
  // The generation comes from the first pattern record, and the whole set is then compared with
  // what that generation produces, so a record left over from another generation makes the
  // comparison fail.
  const uint32_t gen = LoadLe32(first.data());
  if (all != GenerationRecords(gen)) {
    return fail("records differ from generation " + std::to_string(gen));
  }
  return gen;
}

}  // namespace ptf::testing
