// Randomized test of the record tree against a std::map: thousands of
// insertions and deletions through every path (InsertRecord, DeleteRecord,
// CursorInsert, CursorDelete) with key and data sizes up to the record
// limit, searches and walks compared with the model, long-lived cursors,
// the tree's invariants checked periodically, and the pages written to the
// file and read back from time to time.
//
// PTF_TREE_MODEL_STEPS raises the number of steps (default 6000);
// PTF_TREE_MODEL_SEED picks another seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"
#include "ptf/tree/testing/tree_fixture.h"

namespace ptf {
namespace {

using testing::AsBytes;
using testing::FailCodeOf;
using testing::KeyText;
using testing::Probe;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

// The largest record a leaf holds, and the longest key an index holds.
constexpr size_t kStorableTotal = 15076;
constexpr size_t kStorableKey = 7531;
// Keys longer than this are "huge"; each adds about a level to the tree,
// so only a few are kept at a time.
constexpr size_t kHugeKey = 3000;
constexpr int kMaxHugeKeys = 6;

class TreeModelTest : public testing::TreeTest {
 protected:
  std::string Bytes(size_t n) {
    // A small alphabet with the extreme byte values makes shared prefixes,
    // prefix keys and ordering by unsigned bytes common.
    static constexpr std::array<char, 6> kAlphabet = {'\0', '\1',   'a',
                                                      'b',  '\xfe', '\xff'};
    std::string s(n, '\0');
    for (char& c : s) c = kAlphabet[rng_() % kAlphabet.size()];
    return s;
  }

  size_t Pick(size_t low, size_t high) {
    return low + rng_() % (high - low + 1);
  }

  std::string NewKey() {
    const int roll = rng_() % 100;
    size_t length;
    if (roll < 80) {
      length = Pick(1, 10);
    } else if (roll < 97 || HugeKeys() >= kMaxHugeKeys) {
      length = Pick(11, 400);
    } else {
      length = Pick(kHugeKey, kStorableKey + 2);
    }
    // Often extend an existing key, so that keys share prefixes.
    if (!model_.empty() && rng_() % 3 == 0) {
      std::string base = RandomKey();
      if (base.size() < length) return base + Bytes(length - base.size());
    }
    return Bytes(length);
  }

  std::string NewData(size_t key_length) {
    const int roll = rng_() % 100;
    const size_t limit = kMaxRecordLength - key_length;
    if (roll < 70) return Bytes(std::min<size_t>(Pick(0, 100), limit));
    if (roll < 95) return Bytes(std::min<size_t>(Pick(100, 3000), limit));
    // Up to the record limit: some of these cannot be stored.
    return Bytes(Pick(limit > 40 ? limit - 40 : 0, limit));
  }

  int HugeKeys() const {
    int n = 0;
    for (const auto& [key, data] : model_) n += key.size() > kHugeKey;
    return n;
  }

  std::string RandomKey() {
    auto it = model_.begin();
    std::advance(it, rng_() % model_.size());
    return it->first;
  }

  static bool Storable(const std::string& key, const std::string& data) {
    return key.size() + data.size() <= kStorableTotal &&
           key.size() <= kStorableKey;
  }

  // The code an insertion of (key, data) must give.
  int ExpectedInsertCode(const std::string& key, const std::string& data) {
    if (model_.count(key) != 0) return fail::kDuplicateKey;
    if (!Storable(key, data)) return fail::kSplitTooFew;
    return 0;
  }

  RecordPtr Make(const std::string& key, const std::string& data) {
    return MakeRecord(AsBytes(key), AsBytes(data));
  }

  void InsertStep() {
    const std::string key = NewKey();
    const std::string data = NewData(key.size());
    const int expected = ExpectedInsertCode(key, data);
    EXPECT_EQ(FailCodeOf([&] { InsertRecord(file_, Make(key, data)); }),
              expected);
    if (expected == 0) model_[key] = data;
  }

  // A new key inserted through a cursor on the record just before it.
  void CursorInsertStep() {
    std::string key = NewKey();
    if (model_.count(key) != 0) return;
    const std::string data = NewData(key.size());
    auto next = model_.upper_bound(key);
    const std::string before =
        next == model_.begin() ? std::string() : std::prev(next)->first;
    PtfCursor cursor(&file_);
    CursorSet(cursor, Probe(before), false);
    CursorLocate(cursor);
    ASSERT_TRUE(cursor.located());
    const int expected = ExpectedInsertCode(key, data);
    EXPECT_EQ(FailCodeOf([&] { CursorInsert(cursor, Make(key, data)); }),
              expected);
    if (expected != 0) return;
    model_[key] = data;
    EXPECT_EQ(KeyText(CursorLocate(cursor)), key);
  }

  void DeleteStep() {
    if (model_.empty()) return;
    const std::string key = RandomKey();
    RecordNode* record = FindExact(file_, *Probe(key));
    ASSERT_NE(record, nullptr);
    DeleteRecord(file_, record);
    model_.erase(key);
  }

  void CursorDeleteStep() {
    if (model_.empty()) return;
    const std::string key = RandomKey();
    auto it = model_.find(key);
    const std::string before =
        it == model_.begin() ? std::string() : std::prev(it)->first;
    PtfCursor cursor(&file_);
    CursorSet(cursor, Probe(key), false);
    ASSERT_EQ(KeyText(CursorLocate(cursor)), key);
    ASSERT_TRUE(CursorDelete(cursor));
    model_.erase(it);
    RecordNode* now = CursorLocate(cursor);
    EXPECT_EQ(now == nullptr ? std::string() : KeyText(now), before);
  }

  // FindExact, FindNext and FindPrevious of a probe, against the model.
  void QueryStep() {
    const std::string probe =
        !model_.empty() && rng_() % 2 == 0 ? RandomKey() : NewKey();
    RecordNode* exact = FindExact(file_, *Probe(probe));
    auto it = model_.find(probe);
    if (it == model_.end()) {
      EXPECT_EQ(exact, nullptr);
    } else {
      ASSERT_NE(exact, nullptr);
      EXPECT_EQ(KeyText(exact), probe);
      EXPECT_EQ(std::string(exact->data().begin(), exact->data().end()),
                it->second);
      // From the node itself the in-page successor may answer.
      auto next = model_.upper_bound(probe);
      EXPECT_EQ(KeyText(FindNext(file_, *exact)),
                next == model_.end() ? "<none>" : next->first);
    }
    auto next = model_.upper_bound(probe);
    EXPECT_EQ(KeyText(FindNext(file_, *Probe(probe))),
              next == model_.end() ? "<none>" : next->first);
    auto lower = model_.lower_bound(probe);
    EXPECT_EQ(KeyText(FindPrevious(file_, *Probe(probe))),
              lower == model_.begin() ? "<none>" : std::prev(lower)->first);
  }

  // Long-lived cursors find their records, or none once those are gone
  // (and then hold nothing until they are set again).
  void CheckCursors() {
    for (size_t i = 0; i < cursors_.size(); ++i) {
      RecordNode* now = CursorLocate(*cursors_[i]);
      const std::optional<std::string>& key = cursor_keys_[i];
      if (key && model_.count(*key) != 0) {
        ASSERT_EQ(KeyText(now), *key);
        continue;
      }
      ASSERT_EQ(now, nullptr) << "cursor " << i;
      cursor_keys_[i].reset();
      if (!model_.empty()) {
        cursor_keys_[i] = RandomKey();
        CursorSet(*cursors_[i], Probe(*cursor_keys_[i]), false);
      }
    }
  }

  // The whole tree against the model: invariants, records, and walks
  // forward with FindNext through a cursor and backward with FindPrevious.
  void CheckAll() {
    const testing::TreeReport report = Check();
    ASSERT_EQ(report.error, "");
    ASSERT_FALSE(report.records.empty());
    EXPECT_EQ(report.records.front().bytes.size(), 0u);
    ASSERT_EQ(report.records.size(), model_.size() + 1);
    auto it = model_.begin();
    for (size_t i = 1; i < report.records.size(); ++i, ++it) {
      const PtfRecord& r = report.records[i];
      ASSERT_EQ(KeyText(r), it->first);
      const auto data = r.view().data();
      ASSERT_EQ(std::string(data.begin(), data.end()), it->second);
    }
    levels_seen_ = std::max(levels_seen_, report.levels);

    PtfCursor walker(&file_);
    std::vector<std::string> forward;
    RecordNode* next = FindNext(file_, *Probe(""));
    while (next != nullptr) {
      CursorSet(walker, CopyKey(*next), false);
      RecordNode* here = CursorLocate(walker);
      forward.push_back(KeyText(here));
      next = FindNext(file_, *here);
    }
    // Backward from a probe above every key.
    std::vector<std::string> backward;
    const std::string top(kMaxRecordLength, '\xff');
    for (RecordNode* r = FindPrevious(file_, *Probe(top)); r != nullptr;
         r = FindPrevious(file_, *CopyKey(*r))) {
      backward.insert(backward.begin(), KeyText(r));
    }
    std::vector<std::string> keys;
    for (const auto& [key, data] : model_) keys.push_back(key);
    EXPECT_EQ(forward, keys);
    EXPECT_EQ(backward, keys);
  }

  std::mt19937 rng_{static_cast<uint32_t>(EnvInt("PTF_TREE_MODEL_SEED", 1))};
  std::map<std::string, std::string> model_;
  std::vector<std::unique_ptr<PtfCursor>> cursors_;
  std::vector<std::optional<std::string>> cursor_keys_;
  int levels_seen_ = 0;
  size_t largest_ = 0;   // the most records held at once
  size_t smallest_ = 0;  // the fewest after the tree had grown
};

TEST_F(TreeModelTest, RandomChangesMatchTheModel) {
  const int steps = EnvInt("PTF_TREE_MODEL_STEPS", 6000);
  for (int i = 0; i < 4; ++i) {
    cursors_.push_back(std::make_unique<PtfCursor>(&file_));
    cursor_keys_.push_back(std::nullopt);
  }
  int writes = 0;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    // Grow, then shrink to a few records, then mix: pages fill, split,
    // empty and are freed, and the grown tree is used nearly empty.
    const int phase = static_cast<int>(int64_t{step} * 10 / steps);
    const int grow = phase < 4 ? 70 : phase < 8 ? 15 : 45;
    const int roll = rng_() % 100;
    if (roll < grow * 3 / 4) {
      InsertStep();
    } else if (roll < grow) {
      CursorInsertStep();
    } else if (roll < grow + (90 - grow) * 2 / 3) {
      DeleteStep();
    } else if (roll < 90) {
      CursorDeleteStep();
    } else {
      QueryStep();
    }
    if (HasFatalFailure()) return;
    largest_ = std::max(largest_, model_.size());
    if (phase == 8 && smallest_ == 0) smallest_ = model_.size();
    CheckCursors();
    if (step % 150 == 149) {
      WriteAndDropCache();
      ++writes;
    }
    if (step % 250 == 0 || step == steps - 1) {
      CheckAll();
      if (HasFatalFailure()) return;
    }
  }
  // The run did what it is for: a tree of several levels, grown and
  // emptied again.
  EXPECT_GE(levels_seen_, 3);
  EXPECT_LT(smallest_ * 10, largest_);
  EXPECT_GT(writes, 0);
}

}  // namespace
}  // namespace ptf
