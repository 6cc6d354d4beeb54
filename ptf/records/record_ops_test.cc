// The record operations on real files: every position mode walked forward
// and backward against a model, reading by key, pointer and position,
// ADD/PUT/DELETE with their refusals, EMPTY, the write-back thresholds of
// stream mode, holds, WATCH and table locks between two engines of one
// process, OEM rows and the BLOB operations.
#include "ptf/records/record_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/step_clock.h"
#include "ptf/keys/keys.h"
#include "ptf/records/memory_handles.h"
#include "ptf/records/memos.h"
#include "ptf/records/testing/record_table.h"
#include "ptf/store/fail_codes.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/record_tree.h"

namespace ptf {
namespace {

using fileaccess::DriverOp;
using testing::RecordTable;

// The engine's view of one row, for the model.
struct Row {
  uint32_t recno;
  int32_t id;
  std::string name;  // 10 characters, blank-padded
  int32_t grp;
};

std::string Be(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A LONG encoded for a key: big-endian with the sign bit inverted.
std::string EncLong(int32_t v) {
  return Be(static_cast<uint32_t>(v) ^ 0x80000000u);
}

std::string Padded(const std::string& s) {
  std::string p = s;
  p.resize(10, ' ');
  return p;
}

class RecordOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = std::make_unique<RecordTable>(&engine_, Name());
    ASSERT_EQ(a_->Create(), 0);
  }

  std::string Name() const { return dir_.Name("rows.ptf") + "\\!T"; }

  // A second station: its own engine, so its own open file and locks.
  std::unique_ptr<RecordTable> OpenOther() {
    auto other = std::make_unique<RecordTable>(&other_engine_, Name());
    EXPECT_EQ(other->Open(), 0);
    return other;
  }

  uint32_t AddRow(RecordTable& t, int32_t id, const std::string& name,
                  int32_t grp, const std::string& note = "") {
    t.Set(id, name, grp);
    t.SetNote(note);
    EXPECT_EQ(t.Add(), 0) << id;
    return t.Current();
  }

  // The model's rows in the order of key `k` (record order for none), with
  // the byte string each is ordered by.
  struct Entry {
    std::string key;
    uint32_t recno;
  };
  std::vector<Entry> Order(std::optional<size_t> k) const {
    std::vector<Entry> entries;
    for (const Row& r : rows_) {
      if (!k) {
        entries.push_back({Be(r.recno), r.recno});
      } else if (*k == RecordTable::kIdKey) {
        entries.push_back({EncLong(r.id), r.recno});
      } else if (*k == RecordTable::kGrpKey) {
        entries.push_back({EncLong(r.grp) + Be(r.recno), r.recno});
      } else if (r.name != std::string(10, ' ')) {  // OPT: blanks left out
        entries.push_back({r.name, r.recno});
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return x.key < y.key; });
    return entries;
  }

  const Row& RowOf(uint32_t recno) const {
    for (const Row& r : rows_) {
      if (r.recno == recno) return r;
    }
    ADD_FAILURE() << "no row " << recno;
    return rows_.front();
  }

  // Fills the table with rows of distinct ids (some negative), repeated
  // groups and names, some blank.
  void Fill() {
    const int32_t ids[] = {40, -5, 17, 3, 99, -80, 25, 8, 61, 0, 12, 33};
    const int32_t grps[] = {2, 1, 3, 2, 1, 2, 3, 2, 1, 3, 2, 2};
    const char* names[] = {"kiwi", "", "apple", "fig",  "",    "plum",
                           "date", "", "Zebra", "lime", "nut", "Acorn"};
    for (size_t i = 0; i < std::size(ids); ++i) {
      const uint32_t recno = AddRow(*a_, ids[i], names[i], grps[i],
                                    "note " + std::to_string(ids[i]));
      rows_.push_back({recno, ids[i], Padded(names[i]), grps[i]});
    }
  }

  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  PtfEngine other_engine_;
  std::unique_ptr<RecordTable> a_;
  std::vector<Row> rows_;
};

// --- Position modes against a model ----------------------------------------

// What a SET or RESET leaves for the model: the list walked, where the
// first NEXT and the first PREVIOUS land (-1: nothing), and whether the
// walk goes on in record order once the first row is found (SET(file,
// key)).
struct Start {
  std::vector<uint32_t> list;
  int first_next = -1;
  int first_previous = -1;
  bool then_record_order = false;
};

class WalkModel {
 public:
  WalkModel(Start start, std::vector<uint32_t> record_order)
      : start_(std::move(start)), record_order_(std::move(record_order)) {}

  // Returns the record number a NEXT (forward) or PREVIOUS reads, or 0 for
  // 33; with `move_only` (SKIP) the same without a result.
  uint32_t Step(bool forward) {
    const std::vector<uint32_t>& list = started_ ? list_ : start_.list;
    int next;
    if (!started_) {
      next = forward ? start_.first_next : start_.first_previous;
      if (next < 0) return 0;
    } else {
      next = pos_ + (forward ? 1 : -1);
      if (next < 0 || next >= static_cast<int>(list.size())) return 0;
    }
    const uint32_t recno = list[next];
    if (!started_) {
      started_ = true;
      list_ = start_.list;
      if (start_.then_record_order) {
        list_ = record_order_;
        next = static_cast<int>(std::find(list_.begin(), list_.end(), recno) -
                                list_.begin());
      }
    }
    pos_ = next;
    return recno;
  }

  bool AtEnd(bool forward) const {
    if (!started_) {
      return (forward ? start_.first_next : start_.first_previous) < 0;
    }
    const int next = pos_ + (forward ? 1 : -1);
    return next < 0 || next >= static_cast<int>(list_.size());
  }

 private:
  Start start_;
  std::vector<uint32_t> record_order_;
  std::vector<uint32_t> list_;
  bool started_ = false;
  int pos_ = 0;
};

TEST_F(RecordOpsTest, PositionModesWalkedAgainstAModel) {
  Fill();
  PtfTable& t = a_->table();
  const std::vector<uint32_t> by_record = [&] {
    std::vector<uint32_t> v;
    for (const Row& r : rows_) v.push_back(r.recno);
    std::sort(v.begin(), v.end());
    return v;
  }();
  const uint32_t last_recno = by_record.back();

  // Index of the first entry whose key is greater (or, with `or_equal`,
  // not less) than `probe`, and of the last one less (not greater).
  auto first_from = [](const std::vector<Entry>& e, const std::string& probe,
                       bool or_equal) {
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i].key > probe || (or_equal && e[i].key == probe)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  auto last_to = [](const std::vector<Entry>& e, const std::string& probe,
                    bool or_equal) {
    for (int i = static_cast<int>(e.size()) - 1; i >= 0; --i) {
      if (e[i].key < probe || (or_equal && e[i].key == probe)) return i;
    }
    return -1;
  };
  auto index_of = [](const std::vector<Entry>& e, uint32_t recno) {
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i].recno == recno) return static_cast<int>(i);
    }
    return -1;
  };
  auto list_of = [](const std::vector<Entry>& e) {
    std::vector<uint32_t> v;
    for (const Entry& x : e) v.push_back(x.recno);
    return v;
  };
  const std::vector<Entry> rec = Order(std::nullopt);
  const std::vector<Entry> ids = Order(RecordTable::kIdKey);
  const std::vector<Entry> grps = Order(RecordTable::kGrpKey);
  const std::vector<Entry> names = Order(RecordTable::kNameKey);
  ASSERT_LT(names.size(), rows_.size());  // OPT leaves the blank names out

  struct Case {
    std::string what;
    std::function<void()> set;  // the SET or RESET, buffer prepared
    Start start;
  };
  std::vector<Case> cases;
  auto file_pointer = [&](uint32_t p) {
    Start s{list_of(rec)};
    const int exact = index_of(rec, p);
    s.first_next = exact >= 0 ? exact : first_from(rec, Be(p), false);
    s.first_previous = exact >= 0 ? exact : last_to(rec, Be(p), false);
    if (s.first_next < 0) s.first_next = static_cast<int>(rec.size()) - 1;
    if (s.first_previous < 0) {
      s.first_previous = static_cast<int>(rec.size()) - 1;
    }
    return s;
  };
  cases.push_back({"SET(file)",
                   [&] { SetFile(t); },
                   {list_of(rec), 0, static_cast<int>(rec.size()) - 1}});
  for (uint32_t p : {rows_[4].recno, rows_[4].recno + 1000, 1u}) {
    cases.push_back({"SET(file, " + std::to_string(p) + ")",
                     [&, p] { SetFilePointer(t, static_cast<int32_t>(p)); },
                     file_pointer(p)});
  }
  cases.push_back({"SET(file, 0)",
                   [&] { SetFilePointer(t, 0); },
                   {list_of(rec), 0, static_cast<int>(rec.size()) - 1}});
  cases.push_back(
      {"RESET(file)",
       [&] {
         const std::string pos = Be(rows_[7].recno);
         ResetFile(
             t, std::span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(pos.data()), pos.size()));
       },
       file_pointer(rows_[7].recno)});
  for (size_t k :
       {RecordTable::kIdKey, RecordTable::kGrpKey, RecordTable::kNameKey}) {
    const std::vector<Entry>& e = k == RecordTable::kIdKey    ? ids
                                  : k == RecordTable::kGrpKey ? grps
                                                              : names;
    cases.push_back(
        {"SET(key " + std::to_string(k) + ")",
         [&, k] { SetKey(t, a_->key(k)); },
         {list_of(e), e.empty() ? -1 : 0, static_cast<int>(e.size()) - 1}});
    // SET(key, pointer): the row's entry either way; an unknown pointer
    // starts from the key's last entry.
    const uint32_t p = rows_[2].recno;
    const int at = index_of(e, p);
    cases.push_back(
        {"SET(key " + std::to_string(k) + ", pointer)",
         [&, k, p] { SetKeyPointer(t, a_->key(k), static_cast<int32_t>(p)); },
         {list_of(e), at, at}});
    const int end = static_cast<int>(e.size()) - 1;
    cases.push_back({"SET(key " + std::to_string(k) + ", unknown pointer)",
                     [&, k] { SetKeyPointer(t, a_->key(k), 7777777); },
                     {list_of(e), end, end}});
  }
  // SET(key, key): values present and absent.
  struct ValueCase {
    int32_t id;
    std::string name;
    int32_t grp;
  };
  for (const ValueCase& v : {ValueCase{17, "fig", 2}, ValueCase{18, "g", 4},
                             ValueCase{-100, "", 0}, ValueCase{99, "zz", 3}}) {
    const std::string tag = std::to_string(v.id);
    cases.push_back({"SET(ID, key " + tag + ")",
                     [&, v] {
                       a_->Set(v.id, v.name, v.grp);
                       SetKeyKey(t, a_->key(RecordTable::kIdKey));
                     },
                     {list_of(ids), first_from(ids, EncLong(v.id), true),
                      last_to(ids, EncLong(v.id), true)}});
    cases.push_back(
        {"SET(GRP, key " + tag + ")",
         [&, v] {
           a_->Set(v.id, v.name, v.grp);
           SetKeyKey(t, a_->key(RecordTable::kGrpKey));
         },
         {list_of(grps), first_from(grps, EncLong(v.grp) + Be(0), false),
          last_to(grps, EncLong(v.grp) + Be(0xFFFFFFFF), false)}});
    cases.push_back({"SET(NAME, key " + tag + ")",
                     [&, v] {
                       a_->Set(v.id, v.name, v.grp);
                       SetKeyKey(t, a_->key(RecordTable::kNameKey));
                     },
                     {list_of(names), first_from(names, Padded(v.name), true),
                      last_to(names, Padded(v.name), true)}});
    // SET(file, key): the first row as SET(key, key), then record order.
    Start file_key{list_of(ids), first_from(ids, EncLong(v.id), true),
                   last_to(ids, EncLong(v.id), true), true};
    cases.push_back({"SET(file, ID key " + tag + ")",
                     [&, v] {
                       a_->Set(v.id, v.name, v.grp);
                       SetFileKey(t, a_->key(RecordTable::kIdKey));
                     },
                     file_key});
  }
  // SET(key, key, pointer) and RESET(key): entry equal in value and record
  // number, else after (before) it.
  for (const Row* r : {&rows_[3], &rows_[8]}) {
    for (uint32_t p : {r->recno, r->recno + 1, 0u}) {
      const std::string probe = EncLong(r->grp) + Be(p);
      const int exact =
          index_of(grps, p) >= 0 && grps[index_of(grps, p)].key == probe
              ? index_of(grps, p)
              : -1;
      cases.push_back(
          {"SET(GRP, key, " + std::to_string(p) + ")",
           [&, r, p] {
             a_->Set(r->id, r->name, r->grp);
             SetKeyKeyPointer(t, a_->key(RecordTable::kGrpKey),
                              static_cast<int32_t>(p));
           },
           {list_of(grps), exact >= 0 ? exact : first_from(grps, probe, false),
            exact >= 0 ? exact : last_to(grps, probe, false)}});
      // A key without DUP: the value's entry only with that record number.
      const std::string id_probe = EncLong(r->id);
      const bool id_exact = p == r->recno;
      cases.push_back({"SET(ID, key, " + std::to_string(p) + ")",
                       [&, r, p] {
                         a_->Set(r->id, r->name, r->grp);
                         SetKeyKeyPointer(t, a_->key(RecordTable::kIdKey),
                                          static_cast<int32_t>(p));
                       },
                       {list_of(ids),
                        id_exact ? index_of(ids, r->recno)
                                 : first_from(ids, id_probe, false),
                        id_exact ? index_of(ids, r->recno)
                                 : last_to(ids, id_probe, false)}});
    }
  }

  std::mt19937 random(20240607);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 3; ++round) {
      c.set();
      WalkModel model(c.start, by_record);
      for (int op = 0; op < 40; ++op) {
        const int pick = static_cast<int>(random() % 10);
        if (pick < 5 || pick == 5) {  // NEXT or PREVIOUS
          const bool forward = round == 0   ? true
                               : round == 1 ? false
                                            : pick < 4;
          const uint32_t want = model.Step(forward);
          const int rc = forward ? a_->Next() : a_->Previous();
          if (want == 0) {
            ASSERT_EQ(rc, 33) << "op " << op;
          } else {
            ASSERT_EQ(rc, 0) << "op " << op;
            ASSERT_EQ(a_->Current(), want) << "op " << op;
            const Row& r = RowOf(want);
            EXPECT_EQ(a_->id(), r.id);
            EXPECT_EQ(a_->Note(), "note " + std::to_string(r.id));
          }
        } else if (pick < 8) {  // BOF or EOF
          const bool forward = pick == 6;
          bool flag = false;
          ASSERT_EQ(forward ? Eof(t, &flag) : Bof(t, &flag), 0);
          EXPECT_EQ(flag, model.AtEnd(forward)) << "op " << op;
        } else {  // SKIP 2 either way
          const bool forward = pick == 8;
          for (int s = 0; s < 2; ++s) model.Step(forward);
          ASSERT_EQ(Skip(t, forward ? 2 : -2), 0);
        }
      }
    }
  }
  EXPECT_GT(last_recno, 0u);
}

TEST_F(RecordOpsTest, NextPastTheEndKeepsThePosition) {
  Fill();
  PtfTable& t = a_->table();
  SetKey(t, a_->key(RecordTable::kIdKey));
  const std::vector<Entry> ids = Order(RecordTable::kIdKey);
  for (const Entry& e : ids) {
    ASSERT_EQ(a_->Next(), 0);
    EXPECT_EQ(a_->Current(), e.recno);
  }
  EXPECT_EQ(a_->Next(), 33);
  EXPECT_EQ(a_->Next(), 33);
  ASSERT_EQ(a_->Previous(), 0);
  EXPECT_EQ(a_->Current(), ids[ids.size() - 2].recno);
}

TEST_F(RecordOpsTest, NothingToStepBeforeASetAndNothingOnAClosedTable) {
  Fill();
  ASSERT_EQ(a_->Close(), 0);
  RecordTable fresh(&engine_, Name());
  ASSERT_EQ(fresh.Open(), 0);
  EXPECT_EQ(fresh.Next(), 33);
  EXPECT_EQ(fresh.Previous(), 33);
  ASSERT_EQ(fresh.Close(), 0);
  // A closed table: 37 from everything that needs its file.
  PtfTable& closed = fresh.table();
  bool flag = false;
  uint32_t n = 7;
  EXPECT_EQ(Next(closed), 37);
  EXPECT_EQ(Skip(closed, 3), 37);
  EXPECT_EQ(Eof(closed, &flag), 37);
  EXPECT_TRUE(flag);
  EXPECT_EQ(GetFilePointer(closed, 2), 37);
  EXPECT_EQ(RecordsFile(closed, &n), 37);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Add(closed), 37);
  EXPECT_EQ(Put(closed), 37);
  EXPECT_EQ(Delete(closed), 37);
  EXPECT_EQ(Empty(closed), 37);
  EXPECT_EQ(Lock(closed), 37);
  EXPECT_EQ(Flush(closed), 0);
  EXPECT_EQ(AfterOperation(closed, DriverOp::kNEXT, false), 0);
  EXPECT_EQ(SetFile(closed), 0);
}

TEST_F(RecordOpsTest, GetByKeyPointerAndPosition) {
  Fill();
  PtfTable& t = a_->table();
  // A DUP key gives the lowest record number of the value.
  a_->Set(0, "", 3);
  ASSERT_EQ(a_->Get(RecordTable::kGrpKey), 0);
  uint32_t lowest = UINT32_MAX;
  for (const Row& r : rows_) {
    if (r.grp == 3) lowest = std::min(lowest, r.recno);
  }
  EXPECT_EQ(a_->Current(), lowest);
  a_->Set(0, "", 7);
  EXPECT_EQ(a_->Get(RecordTable::kGrpKey), 35);
  a_->Set(-80, "", 0);
  ASSERT_EQ(a_->Get(RecordTable::kIdKey), 0);
  EXPECT_EQ(a_->name(), Padded("plum"));
  a_->Set(0, "", 0);  // a blank OPT value has no entry
  EXPECT_EQ(a_->Get(RecordTable::kNameKey), 35);
  EXPECT_EQ(a_->GetPointer(rows_[5].recno), 0);
  EXPECT_EQ(a_->id(), -80);
  EXPECT_EQ(a_->GetPointer(rows_.back().recno + 1), 35);
  EXPECT_EQ(a_->Current(), 0u);

  // POSITION(key) holds the row as read, not the buffer.
  ASSERT_EQ(a_->GetPointer(rows_[2].recno), 0);
  a_->Set(1234, "changed", 9);
  std::string pos;
  ASSERT_EQ(PositionKey(t, a_->key(RecordTable::kIdKey), &pos), 0);
  EXPECT_EQ(pos, Be(rows_[2].recno) + EncLong(17));
  std::string file_pos;
  ASSERT_EQ(PositionFile(t, &file_pos), 0);
  EXPECT_EQ(file_pos, Be(rows_[2].recno));
  auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()),
                                    s.size());
  };
  ASSERT_EQ(ResetKey(t, a_->key(RecordTable::kIdKey), bytes(pos)), 0);
  ASSERT_EQ(a_->Next(), 0);
  EXPECT_EQ(a_->Current(), rows_[2].recno);
  ASSERT_EQ(a_->Next(), 0);
  EXPECT_EQ(a_->id(), 25);  // the next id after 17

  // REGET by file and by key position; a key position whose entry changed
  // no longer finds the row.
  EXPECT_EQ(a_->Run(DriverOp::kREGETfile,
                    [&] { return RegetFile(t, bytes(file_pos)); }),
            0);
  EXPECT_EQ(a_->id(), 17);
  EXPECT_EQ(a_->Run(DriverOp::kREGETkey,
                    [&] {
                      return RegetKey(t, a_->key(RecordTable::kIdKey),
                                      bytes(pos));
                    }),
            0);
  EXPECT_EQ(a_->Current(), rows_[2].recno);
  a_->Set(18, "apple", 3);
  ASSERT_EQ(a_->Put(), 0);
  EXPECT_EQ(a_->Run(DriverOp::kREGETkey,
                    [&] {
                      return RegetKey(t, a_->key(RecordTable::kIdKey),
                                      bytes(pos));
                    }),
            35);
  EXPECT_EQ(a_->Run(DriverOp::kREGETfile,
                    [&] { return RegetFile(t, bytes(Be(12345))); }),
            35);

  uint32_t n = 0;
  ASSERT_EQ(Pointer(t, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(a_->Records(), rows_.size());
  EXPECT_EQ(a_->KeyRecords(RecordTable::kIdKey), rows_.size());
  EXPECT_EQ(a_->KeyRecords(RecordTable::kNameKey),
            Order(RecordTable::kNameKey).size());
  int64_t size = 0;
  ASSERT_EQ(Bytes(t, &size), 0);
  EXPECT_GT(size, 512);
}

TEST_F(RecordOpsTest, AddRefusedWithDuplicateChangesNothing) {
  Fill();
  PtfTable& t = a_->table();
  const uint32_t last = rows_.back().recno;
  const uint32_t grp_entries = a_->KeyRecords(RecordTable::kGrpKey);
  a_->Set(17, "new", 5);  // id 17 exists
  a_->SetNote("a note that must not be stored");
  ASSERT_EQ(a_->Add(), 40);
  EXPECT_EQ(a_->Records(), rows_.size());
  EXPECT_EQ(a_->KeyRecords(RecordTable::kIdKey), rows_.size());
  EXPECT_EQ(a_->KeyRecords(RecordTable::kGrpKey), grp_entries);
  a_->Set(0, "", 5);
  EXPECT_EQ(a_->Get(RecordTable::kGrpKey), 35);  // no entry of group 5
  // No row and no memo chunk under the number used up.
  const RecordPtr probe =
      MakeMemoChunkProbe(t.table_number, StoredNumberOf(last + 1), 0, 0);
  EXPECT_EQ(FindExact(*t.file, *probe), nullptr);
  EXPECT_EQ(a_->GetPointer(last + 1), 35);
  // The next ADD gets a number two higher than the last stored one.
  EXPECT_EQ(AddRow(*a_, 1000, "new", 5), last + 2);
  EXPECT_EQ(a_->Records(), rows_.size() + 1);
}

TEST_F(RecordOpsTest, PutAndDelete) {
  Fill();
  PtfTable& t = a_->table();
  // PUT of an unchanged row writes nothing at all.
  ASSERT_EQ(a_->GetPointer(rows_[0].recno), 0);
  const int64_t size_before = t.file->os_file.Size();
  const uint32_t changes = t.file->header.change_count;
  ASSERT_EQ(a_->Put(), 0);
  EXPECT_EQ(t.file->header.change_count, changes);
  EXPECT_EQ(t.file->os_file.Size(), size_before);

  // A key value into an existing one: 40, row and keys unchanged.
  a_->Set(17, "kiwi", 2);
  a_->SetNote("changed note");
  ASSERT_EQ(a_->Put(), 40);
  a_->Set(40, "", 0);
  ASSERT_EQ(a_->Get(RecordTable::kIdKey), 0);
  EXPECT_EQ(a_->Note(), "note 40");
  EXPECT_EQ(a_->Current(), rows_[0].recno);

  // A real change moves the row in its keys.
  a_->Set(41, "kiwis", 1);
  a_->SetNote("changed note");
  ASSERT_EQ(a_->Put(), 0);
  a_->Set(40, "", 0);
  EXPECT_EQ(a_->Get(RecordTable::kIdKey), 35);
  a_->Set(0, "kiwis", 0);
  ASSERT_EQ(a_->Get(RecordTable::kNameKey), 0);
  EXPECT_EQ(a_->id(), 41);
  EXPECT_EQ(a_->Note(), "changed note");
  EXPECT_EQ(a_->KeyRecords(RecordTable::kIdKey), rows_.size());

  // DELETE takes the row, its entries and its memo chunks.
  ASSERT_EQ(a_->Delete(), 0);
  EXPECT_EQ(a_->Current(), 0u);
  EXPECT_EQ(a_->Records(), rows_.size() - 1);
  EXPECT_EQ(a_->KeyRecords(RecordTable::kIdKey), rows_.size() - 1);
  EXPECT_EQ(a_->KeyRecords(RecordTable::kNameKey),
            Order(RecordTable::kNameKey).size() - 1);
  const RecordPtr probe =
      MakeMemoChunkProbe(t.table_number, StoredNumberOf(rows_[0].recno), 0, 0);
  EXPECT_EQ(FindExact(*t.file, *probe), nullptr);
  // No current row now.
  EXPECT_EQ(a_->Delete(), 33);
  EXPECT_EQ(a_->Put(), 33);

  // PUT(file, pointer) of another row; of a missing row, 33.
  a_->Set(3, "figs", 2);
  ASSERT_EQ(a_->Run(DriverOp::kPUTfileptr,
                    [&] {
                      return PutFilePointer(
                          t, static_cast<int32_t>(rows_[3].recno));
                    }),
            0);
  a_->Set(0, "figs", 0);
  ASSERT_EQ(a_->Get(RecordTable::kNameKey), 0);
  EXPECT_EQ(a_->Current(), rows_[3].recno);
  EXPECT_EQ(a_->Run(DriverOp::kPUTfileptr,
                    [&] {
                      return PutFilePointer(
                          t, static_cast<int32_t>(rows_[0].recno));
                    }),
            33);
}

TEST_F(RecordOpsTest, PutDuringAWalkKeepsThePositionAndWritesOnlyMemos) {
  Fill();
  PtfTable& t = a_->table();
  SetKeyKey(t, a_->key(RecordTable::kIdKey));  // buffer: id of the last Add
  a_->Set(-1000, "", 0);
  SetKeyKey(t, a_->key(RecordTable::kIdKey));
  const std::vector<Entry> ids = Order(RecordTable::kIdKey);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(a_->Next(), 0);
    ASSERT_EQ(a_->Current(), ids[i].recno);
    const uint32_t changes = t.file->header.change_count;
    a_->SetNote("walked " + std::to_string(i));
    ASSERT_EQ(a_->Put(), 0);
    EXPECT_GT(t.file->header.change_count, changes);
  }
  EXPECT_EQ(a_->Next(), 33);
  SetFile(t);
  while (a_->Next() == 0) {
    const size_t i = static_cast<size_t>(
        std::find_if(ids.begin(), ids.end(),
                     [&](const Entry& e) { return e.recno == a_->Current(); }) -
        ids.begin());
    EXPECT_EQ(a_->Note(), "walked " + std::to_string(i));
  }
}

// The repair run's walk: the new table in stream mode in key order, each
// row's memos fetched by key from the old table of another file and put
// back, long enough for the stream to write back in the middle of the walk.
TEST_F(RecordOpsTest, RepairWalkInStreamMode) {
  constexpr int kRows = 300;
  constexpr uint32_t kBlob = RecordTable::kData + 1;
  RecordTable old_table(&engine_, dir_.Name("old.ptf") + "\\!T");
  ASSERT_EQ(old_table.Create(), 0);
  old_table.streaming = true;
  a_->streaming = true;
  std::mt19937 random(5);
  std::vector<int32_t> ids(kRows);
  for (int i = 0; i < kRows; ++i) ids[i] = i * 3 + 1;  // RECNO-like
  std::shuffle(ids.begin(), ids.end(), random);
  for (const int32_t id : ids) {
    AddRow(*a_, id, "", id % 5, "");  // the new table: memos lost
    AddRow(old_table, id, "", id % 5, "old note " + std::to_string(id));
    const std::vector<uint8_t> blob(5000 + id % 7, static_cast<uint8_t>(id));
    ASSERT_EQ(SetBlobContents(old_table.table(), kBlob, blob), 0);
    ASSERT_EQ(old_table.Put(), 0);
  }
  ASSERT_EQ(Flush(a_->table()), 0);
  ASSERT_EQ(Flush(old_table.table()), 0);
  old_table.streaming = false;

  PtfTable& t = a_->table();
  uint32_t count = 0;
  ASSERT_EQ(RecordsFile(t, &count), 0);
  ASSERT_EQ(count, static_cast<uint32_t>(kRows));
  a_->Set(0, "", 0);
  SetKeyKey(t, a_->key(RecordTable::kIdKey));
  std::vector<int32_t> seen;
  int writes_in_walk = 0;
  while (a_->Next() == 0) {
    seen.push_back(a_->id());
    old_table.Set(a_->id(), "", 0);
    ASSERT_EQ(old_table.Get(RecordTable::kIdKey), 0);
    a_->SetNote(old_table.Note());
    const std::vector<uint8_t> blob = old_table.memo(RecordTable::kData).blob;
    ASSERT_EQ(SetBlobContents(t, kBlob, blob), 0);
    const int32_t changes = t.file->header.change_count;
    ASSERT_EQ(a_->Put(), 0);
    if (t.file->header.change_count != changes) ++writes_in_walk;
  }
  ASSERT_EQ(a_->Run(DriverOp::kFLUSH, [&] { return Flush(t); }), 0);
  std::vector<int32_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);  // every row once, in key order
  EXPECT_GT(writes_in_walk, 0);

  // Another station sees every memo copied.
  auto other = OpenOther();
  SetFile(other->table());
  int rows = 0;
  while (other->Next() == 0) {
    ++rows;
    EXPECT_EQ(other->Note(), "old note " + std::to_string(other->id()));
    EXPECT_EQ(other->memo(RecordTable::kData).blob.size(),
              static_cast<size_t>(5000 + other->id() % 7));
  }
  EXPECT_EQ(rows, kRows);
}

TEST_F(RecordOpsTest, EmptyRemovesEverythingAndKeepsTheTableUsable) {
  Fill();
  PtfTable& t = a_->table();
  ASSERT_EQ(a_->Run(DriverOp::kEMPTY, [&] { return Empty(t); }), 0);
  EXPECT_EQ(a_->Records(), 0u);
  EXPECT_EQ(a_->KeyRecords(RecordTable::kGrpKey), 0u);
  SetFile(t);
  EXPECT_EQ(a_->Next(), 33);
  const RecordPtr probe = MakeKindProbe(t.table_number, RecordKind::kMemoChunk);
  RecordNode* after = FindNext(*t.file, *probe);
  EXPECT_FALSE(IsTableRecord(after, t.table_number, RecordKind::kMemoChunk));
  AddRow(*a_, 17, "again", 1, "note");
  EXPECT_EQ(a_->Records(), 1u);
  ASSERT_EQ(a_->Close(), 0);
  // The definition was written again: the table opens and reads.
  RecordTable reopened(&engine_, Name());
  ASSERT_EQ(reopened.Open(), 0);
  SetFile(reopened.table());
  ASSERT_EQ(reopened.Next(), 0);
  EXPECT_EQ(reopened.id(), 17);
  EXPECT_EQ(reopened.Note(), "note");
}

// --- Write-back -------------------------------------------------------------

TEST_F(RecordOpsTest, StreamModeDefersUntilFortyPagesOrFiveThousandOps) {
  a_->streaming = true;
  auto other = OpenOther();
  // Small rows: 39 ADDs stay far below 40 changed pages and write nothing.
  for (int i = 0; i < 39; ++i) AddRow(*a_, i, "", 1);
  EXPECT_LT(a_->table().file->cache().dirty_count(), kStreamMaxChangedPages);
  EXPECT_EQ(a_->table().deferred_writes, 39u);
  EXPECT_EQ(other->Records(), 0u);
  // FLUSH ends the stream (the frame's part), then the stream goes on.
  a_->streaming = false;
  ASSERT_EQ(a_->Run(DriverOp::kFLUSH, [&] { return Flush(a_->table()); }), 0);
  a_->streaming = true;
  EXPECT_EQ(other->Records(), 39u);
  EXPECT_EQ(a_->table().deferred_writes, 0u);

  // 5000 deferred operations: the next one writes.
  AddRow(*a_, 1000, "", 1);
  for (uint32_t i = 1; i < kStreamMaxDeferred; ++i) a_->Records();
  EXPECT_EQ(a_->table().deferred_writes, kStreamMaxDeferred);
  EXPECT_EQ(other->Records(), 39u);
  a_->Records();
  EXPECT_EQ(a_->table().deferred_writes, 0u);
  EXPECT_EQ(other->Records(), 40u);

  // Large BLOBs fill pages: the operation that leaves 40 or more changed
  // pages writes them, and no other.
  PtfTable& t = a_->table();
  int commits = 0;
  for (int i = 0; i < 100 && commits < 2; ++i) {
    const std::vector<uint8_t> blob(50000, static_cast<uint8_t>(i));
    ASSERT_EQ(SetBlobContents(t, RecordTable::kData + 1, blob), 0);
    a_->Set(2000 + i, "", 1);
    uint32_t dirty = 0;
    ASSERT_EQ(a_->Run(DriverOp::kADD,
                      [&] {
                        const int r = Add(t);
                        dirty = t.file->cache().dirty_count();
                        return r;
                      }),
              0);
    const bool wrote = t.deferred_writes == 0;
    EXPECT_EQ(wrote, dirty >= kStreamMaxChangedPages) << i;
    if (wrote) {
      ++commits;
      EXPECT_EQ(t.file->cache().dirty_count(), 0u);
      EXPECT_EQ(other->Records(), a_->Records());
    }
  }
  EXPECT_EQ(commits, 2);
}

// --- Holds, WATCH and locks between two engines ----------------------------

TEST_F(RecordOpsTest, HoldAgainstAnotherStation) {
  Fill();
  platform::StepClock clock;
  a_->table().engine->set_clock(&clock);
  auto other = OpenOther();
  other->table().engine->set_clock(&clock);
  PtfTable& t = a_->table();
  Hold(t, -1);
  ASSERT_EQ(a_->GetPointer(rows_[1].recno), 0);
  EXPECT_NE(t.state_flags & EngineFlag::kRowLocked, 0);

  // The other station reads freely, but cannot change the row.
  ASSERT_EQ(other->GetPointer(rows_[1].recno), 0);
  other->Set(-5, "changed", 1);
  EXPECT_EQ(other->Put(), 5);
  EXPECT_EQ(other->Delete(), 33);
  // HOLD with a 2-second limit: 43 once 200 hundredths have passed.
  Hold(other->table(), 2);
  const int64_t start = clock.now;
  EXPECT_EQ(other->GetPointer(rows_[1].recno), 43);
  EXPECT_GT(clock.now - start, 200);
  EXPECT_LE(clock.now - start, 202);
  EXPECT_EQ(other->table().state_flags & EngineFlag::kHoldRequested, 0);
  // NEXT with a hold on a row held elsewhere keeps its position.
  SetFilePointer(other->table(), static_cast<int32_t>(rows_[1].recno));
  Hold(other->table(), 1);
  EXPECT_EQ(other->Next(), 43);
  // Other rows are free.
  Hold(other->table(), 1);
  ASSERT_EQ(other->GetPointer(rows_[2].recno), 0);
  ASSERT_EQ(other->Run(DriverOp::kRELEASE,
                       [&] { return ReleaseRow(other->table()); }),
            0);

  // Once released, the other station changes the row.
  ASSERT_EQ(a_->Run(DriverOp::kRELEASE, [&] { return ReleaseRow(t); }), 0);
  ASSERT_EQ(other->GetPointer(rows_[1].recno), 0);
  other->Set(-5, "changed", 1);
  EXPECT_EQ(other->Put(), 0);
  ASSERT_EQ(a_->GetPointer(rows_[1].recno), 0);
  EXPECT_EQ(a_->name(), Padded("changed"));

  // A PUT gives the HOLD's lock back.
  Hold(t, -1);
  ASSERT_EQ(a_->GetPointer(rows_[1].recno), 0);
  a_->SetNote("held and put");
  ASSERT_EQ(a_->Put(), 0);
  EXPECT_EQ(t.state_flags & EngineFlag::kRowLocked, 0);
  ASSERT_EQ(other->GetPointer(rows_[1].recno), 0);
  EXPECT_EQ(other->Note(), "held and put");
  EXPECT_EQ(other->Delete(), 0);
  a_->table().engine->set_clock(platform::SystemClock());
  other->table().engine->set_clock(platform::SystemClock());
}

TEST_F(RecordOpsTest, WatchNoticesAnotherStationsChange) {
  Fill();
  auto other = OpenOther();
  PtfTable& t = a_->table();
  struct Change {
    std::string what;
    std::function<void(RecordTable&)> change;
    bool noticed;
  };
  const Change changes[] = {
      {"row", [](RecordTable& o) { o.Set(3, "other", 2); }, true},
      {"note", [](RecordTable& o) { o.SetNote("other note"); }, true},
      {"nothing", [](RecordTable&) {}, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Watch(t);
    ASSERT_EQ(a_->GetPointer(rows_[3].recno), 0);
    ASSERT_EQ(other->GetPointer(rows_[3].recno), 0);
    c.change(*other);
    ASSERT_EQ(other->Put(), 0);
    const std::string their_name = other->name();
    const std::string their_note = other->Note();
    a_->SetNote("mine");
    EXPECT_EQ(a_->Put(), c.noticed ? 89 : 0);
    EXPECT_EQ(t.state_flags & EngineFlag::kWatchActive, 0);
    ASSERT_EQ(other->GetPointer(rows_[3].recno), 0);
    EXPECT_EQ(other->name(), their_name);
    EXPECT_EQ(other->Note(), c.noticed ? their_note : "mine");
  }
  // NOMEMO: the memos are neither read nor compared nor written.
  Watch(t);
  Nomemo(t);
  a_->SetNote("untouched buffer");
  ASSERT_EQ(a_->GetPointer(rows_[3].recno), 0);
  EXPECT_EQ(a_->Note(), "untouched buffer");
  other->SetNote("theirs");
  ASSERT_EQ(other->Put(), 0);
  EXPECT_EQ(a_->Put(), 0);
  ASSERT_EQ(other->GetPointer(rows_[3].recno), 0);
  EXPECT_EQ(other->Note(), "theirs");
}

TEST_F(RecordOpsTest, TableLocks) {
  auto other = OpenOther();
  PtfTable& t = a_->table();
  ASSERT_EQ(a_->Run(DriverOp::kLOCKfile, [&] { return Lock(t); }), 0);
  EXPECT_EQ(
      other->Run(DriverOp::kLOCKfile, [&] { return Lock(other->table()); }),
      32);
  // A row hold of this station nests in its table lock and leaves it.
  Fill();
  Hold(t, -1);
  ASSERT_EQ(a_->GetPointer(rows_[0].recno), 0);
  ASSERT_EQ(a_->Run(DriverOp::kRELEASE, [&] { return ReleaseRow(t); }), 0);
  EXPECT_EQ(
      other->Run(DriverOp::kLOCKfile, [&] { return Lock(other->table()); }),
      32);
  ASSERT_EQ(a_->Run(DriverOp::kUNLOCK, [&] { return Unlock(t); }), 0);
  EXPECT_EQ(
      other->Run(DriverOp::kLOCKfile, [&] { return Lock(other->table()); }), 0);
  EXPECT_EQ(
      other->Run(DriverOp::kUNLOCK, [&] { return Unlock(other->table()); }), 0);
}

// --- OEM rows ---------------------------------------------------------------

TEST(RecordOemTest, TextFieldsAreStoredInTheOemCodePage) {
  platform::ScopedTempDir dir;
  PtfEngine engine;
  RecordTable t(&engine, dir.Name("oem.ptf") + "\\!T",
                fileaccess::kTableCreate | fileaccess::kTableOem);
  ASSERT_EQ(t.Create(), 0);
  const std::string ansi = "\xC4pfel";  // Äpfel
  t.Set(1, ansi, 1);
  t.SetNote(ansi);
  ASSERT_EQ(t.Add(), 0);
  const RecordPtr probe =
      MakeDataProbe(t.table().table_number, StoredNumberOf(t.Current()));
  RecordNode* row = FindExact(*t.table().file, *probe);
  ASSERT_NE(row, nullptr);
  std::string oem = Padded(ansi);
  platform::AnsiToOem(&oem);
  EXPECT_EQ(std::string(row->data().begin() + 4, row->data().begin() + 14),
            oem);
  t.Set(0, "", 0);
  t.SetNote("");
  ASSERT_EQ(t.GetPointer(t.Current()), 0);
  EXPECT_EQ(t.name(), Padded(ansi));
  EXPECT_EQ(t.Note(), ansi);
  // The key finds it by its ANSI value.
  t.Set(0, ansi, 0);
  ASSERT_EQ(t.Get(RecordTable::kNameKey), 0);
  EXPECT_EQ(t.id(), 1);
}

// --- BLOB operations --------------------------------------------------------

TEST_F(RecordOpsTest, BlobOperationsAndProperties) {
  PtfTable& t = a_->table();
  constexpr uint32_t kBlob = RecordTable::kData + 1;  // 1-based
  std::vector<uint8_t> hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i)
    hundred[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(SetBlobContents(t, kBlob, hundred), 0);
  uint32_t size = 0;
  ASSERT_EQ(BlobSize(t, kBlob, &size), 0);
  EXPECT_EQ(size, 100u);

  struct Yield {
    int32_t first, last;
    size_t from, to;  // expected bytes from..to-1
  };
  for (const Yield& y :
       {Yield{10, 5, 0, 0}, Yield{10, 1000, 10, 100}, Yield{0, 0, 0, 1},
        Yield{100, 200, 0, 0}, Yield{99, 99, 99, 100}, Yield{-1, 5, 0, 0}}) {
    std::string out = "stale";
    ASSERT_EQ(BlobYield(t, kBlob, y.first, y.last, &out), 0);
    EXPECT_EQ(out,
              std::string(hundred.begin() + y.from, hundred.begin() + y.to))
        << y.first << ".." << y.last;
  }
  // TAKE beyond the end grows the BLOB.
  ASSERT_EQ(BlobTake(t, kBlob, 98, 101, "WXYZ"), 0);
  ASSERT_EQ(BlobSize(t, kBlob, &size), 0);
  EXPECT_EQ(size, 102u);
  std::string tail;
  ASSERT_EQ(BlobYield(t, kBlob, 97, 200, &tail), 0);
  EXPECT_EQ(tail, std::string("\x61WXYZ"));
  EXPECT_EQ(BlobTake(t, kBlob, static_cast<int32_t>(kMaxBlobSize),
                     static_cast<int32_t>(kMaxBlobSize), "x"),
            80);

  std::string value;
  auto prop = [&](uint32_t p) {
    EXPECT_EQ(BlobGetProperty(t, kBlob, p, &value), 0);
    return value;
  };
  EXPECT_EQ(prop(kBlobPropTouched), "1");
  EXPECT_EQ(prop(kBlobPropSize), "102");
  EXPECT_EQ(prop(12345), "0");
  // The handle's block holds the contents; a block taken in by handle
  // becomes the contents.
  const MemoryHandle handle =
      static_cast<MemoryHandle>(std::stoul(prop(kBlobPropHandle)));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(ReadMemoryBlock(handle)->size(), 102u);
  const std::vector<uint8_t> block = {7, 8, 9};
  const MemoryHandle given = AllocateMemoryBlock(block);
  ASSERT_EQ(BlobSetProperty(t, kBlob, kBlobPropHandle,
                            "h" + std::to_string(given) + "!"),
            0);
  EXPECT_EQ(t.memos[RecordTable::kData].blob, block);
  FreeMemoryBlock(given);
  EXPECT_EQ(BlobSetProperty(t, kBlob, kBlobPropHandle, "4000000000"), 80);
  ASSERT_EQ(BlobSetProperty(t, kBlob, kBlobPropSize, "1,000"), 0);
  EXPECT_EQ(prop(kBlobPropSize), "1000");
  EXPECT_EQ(BlobSetProperty(t, kBlob, kBlobPropSize, "671088641"), 80);
  EXPECT_EQ(prop(kBlobPropSize), "1000");
  ASSERT_EQ(BlobSetProperty(t, kBlob, 999, "5"), 0);
  EXPECT_EQ(prop(kBlobPropSize), "1000");
  ASSERT_EQ(BlobSetProperty(t, kBlob, kBlobPropHandle, "0"), 0);
  EXPECT_EQ(prop(kBlobPropHandle), "0");
  EXPECT_EQ(prop(kBlobPropSize), "0");
  ReleaseBlobHandles(t);
  EXPECT_FALSE(ReadMemoryBlock(handle).has_value());

  // Numbers that name no BLOB.
  EXPECT_EQ(BlobSize(t, 0, &size), 80);
  EXPECT_EQ(BlobSize(t, RecordTable::kNote + 1, &size), 80);
  EXPECT_EQ(BlobSize(t, 3, &size), 80);

  // The touched mark survives a count, not a read; the BLOB is stored and
  // read with its row.
  ASSERT_EQ(SetBlobContents(t, kBlob, hundred), 0);
  a_->Set(1, "", 1);
  ASSERT_EQ(a_->Add(), 0);
  EXPECT_EQ(prop(kBlobPropTouched), "0");
  ASSERT_EQ(SetBlobContents(t, kBlob, {}), 0);
  a_->Records();
  EXPECT_EQ(prop(kBlobPropTouched), "1");
  ASSERT_EQ(a_->GetPointer(a_->Current()), 0);
  EXPECT_EQ(prop(kBlobPropTouched), "0");
  EXPECT_EQ(t.memos[RecordTable::kData].blob, hundred);
}

}  // namespace
}  // namespace ptf
