/*
 * Builds and checks the record sets of the commit tests, in which every key and data byte derives
 * from one generation number. WriteGeneration deletes whatever AllRecords returns and inserts one
 * generation's records. ReadGeneration takes the generation from the first four data bytes of the
 * first record, builds that generation's records again, and compares the count and then each
 * record. Every pattern record carries its generation in its data, so a file mixing records of two
 * generations fails the comparison.
 */
#include "ptf/commit/testing/generation.h"

#include <algorithm>
#include <cstdio>

#include "ptf/commit/transaction_marker.h"
#include "ptf/store/layout.h"
#include "ptf/tree/record_tree.h"

namespace ptf::testing {

namespace {

// Between 120 and 359 records; generation 1 has 120 + 37 = 157.
size_t RecordCount(uint32_t gen) { return 120 + (gen * 37) % 240; }

// Zero-padding to five digits makes every key six characters, so compared byte by byte the keys
// follow index order: 7 gives "k00007", 12 gives "k00012".
std::string PatternKey(size_t i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%05zu", i);
  return key;
}

// Data of record `i` in generation `gen`: a length that varies with both,
// bytes that vary with both, the generation in the first four bytes.
std::vector<uint8_t> PatternData(uint32_t gen, size_t i) {
  // Length is 8 to 407 bytes, so there is always room for the four generation bytes; generation 1,
  // record 0 gives 8 + 53 = 61 bytes.
  std::vector<uint8_t> data(8 + (gen * 53 + i * 7) % 400);
  for (size_t j = 0; j < data.size(); ++j) {
    data[j] = static_cast<uint8_t>(gen * 31 + i + j);
  }
  StoreLe32(data.data(), gen);
  return data;
}

}  // namespace

// Each record's bytes are the key followed by the data, and key_length marks where the key ends.
std::vector<PtfRecord> GenerationRecords(uint32_t gen) {
  std::vector<PtfRecord> records;
  for (size_t i = 0; i < RecordCount(gen); ++i) {
    const std::string key = PatternKey(i);
    PtfRecord r;
    r.bytes.assign(key.begin(), key.end());
    const std::vector<uint8_t> data = PatternData(gen, i);
    r.bytes.insert(r.bytes.end(), data.begin(), data.end());
    r.key_length = static_cast<uint16_t>(key.size());
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<PtfRecord> AllRecords(PtfFile& file) {
  std::vector<PtfRecord> all;
  // The walk starts at an empty key, and each step asks FindNext for the record after the current
  // key. It then copies that record's key so the next search starts after it.
  RecordPtr at = MakeRecord(std::span<const uint8_t>{});
  while (const RecordNode* next = FindNext(file, *at)) {
    all.push_back(PtfRecord{next->bytes, next->key_length, 0});
    at = CopyKey(*next);
  }
  return all;
}

void WriteGeneration(PtfFile& file, uint32_t gen) {
  // AllRecords returns a separate vector, so deleting records while looping over it does not
  // disturb the loop.
  for (const PtfRecord& r : AllRecords(file)) {
    DeleteKey(file, r.view().key());
  }
  for (const PtfRecord& r : GenerationRecords(gen)) {
    InsertTestRecord(file, r.view().key(), r.view().data());
  }
}

std::optional<uint32_t> ReadGeneration(PtfFile& file, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<uint32_t> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  std::vector<PtfRecord> all = AllRecords(file);
  // Pattern keys all start with 'k', so a marker record left in the file would otherwise spoil the
  // count.
  std::erase_if(all, [](const PtfRecord& r) {
    return CompareKeys(r.view().key(), kMarkerKey) == 0;
  });
  if (all.empty()) return fail("no records");
  const std::span<const uint8_t> first = all.front().view().data();
  if (first.size() < 4) return fail("first record too short");
  // PatternData stores the generation little-endian in the first four data bytes, so the first
  // record names the generation to compare against.
  const uint32_t gen = LoadLe32(first.data());
  const std::vector<PtfRecord> expected = GenerationRecords(gen);
  if (all.size() != expected.size()) {
    return fail("generation " + std::to_string(gen) + " with " +
                std::to_string(all.size()) + " records");
  }
  for (size_t i = 0; i < all.size(); ++i) {
    // Whole records are compared, keys and data, so a record of any other generation differs at
    // least in its first four data bytes.
    if (all[i] != expected[i]) {
      return fail("record " + std::to_string(i) + " differs from generation " +
                  std::to_string(gen));
    }
  }
  return gen;
}

void InsertTestRecord(PtfFile& file, std::span<const uint8_t> key,
                      std::span<const uint8_t> data) {
  InsertRecord(file, MakeRecord(key, data));
}

}  // namespace ptf::testing
