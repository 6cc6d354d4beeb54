/*
 * Checks one stored file for damage without writing to it, and fills a CheckReport with problems
 * and counts. Checker opens the file read-only and checks the header. It then decides how a
 * pending commit log changes what readers see, building a remap from page homes to log positions,
 * and opens each table through the engine to get its definition. It then walks the record tree
 * from the root: PageReader loads and decodes page images through the remap, and the walk checks
 * levels, key order, size estimates and reachability. Every leaf record goes in key order to
 * RecordCheck, which follows each table's index entries, rows, status, definition, charset and
 * memo records. Problems caps how many findings are listed and counts the rest.
 */
#include "tools/file_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <utility>

#include "fileaccess/error_texts.h"
#include "ptf/commit/commit_log.h"
#include "ptf/commit/transaction_marker.h"
#include "ptf/keys/key_coder.h"
#include "ptf/keys/keys.h"
#include "ptf/records/memos.h"
#include "ptf/store/header.h"
#include "ptf/store/layout.h"
#include "ptf/store/os_file.h"
#include "ptf/store/page_image.h"
#include "ptf/store/page_records.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_definition.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/record_node.h"
#include "ptf/tree/record_tree.h"
#include "tools/stored_table.h"

namespace ptf::tools {
namespace {

// The split rule of the record tree (ptf/tree/record_tree.h): a page is
// split while its estimate is above kMaxPageEstimate, or above
// kSmallPageEstimate with more than kMaxRecordsInLargePage records; no page
// the engine writes breaks it. The key layouts are the table directory's
// (ptf/table/table_directory.h), the chunk capacities the memo layer's.
// Levels above this are damage: a tree of 15-KB pages never gets so high.
constexpr int kMaxLevel = 32;

// Prints v in uppercase hexadecimal with no leading zeros but at least one digit: 0 gives "0x0",
// and 0x1F0 gives "0x1F0".
std::string Hex(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const int d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      s += kDigits[d];
      started = true;
    }
  }
  return s;
}

std::string PageWhere(int32_t page) { return "page " + std::to_string(page); }

// A 32-bit digest of a record's key length and bytes; index entries are
// compared with the entries their rows should have through it.
uint32_t Digest(uint16_t key_length, std::span<const uint8_t> bytes) {
  // Starts from a fixed 64-bit seed, then for each byte xors it in and multiplies by a fixed
  // constant. The two length bytes go first, low byte first, so entries with equal bytes but
  // different key lengths get different inputs.
  uint64_t h = 1469598103934665603ULL;
  const auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ULL;
  };
  mix(static_cast<uint8_t>(key_length));
  mix(static_cast<uint8_t>(key_length >> 8));
  for (uint8_t b : bytes) mix(b);
  // Folds the upper half into the lower half to keep 32 bits. A differing digest proves that two
  // entries differ; an equal digest does not prove that they are equal.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The size class of page `page` when it is the start of a slot of the
// region table, else 0 (never fails, unlike ClassOf).
int SlotClass(const PtfHeader& header, int32_t page) {
  // A negative page lies in no region.
  if (page < 0) return 0;
  for (int k = 1; k <= kMaxSizeClass; ++k) {
    // Class k owns pages [region_start[k], region_end[k]) in slots of k pages, so only every k-th
    // page from the start begins a slot: with start 100 and k = 3, pages 100, 103 and 106 do, and
    // page 101 gives 0.
    if (header.region_start[k] <= page && page < header.region_end[k]) {
      // The first class whose region contains the page decides; a page inside that region but off
      // a slot start returns 0 without trying later classes.
      return (page - header.region_start[k]) % k == 0 ? k : 0;
    }
  }
  return 0;
}

// Collects problems, at most kMaxListedProblems of them.
class Problems {
 public:
  explicit Problems(CheckReport* report) : report_(*report) {}
  void Add(std::string where, std::string text) {
    // Once the list is full, further problems are only counted in problems_not_listed, so a badly
    // damaged file adds at most kMaxListedProblems entries.
    if (report_.problems.size() >= kMaxListedProblems) {
      ++report_.problems_not_listed;
      return;
    }
    report_.problems.push_back({std::move(where), std::move(text)});
  }

 private:
  // Problems writes straight into the report it was given, which must outlive it.
  CheckReport& report_;
};

// Reads the pages of the file as a reader of the engine sees them: a page
// whose home the remap names is read from the commit log.
class PageReader {
 public:
  PageReader(PtfOsFile* os, int64_t file_size, const PtfHeader* header,
             const std::map<int64_t, int64_t>* remap)
      : os_(*os), file_size_(file_size), header_(*header), remap_(*remap) {}

  // Reads page `page` whole and decodes it. On damage returns nothing and
  // says why in `fault`.
  std::optional<DecodedPage> Load(int32_t page, std::string* fault) {
    // The slot class also gives the page's length: k units.
    const int k = SlotClass(header_, page);
    if (k == 0) {
      *fault = "is not the start of a slot of the region table";
      return std::nullopt;
    }
    const int64_t home = PagePosition(page);
    const auto remapped = remap_.find(home);
    // A page that the log replaces is read from its log position, but its image must still name
    // its home position.
    const int64_t position = remapped == remap_.end() ? home : remapped->second;
    const size_t length = static_cast<size_t>(k) * kUnitSize;
    // Tested before reading, so a short file gives a precise fault instead of a failed read.
    if (position + static_cast<int64_t>(length) > file_size_) {
      *fault = "its slot (" + std::to_string(length) + " bytes at " +
               std::to_string(position) + ") runs past the end of the file (" +
               std::to_string(file_size_) + " bytes)";
      return std::nullopt;
    }
    // image_ is reused across loads; each call overwrites the previous page's bytes.
    image_.resize(length);
    if (os_.ReadAt(position, image_.data(), length) != length) {
      *fault = "cannot be read";
      return std::nullopt;
    }
    const std::span<const uint8_t> image(image_);
    // The image stores a 32-bit home position, so home is compared after narrowing.
    if (ImageHomePosition(image) != static_cast<uint32_t>(home)) {
      *fault = "its image names home position " +
               std::to_string(ImageHomePosition(image)) + ", not " +
               std::to_string(home);
      return std::nullopt;
    }
    // The stored size, rounded up to whole units, must fill the slot exactly: with k = 2, an image
    // that rounds up to 1 or 3 units is a fault.
    const int64_t padded = RoundUpToUnit(ImageStoredSize(image));
    if (padded != static_cast<int64_t>(length)) {
      *fault = "its image of " + std::to_string(ImageStoredSize(image)) +
               " bytes does not fill its slot of " + std::to_string(length) +
               " bytes";
      return std::nullopt;
    }
    try {
      DecodedPage decoded = DecodePage(image);
      // The estimate is stored in 16 bits; the page's own records give the
      // full value.
      return decoded;
    } catch (const PtfFail& failure) {
      *fault =
          "cannot be decoded (code " + std::to_string(failure.code()) + ")";
      return std::nullopt;
    }
  }

  // The record with key `key`, found from the root as the engine finds it;
  // nothing when there is none or the path to it is damaged.
  std::optional<PtfRecord> Find(std::span<const uint8_t> key) {
    // Starts from header_'s root, which is the log's header copy when CheckLog applied a committed
    // log.
    int32_t page = header_.root_page;
    // Levels must fall strictly on the way down. Starting above kMaxLevel lets any sound root
    // pass, and a page whose level does not drop ends the search instead of looping.
    int level_above = kMaxLevel + 1;
    std::string fault;
    while (true) {
      const std::shared_ptr<const DecodedPage> decoded = Cached(page);
      if (decoded == nullptr) return std::nullopt;
      if (decoded->level >= level_above) return std::nullopt;
      level_above = decoded->level;
      const auto& records = decoded->records;
      // The last record whose key is not greater than `key`.
      auto it =
          std::upper_bound(records.begin(), records.end(), key,
                           [](std::span<const uint8_t> k, const PtfRecord& r) {
                             return CompareKeys(k, r.view().key()) < 0;
                           });
      // upper_bound found the first record greater than key; when that is the page's first record,
      // no record on this page is at or before key.
      if (it == records.begin()) return std::nullopt;
      --it;
      // On a leaf only an exact key match counts; on an index page the search moves to the child
      // of the last index record not greater than key.
      if (decoded->level == 0) {
        if (CompareKeys(it->view().key(), key) != 0) return std::nullopt;
        return *it;
      }
      page = it->child_page;
    }
  }

 private:
  // A small cache for Find: the upper levels and the leaves just used.
  std::shared_ptr<const DecodedPage> Cached(int32_t page) {
    const auto found = cache_.find(page);
    if (found != cache_.end()) return found->second;
    std::string fault;
    std::optional<DecodedPage> decoded = Load(page, &fault);
    if (!decoded) return nullptr;
    // When the cache is full it is emptied at once instead of dropping one page, so it holds at
    // most kCachedPages decoded pages.
    if (cache_.size() >= kCachedPages) cache_.clear();
    // Shared ownership lets Find keep using a page after a later call to Cached has cleared the
    // map.
    auto shared = std::make_shared<const DecodedPage>(std::move(*decoded));
    cache_.emplace(page, shared);
    return shared;
  }

  static constexpr size_t kCachedPages = 64;

  PtfOsFile& os_;
  const int64_t file_size_;
  const PtfHeader& header_;
  const std::map<int64_t, int64_t>& remap_;
  std::vector<uint8_t> image_;
  std::map<int32_t, std::shared_ptr<const DecodedPage>> cache_;
};

// A table as the engine opened it.
struct OpenedTable {
  std::string name;
  std::unique_ptr<StoredTable> stored;  // open; nothing when it failed
};

// The chunks of one memo of one row, as they go by.
struct ChunkGroup {
  uint32_t record = 0;
  uint8_t memo = 0;
  // The sequence number the next chunk of this memo must have.
  uint16_t next_sequence = 0;
  // The byte count of the previous chunk, including a BLOB's length prefix; every chunk but the
  // last must be full.
  size_t last_size = 0;
  uint64_t content = 0;  // bytes of the value so far
  // The length declared in a BLOB's chunk 0; unset for a MEMO or when chunk 0 was too short to
  // hold it.
  std::optional<uint32_t> blob_length;
};

// The record-level check: takes the records of the leaves in key order.
class RecordCheck {
 public:
  RecordCheck(Problems* problems, PageReader* pages,
              std::map<uint32_t, OpenedTable>* opened)
      : problems_(*problems), pages_(*pages), opened_(*opened) {}

  // Records arrive in key order, so each table's records come grouped: index entries first, then
  // rows, then the other kinds. Passing from one group to the next calls EndEntries or EndRows,
  // and a new table number or a key outside any table calls FinishTable, so each table-level check
  // runs once before the next table starts.
  void Add(const PtfRecord& record) {
    const std::span<const uint8_t> key = record.view().key();
    const std::span<const uint8_t> data = record.view().data();
    if (key.empty()) return;  // the empty-key record; the walk checks it
    // A table-name key holds the name after its kind byte; such a record ends the current table.
    if (key[0] == RecordKind::kTableName) {
      FinishTable();
      NameRecord(key.subspan(1), data);
      return;
    }
    // Only a key equal to kMarkerKey is the transaction marker; any other key that starts with the
    // same byte is reported.
    if (key[0] == kMarkerKey[0]) {
      FinishTable();
      if (key.size() != kMarkerKey.size()) {
        problems_.Add("record " + KeyText(key),
                      "a key beginning with 0xFF that is not the "
                      "transaction marker");
      }
      return;
    }
    if (key.size() <= kKindOffset) {
      FinishTable();
      problems_.Add("record " + KeyText(key),
                    "a key too short for a table record");
      return;
    }
    // The first four key bytes give the table number, big-endian.
    const uint32_t table = LoadBe32(key.data());
    if (!current_ || *current_ != table) {
      FinishTable();
      StartTable(table);
    }
    const uint8_t kind = key[kKindOffset];
    // For an index entry, the kind byte is also the key's index into keys_.
    if (kind <= RecordKind::kLastIndexEntry) {
      Entry(kind, record);
      return;
    }
    // Any later kind ends the entries phase; EndEntries does nothing once a table has left that
    // phase.
    EndEntries();
    if (kind == RecordKind::kData) {
      Row(key, data);
      return;
    }
    // Any kind after the rows ends the rows phase, so the dangling-entry checks run before status,
    // definition, charset and memo records are handled.
    EndRows();
    switch (kind) {
      case RecordKind::kIndexStatus:
        Status(key, data);
        break;
      case RecordKind::kDefinitionChunk:
        DefinitionChunk(key, data);
        break;
      case RecordKind::kCharset:
        Charset(key, data);
        break;
      case RecordKind::kMemoChunk:
        MemoChunk(key, data);
        break;
      default:
        problems_.Add(TableWhere(), "a record of unknown kind " + Hex(kind) +
                                        " (key " + KeyText(key) + ")");
    }
  }

  // After the last record.
  void Finish(CheckReport* report) {
    FinishTable();
    std::map<uint32_t, std::string> numbered;
    for (const auto& [name, number] : names_) {
      // A second name record with a table number already taken is reported against the name that
      // first took it.
      if (const auto [it, added] = numbered.emplace(number, name); !added) {
        problems_.Add("table " + name, "its name record gives table number " +
                                           std::to_string(number) +
                                           ", as that of table " + it->second);
      }
      if (!seen_tables_.contains(number)) {
        problems_.Add("table " + name,
                      "no records: no definition and no index status");
      }
      // Every name record adds a table to the report, duplicates included; a table with no rows
      // gets count 0 from row_counts_.
      report->tables.push_back({name, number, row_counts_[number]});
    }
    // Table numbers that turned up in records but that no name record gives.
    for (uint32_t number : seen_tables_) {
      if (!numbered.contains(number)) {
        problems_.Add("table number " + std::to_string(number),
                      "records of a table that no name record names");
      }
    }
  }

 private:
  struct EntryRef {
    uint32_t record;
    uint32_t digest;
  };
  struct KeyState {
    const PtfKey* key = nullptr;  // nothing when the definition lacks it
    std::unique_ptr<KeyCoder> coder;
    // The count from the key's index status record, compared with entries_seen in FinishTable.
    std::optional<uint32_t> status_count;
    uint32_t rebuild_mark = 0;  // 0: the key covers every row
    uint64_t entries_seen = 0;
    std::vector<EntryRef> entries;
    size_t next = 0;  // the merge with the rows
    // With a nonzero rebuild mark only rows below it are expected to have entries: with mark 100,
    // rows 1 to 99 are checked and row 100 is not.
    bool Covers(uint32_t record) const {
      return rebuild_mark == 0 || record < rebuild_mark;
    }
  };
  // Within a table, records must come as entries, then rows, then the rest; phase_ only moves
  // forward until StartTable resets it.
  enum class Phase { kEntries, kRows, kAfterRows };

  // Up to the first 16 bytes as uppercase hex, then "..." when the key is longer.
  static std::string KeyText(std::span<const uint8_t> key) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < key.size() && i < 16; ++i) {
      s += kDigits[key[i] >> 4];
      s += kDigits[key[i] & 0xF];
    }
    if (key.size() > 16) s += "...";
    return s.empty() ? "(empty)" : s;
  }

  // Before any table has started, a location reads as table number 0.
  std::string TableWhere() const { return TableWhere(current_.value_or(0)); }
  std::string TableWhere(uint32_t number) const {
    const auto it = opened_.find(number);
    if (it != opened_.end()) return "table " + it->second.name;
    return "table number " + std::to_string(number);
  }
  std::string RecordWhere(uint32_t record) const {
    return TableWhere() + ", record " + std::to_string(record);
  }
  // A key without a label is named by its 1-based position.
  std::string KeyName(size_t k) const {
    const KeyState& state = keys_[k];
    if (state.key != nullptr && !state.key->label.empty()) {
      return "key " + state.key->label;
    }
    return "key " + std::to_string(k + 1);
  }

  void NameRecord(std::span<const uint8_t> name_bytes,
                  std::span<const uint8_t> data) {
    const std::string name(name_bytes.begin(), name_bytes.end());
    if (name.empty()) {
      problems_.Add("table directory", "a name record without a name");
      return;
    }
    if (data.size() != kNameDataSize) {
      problems_.Add("table " + name, "its name record holds " +
                                         std::to_string(data.size()) +
                                         " bytes, not a table number");
      return;
    }
    // The table number in a name record is big-endian; duplicate numbers are kept here and
    // reported in Finish.
    names_.emplace_back(name, LoadBe32(data.data()));
  }

  void StartTable(uint32_t number) {
    current_ = number;
    seen_tables_.insert(number);
    phase_ = Phase::kEntries;
    table_ = nullptr;
    keys_.clear();
    rows_.clear();
    row_status_.reset();
    definition_chunks_.clear();
    charset_seen_ = false;
    group_.reset();
    const auto it = opened_.find(number);
    // Without a loaded definition keys_ starts empty and table_ stays null: rows are counted, and
    // entries are collected but never matched against rows.
    if (it == opened_.end() || it->second.stored == nullptr) return;
    table_ = &it->second.stored->table();
    // The index status records lie behind the rows; the rebuild marks are
    // needed while the rows go by, so they are looked up first.
    keys_.resize(table_->keys.size());
    for (size_t k = 0; k < table_->keys.size(); ++k) {
      KeyState& state = keys_[k];
      state.key = &table_->keys[k];
      // A dynamic key gets no coder and no status probe, and its entries are never compared with
      // rows.
      if (state.key->is_dynamic()) continue;
      try {
        state.coder = std::make_unique<KeyCoder>(*table_, *state.key);
      } catch (const PtfFail& failure) {
        problems_.Add(TableWhere(), KeyName(k) +
                                        ": its key value cannot be encoded "
                                        "(code " +
                                        std::to_string(failure.code()) + ")");
      }
      // A missing status record, or one shorter than kStatusDataSize, leaves the mark at 0, so
      // every row is checked; otherwise data bytes 4 to 7, little-endian, give the mark.
      const RecordPtr probe =
          MakeStatusProbe(table_->table_number, static_cast<uint8_t>(k));
      if (const std::optional<PtfRecord> status = pages_.Find(probe->key());
          status && status->view().data().size() >= kStatusDataSize) {
        state.rebuild_mark =
            LoadLe32(status->view().data().data() + sizeof(uint32_t));
      }
    }
    // Sized once per table and reused for every row.
    row_image_.assign(table_->record_length, 0);
  }

  // Grows keys_ so that a key number beyond the definition still gets a state to count into.
  KeyState* KeyStateOf(size_t k) {
    if (k >= keys_.size()) keys_.resize(k + 1);
    return &keys_[k];
  }

  void Entry(uint8_t k, const PtfRecord& record) {
    if (phase_ != Phase::kEntries) {
      problems_.Add(TableWhere(),
                    "an index entry after the rows (out of "
                    "order)");
      return;
    }
    KeyState& state = *KeyStateOf(k);
    ++state.entries_seen;
    const RecordView view = record.view();
    // Entries of a key that the definition lacks are reported at the first one and only counted
    // after that.
    if (table_ != nullptr && state.key == nullptr) {
      if (state.entries_seen == 1) {
        problems_.Add(TableWhere(), "index entries of key number " +
                                        std::to_string(k + 1) +
                                        ", which the definition does not have");
      }
      return;
    }
    // An entry must at least hold the table prefix, the kind byte and a 4-byte record number.
    if (view.total_length() < kTablePrefixSize + 1 + sizeof(uint32_t)) {
      problems_.Add(TableWhere(), KeyName(k) +
                                      ": an entry too short to hold "
                                      "a record number");
      return;
    }
    if (state.key != nullptr && !state.key->is_dynamic() &&
        view.key_length != EntryKeyLength(*state.key)) {
      problems_.Add(TableWhere(),
                    KeyName(k) + ": an entry with a key of " +
                        std::to_string(view.key_length) + " bytes, not " +
                        std::to_string(EntryKeyLength(*state.key)));
    }
    // The record number is the last four bytes of the entry, big-endian: inside the key for a DUP
    // key, after it otherwise (see ExpectedDigest).
    const uint32_t number =
        LoadBe32(view.bytes.data() + view.bytes.size() - sizeof(uint32_t));
    // Only the record number and a digest of the whole entry are kept.
    state.entries.push_back({number, Digest(view.key_length, view.bytes)});
  }

  // The rows begin: each key's entries in record-number order.
  void EndEntries() {
    if (phase_ != Phase::kEntries) return;
    phase_ = Phase::kRows;
    for (size_t k = 0; k < keys_.size(); ++k) {
      auto& entries = keys_[k].entries;
      // A stable sort by record number lets Row walk each key's entries in step with the rows.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const EntryRef& a, const EntryRef& b) {
                         return a.record < b.record;
                       });
      const auto twice =
          std::adjacent_find(entries.begin(), entries.end(),
                             [](const EntryRef& a, const EntryRef& b) {
                               return a.record == b.record;
                             });
      // Duplicates are reported once per key, at the first repeated record; std::unique then keeps
      // only the first entry for each record.
      if (twice != entries.end()) {
        problems_.Add(RecordWhere(twice->record),
                      "two or more entries in " + KeyName(k));
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const EntryRef& a, const EntryRef& b) {
                                    return a.record == b.record;
                                  }),
                      entries.end());
      }
    }
  }

  // Entries of `state` before record `number` point at no row.
  void Dangling(size_t k, uint32_t number) {
    KeyState& state = keys_[k];
    // Moves the key's cursor past every entry numbered below `number`; such entries matched no
    // earlier row, so each one still in the checked range is reported.
    while (state.next < state.entries.size() &&
           state.entries[state.next].record < number) {
      const uint32_t record = state.entries[state.next].record;
      if (state.key != nullptr && !state.key->is_dynamic() &&
          state.Covers(record)) {
        problems_.Add(RecordWhere(record),
                      "an entry in " + KeyName(k) + ", but no such row");
      }
      ++state.next;
    }
  }

  void Row(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    if (key.size() != kRowKeySize) {
      problems_.Add(TableWhere(), "a row record with a key of " +
                                      std::to_string(key.size()) +
                                      " bytes (key " + KeyText(key) + ")");
      return;
    }
    const uint32_t number = LoadBe32(key.data() + kRecordNumberOffset);
    rows_.push_back(number);
    // Record number 0 is reported, but the row is still checked.
    if (number == 0) problems_.Add(RecordWhere(0), "record number 0");
    if (table_ == nullptr) return;
    if (data.size() != table_->record_length) {
      problems_.Add(RecordWhere(number),
                    "the row holds " + std::to_string(data.size()) +
                        " bytes; the definition's record length is " +
                        std::to_string(table_->record_length));
      return;
    }
    std::copy(data.begin(), data.end(), row_image_.begin());
    // Keys are encoded from the converted copy in row_image_; `data` itself is left as stored.
    ConvertRowText(*table_, row_image_, RowText::kFromOem);
    for (size_t k = 0; k < keys_.size(); ++k) {
      KeyState& state = keys_[k];
      // Dangling first skips entries for rows that do not exist, so state.next then points at this
      // row's entry if there is one.
      Dangling(k, number);
      if (state.key == nullptr || state.key->is_dynamic()) continue;
      const bool has_entry = state.next < state.entries.size() &&
                             state.entries[state.next].record == number;
      // This row's entry is consumed even when the key is not checked for the row, which keeps the
      // cursor in step with the rows.
      const uint32_t found = has_entry ? state.entries[state.next++].digest : 0;
      if (!state.Covers(number) || state.coder == nullptr) continue;
      // With OPT, a row whose key fields are blank must have no entry.
      if (state.coder->IsBlankForOpt(row_image_)) {
        if (has_entry) {
          problems_.Add(RecordWhere(number),
                        "an entry in " + KeyName(k) +
                            ", though the key's fields are blank (OPT)");
        }
        continue;
      }
      if (!has_entry) {
        problems_.Add(RecordWhere(number), "no entry in " + KeyName(k));
        continue;
      }
      if (found != ExpectedDigest(state, number)) {
        problems_.Add(RecordWhere(number),
                      "its entry in " + KeyName(k) +
                          " does not hold the row's key value");
      }
    }
  }

  // Rebuilds the entry the row should have (table number, key number, encoded key value and record
  // number) and digests it the same way Entry digests stored ones. For a DUP key the record number
  // ends the key itself; otherwise 4 more bytes follow the key: with key_length 20 and no DUP the
  // buffer is 24 bytes, with the number at bytes 20 to 23.
  uint32_t ExpectedDigest(const KeyState& state, uint32_t number) {
    const PtfKey& key = *state.key;
    const size_t key_length = EntryKeyLength(key);
    expected_.assign(key_length + (key.has_dup() ? 0 : sizeof(uint32_t)), 0);
    StoreBe32(expected_.data(), *current_);
    // The byte at the kind offset of an entry holds the key number.
    expected_[kKindOffset] = key.key_number;
    state.coder->Encode(row_image_, expected_.data() + kKindOffset + 1);
    StoreBe32(expected_.data() + expected_.size() - sizeof(uint32_t), number);
    return Digest(static_cast<uint16_t>(key_length), expected_);
  }

  // The rows are over: entries still waiting point at no row.
  void EndRows() {
    // EndEntries runs first, so a table without rows still has its entries sorted and deduplicated
    // before they are matched.
    EndEntries();
    if (phase_ != Phase::kRows) return;
    phase_ = Phase::kAfterRows;
    // UINT32_MAX as the bound consumes every remaining entry except one numbered UINT32_MAX
    // itself, which the next loop reports.
    for (size_t k = 0; k < keys_.size(); ++k) Dangling(k, UINT32_MAX);
    for (KeyState& state : keys_) {
      if (state.next < state.entries.size() && state.Covers(UINT32_MAX) &&
          state.key != nullptr && !state.key->is_dynamic()) {
        problems_.Add(RecordWhere(UINT32_MAX), "an entry, but no such row");
      }
      // A table's entries are freed once its rows are over.
      state.entries.clear();
      state.entries.shrink_to_fit();
    }
  }

  void Status(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    if (key.size() != kStatusKeySize || data.size() < kStatusDataSize) {
      problems_.Add(TableWhere(),
                    "an index status record of " + std::to_string(key.size()) +
                        "-byte key and " + std::to_string(data.size()) +
                        " data bytes");
      return;
    }
    // The byte after the kind selects the index: kRowsIndex for the row count, otherwise a key
    // number.
    const uint8_t index = key[kKindOffset + 1];
    const uint32_t count = LoadLe32(data.data());
    if (index == RecordKind::kRowsIndex) {
      row_status_ = count;
      return;
    }
    // Without a loaded definition, a status record of any key number is accepted.
    if (index >= keys_.size() && table_ != nullptr) {
      problems_.Add(TableWhere(), "an index status record of key number " +
                                      std::to_string(index + 1) +
                                      ", which the definition does not have");
      return;
    }
    KeyStateOf(index)->status_count = count;
  }

  void DefinitionChunk(std::span<const uint8_t> key,
                       std::span<const uint8_t> data) {
    if (key.size() != kChunkKeySize) {
      problems_.Add(TableWhere(), "a definition chunk with a key of " +
                                      std::to_string(key.size()) + " bytes");
      return;
    }
    // Chunk numbers are little-endian in the key.
    const uint16_t chunk = LoadLe16(key.data() + kKindOffset + 1);
    if (data.size() > kDefinitionChunkSize) {
      problems_.Add(TableWhere(), "definition chunk " + std::to_string(chunk) +
                                      " holds " + std::to_string(data.size()) +
                                      " bytes, more than a chunk's " +
                                      std::to_string(kDefinitionChunkSize));
    }
    definition_chunks_.emplace_back(chunk, data.size());
  }

  // The definition's chunks, gathered as they went by: numbered 0, 1, 2 ...
  // without a gap, every one but the last full. (Their numbers are
  // little-endian, so beyond 256 chunks they do not lie in number order.)
  void CheckDefinitionChunks() {
    if (definition_chunks_.empty()) {
      problems_.Add(TableWhere(), "no definition chunks");
      return;
    }
    // Sorting by number, then size, puts chunk i at position i when none is missing. The first gap
    // ends the check: chunks 0, 1 and 3 report chunk 2 missing.
    std::sort(definition_chunks_.begin(), definition_chunks_.end());
    for (size_t i = 0; i < definition_chunks_.size(); ++i) {
      const auto [chunk, size] = definition_chunks_[i];
      if (chunk != i) {
        problems_.Add(TableWhere(),
                      "definition chunk " + std::to_string(i) + " is missing");
        return;
      }
      // Only the last chunk may be short.
      if (i + 1 < definition_chunks_.size() && size != kDefinitionChunkSize) {
        problems_.Add(TableWhere(), "definition chunk " + std::to_string(i) +
                                        " holds " + std::to_string(size) +
                                        " bytes but is not the last chunk");
      }
    }
  }

  void Charset(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    // The record counts as seen even when its shape is reported as wrong.
    charset_seen_ = true;
    if (key.size() != kCharsetKeySize ||
        key[kKindOffset + 1] != kCharsetKeyTail ||
        data.size() != 1 + CharsetTables::kSize) {
      problems_.Add(TableWhere(), "a character-set record of " +
                                      std::to_string(data.size()) +
                                      " data bytes (key " + KeyText(key) + ")");
    }
  }

  const PtfMemo* MemoOf(uint8_t memo) const {
    if (table_ == nullptr || memo >= table_->memos.size()) return nullptr;
    return &table_->memos[memo];
  }

  // Each MEMO chunk holds kMemoChunkCapacity bytes. A BLOB's chunk 0 also carries the length and
  // may be kBlobLengthSize bytes longer than its later chunks. Chunks of an unknown memo are
  // judged as MEMO chunks.
  size_t Capacity(const PtfMemo* memo, uint16_t sequence) const {
    if (memo == nullptr || !memo->is_blob()) return kMemoChunkCapacity;
    return sequence == 0 ? kBlobChunkCapacity + kBlobLengthSize
                         : kBlobChunkCapacity;
  }

  // Judges a finished memo: a BLOB's content must equal the length given in its chunk 0, and a
  // MEMO's content may not exceed its declared size.
  void CloseGroup() {
    if (!group_) return;
    const ChunkGroup& g = *group_;
    const PtfMemo* memo = MemoOf(g.memo);
    const std::string where =
        RecordWhere(g.record) + ", memo " + std::to_string(g.memo + 1);
    if (memo != nullptr && memo->is_blob()) {
      if (g.blob_length && *g.blob_length != g.content) {
        problems_.Add(where, "the BLOB's chunks hold " +
                                 std::to_string(g.content) +
                                 " bytes; its length says " +
                                 std::to_string(*g.blob_length));
      }
    } else if (memo != nullptr && g.content > memo->size) {
      problems_.Add(where, "its chunks hold " + std::to_string(g.content) +
                               " bytes, more than the memo's size " +
                               std::to_string(memo->size));
    }
    group_.reset();
  }

  void MemoChunk(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    if (key.size() != kMemoChunkKeySize) {
      problems_.Add(TableWhere(), "a memo chunk with a key of " +
                                      std::to_string(key.size()) +
                                      " bytes (key " + KeyText(key) + ")");
      return;
    }
    const uint32_t record = LoadBe32(key.data() + kRecordNumberOffset);
    const uint8_t memo_number = key[kMemoNumberOffset];
    // The sequence number is big-endian in the key.
    const uint16_t sequence = static_cast<uint16_t>(
        (key[kMemoSequenceOffset] << 8) | key[kMemoSequenceOffset + 1]);
    const std::string where =
        RecordWhere(record) + ", memo " + std::to_string(memo_number + 1);
    const bool same =
        group_ && group_->record == record && group_->memo == memo_number;
    // A new record or memo number starts a new group, and the previous group is judged first.
    if (!same) {
      CloseGroup();
      group_.emplace();
      group_->record = record;
      group_->memo = memo_number;
      // binary_search needs rows_ in increasing order, which holds when row records arrive in
      // record-number order; the rows are complete here because memo chunks come after the rows
      // phase.
      if (!std::binary_search(rows_.begin(), rows_.end(), record)) {
        problems_.Add(where, "memo chunks of a row that does not exist");
      }
      if (table_ != nullptr && memo_number >= table_->memos.size()) {
        problems_.Add(where,
                      "memo chunks of a memo the definition does not "
                      "have");
      }
    }
    ChunkGroup& g = *group_;
    const PtfMemo* memo = MemoOf(memo_number);
    // A gap in the sequence is reported. Otherwise the chunk before must have been full: MEMO
    // chunk 1 after a chunk 0 shorter than kMemoChunkCapacity is reported.
    if (sequence != g.next_sequence) {
      problems_.Add(where, "chunk " + std::to_string(sequence) +
                               " where chunk " +
                               std::to_string(g.next_sequence) +
                               " belongs (chunks missing)");
    } else if (sequence > 0 && g.last_size != Capacity(memo, sequence - 1)) {
      problems_.Add(where, "chunk " + std::to_string(sequence - 1) + " holds " +
                               std::to_string(g.last_size) +
                               " bytes but is not the last chunk");
    }
    if (data.size() > Capacity(memo, sequence)) {
      problems_.Add(where, "chunk " + std::to_string(sequence) + " holds " +
                               std::to_string(data.size()) +
                               " bytes, more than a chunk's " +
                               std::to_string(Capacity(memo, sequence)));
    }
    size_t content = data.size();
    // A BLOB's chunk 0 starts with a 4-byte little-endian length, which counts in last_size but
    // not in content.
    if (memo != nullptr && memo->is_blob() && sequence == 0) {
      if (data.size() < kBlobLengthSize) {
        problems_.Add(where, "chunk 0 of a BLOB without its length");
      } else {
        g.blob_length = LoadLe32(data.data());
        content -= kBlobLengthSize;
      }
    }
    g.content += content;
    g.last_size = data.size();
    // The expected sequence follows this chunk's own number, so after one gap the following chunks
    // line up again.
    g.next_sequence = static_cast<uint16_t>(sequence + 1);
  }

  // Runs every end-of-table check once, in this order: EndRows settles the entries, CloseGroup
  // judges the last memo, and only then are the counts compared.
  void FinishTable() {
    if (!current_) return;
    EndRows();
    CloseGroup();
    const uint32_t number = *current_;
    row_counts_[number] = rows_.size();
    CheckDefinitionChunks();
    if (!row_status_) {
      problems_.Add(TableWhere(), "no index status record for the rows");
    } else if (*row_status_ != rows_.size()) {
      problems_.Add(TableWhere(), "the index status counts " +
                                      std::to_string(*row_status_) +
                                      " rows; the table holds " +
                                      std::to_string(rows_.size()));
    }
    for (size_t k = 0; k < keys_.size(); ++k) {
      const KeyState& state = keys_[k];
      if (state.key == nullptr || state.key->is_dynamic()) continue;
      if (!state.status_count) {
        problems_.Add(TableWhere(), KeyName(k) + ": no index status record");
      } else if (*state.status_count != state.entries_seen) {
        problems_.Add(TableWhere(), KeyName(k) + ": the index status counts " +
                                        std::to_string(*state.status_count) +
                                        " entries; the key holds " +
                                        std::to_string(state.entries_seen));
      }
    }
    (void)charset_seen_;  // a table without one uses the current tables
    current_.reset();
    keys_.clear();
    rows_.clear();
    rows_.shrink_to_fit();
  }

  Problems& problems_;
  PageReader& pages_;
  std::map<uint32_t, OpenedTable>& opened_;

  // Name records in the order read, as (name, table number) pairs.
  std::vector<std::pair<std::string, uint32_t>> names_;
  std::set<uint32_t> seen_tables_;
  std::map<uint32_t, uint64_t> row_counts_;

  // The table whose records go by.
  std::optional<uint32_t> current_;
  const PtfTable* table_ = nullptr;  // its definition, when it loaded
  Phase phase_ = Phase::kEntries;
  std::vector<KeyState> keys_;
  std::vector<uint32_t> rows_;
  std::optional<uint32_t> row_status_;
  std::vector<std::pair<uint16_t, size_t>> definition_chunks_;
  bool charset_seen_ = false;
  std::optional<ChunkGroup> group_;
  std::vector<uint8_t> row_image_;
  std::vector<uint8_t> expected_;
};

// The whole check of one file.
class Checker {
 public:
  Checker(PtfEngine* engine, std::string password, CheckReport* report)
      : engine_(*engine),
        password_(std::move(password)),
        report_(*report),
        problems_(report),
        os_(engine->fs(), 0) {}

  // Errors from splitting the name or opening the file are returned. Anything found inside the
  // file becomes a problem, and Run then returns 0.
  int Run(const std::string& file) {
    std::string table_name;
    if (const int rc = SplitName(engine_, file, &report_.file, &table_name);
        rc != 0) {
      return rc;
    }
    // Opened for reading only, without denying other openers any access.
    const uint32_t mode = open_mode::kAccessRead | open_mode::kShareDenyNone;
    if (const int rc = os_.Open(report_.file, mode, password_); rc != 0) {
      return rc;
    }
    // A PtfFail ends the checks with one problem; the tables are still closed and the file is
    // still released.
    try {
      CheckContainer();
    } catch (const PtfFail& failure) {
      problems_.Add("file", "reading failed (code " +
                                std::to_string(failure.code()) + ")");
    }
    CloseTables();
    os_.Close();
    return 0;
  }

 private:
  // Each step needs the ones before it. HeaderSound decides whether to go on; CheckLog may replace
  // header_ and fill remap_ before PageReader takes references to both; OpenTables must come
  // before WalkTree so RecordCheck has the definitions.
  void CheckContainer() {
    file_size_ = os_.Size();
    if (file_size_ == 0) return;  // a new file: the engine makes it on use
    if (file_size_ < kHeaderSize) {
      problems_.Add("header", "the file is " + std::to_string(file_size_) +
                                  " bytes long, shorter than its header");
      return;
    }
    std::array<uint8_t, kHeaderSize> bytes{};
    if (os_.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) {
      problems_.Add("header", "cannot be read");
      return;
    }
    const PtfHeader disk = LoadHeader(bytes);
    // A header that fails these checks stops the check here.
    if (!HeaderSound(disk, "header")) return;
    header_ = disk;
    CheckLog(disk);
    // PageReader keeps references to header_ and remap_, so it sees any later change to them.
    pages_ = std::make_unique<PageReader>(&os_, file_size_, &header_, &remap_);
    OpenTables();
    WalkTree();
    FindUnreachedSlots();
  }

  // Checks a header's own fields; false when its pages cannot be trusted.
  bool HeaderSound(const PtfHeader& h, const std::string& where) {
    if (!h.valid()) {
      problems_.Add(where, "no PTF magic value (" + Hex(h.magic) +
                               "): not a PTF file, or the wrong password");
      return false;
    }
    bool sound = true;
    // Reported, but the header still counts as sound.
    if (h.home_position != 0 || h.block_size != kHeaderSize) {
      problems_.Add(where, "home position " + std::to_string(h.home_position) +
                               " and block size " +
                               std::to_string(h.block_size) +
                               ", not 0 and 512");
    }
    if (!RegionTableValid(h)) {
      problems_.Add(where,
                    "the region table breaks its rules (regions "
                    "overlap, are out of order or not whole pages)");
      return false;
    }
    // A header with change count 0 may have no root; otherwise the root must start a slot.
    if (h.change_count != 0 && SlotClass(h, h.root_page) == 0) {
      problems_.Add(where, "the root page " + std::to_string(h.root_page) +
                               " is not a slot of the region table");
      sound = false;
    }
    // A truncated data area is reported but not fatal; pages past the end then fail one by one in
    // Load.
    if (DataEnd(h) > file_size_) {
      problems_.Add(where,
                    "the data area ends at " + std::to_string(DataEnd(h)) +
                        " but the file has " + std::to_string(file_size_) +
                        " bytes (truncated)");
    }
    // Equal log bounds mean there is no log.
    if (h.log_start != h.log_end &&
        (h.log_start < DataEnd(h) || h.log_end < h.log_start)) {
      problems_.Add(where, "the commit log bounds " +
                               std::to_string(h.log_start) + ".." +
                               std::to_string(h.log_end) +
                               " overlap the data area or are reversed");
    }
    return sound;
  }

  void CheckLog(const PtfHeader& disk) {
    if (disk.log_start == disk.log_end) return;
    std::optional<WalkedLog> log;
    try {
      // Any failure while walking the log counts as an incomplete log.
      log = WalkLog(os_, disk);
    } catch (const PtfFail&) {
      log.reset();
    }
    const std::string bounds = " (" + std::to_string(disk.log_start) + " to " +
                               std::to_string(disk.log_end) + ")";
    // A log whose header copy breaks the region table rules is also treated as incomplete.
    if (log && !RegionTableValid(log->copy)) log.reset();
    if (!log) {
      report_.pending_log = PendingLog::kIncomplete;
      problems_.Add("commit log",
                    "an incomplete commit log is pending" + bounds +
                        "; the next writer abandons it and the state "
                        "before it stands");
      return;
    }
    // Readers read through a complete log: its pages replace their homes.
    std::map<int64_t, int64_t> remap;
    // Each logged block maps its home position to its position in the log; a later block for the
    // same home replaces an earlier one.
    for (const LogBlock& block : log->blocks)
      remap[block.home] = block.position;
    const PtfHeader copy = log->copy;
    // remap_ and header_ switch to the state after the log before MarkerUnfinished reads through
    // them; for an unfinished transaction both are put back to the disk state.
    std::swap(remap_, remap);
    header_ = copy;
    if (MarkerUnfinished()) {
      report_.pending_log = PendingLog::kUnfinishedTransaction;
      problems_.Add("commit log",
                    "a commit log of a multi-file transaction that never "
                    "completed is pending" +
                        bounds + "; the next writer abandons it");
      remap_.clear();
      header_ = disk;
      return;
    }
    report_.pending_log = PendingLog::kCommitted;
    problems_.Add("commit log",
                  "a committed commit log is pending" + bounds + " (" +
                      std::to_string(log->blocks.size()) +
                      " blocks); readers read through it, the next writer "
                      "replays it; checked: the state after it");
  }

  // Whether the state after the log holds a transaction marker whose
  // transaction never completed (as the engine decides it: its control
  // file cannot be opened or still holds the transaction's record).
  bool MarkerUnfinished() {
    // A local PageReader over the state after the log, since pages_ does not exist yet.
    PageReader pages(&os_, file_size_, &header_, &remap_);
    const std::optional<PtfRecord> marker = pages.Find(kMarkerKey);
    if (!marker) return false;
    const std::optional<TransactionMarker> decoded =
        DecodeMarker(marker->view().data());
    // A marker that cannot be decoded counts as unfinished.
    if (!decoded) return true;
    const std::string control = ControlFileOf(*decoded, report_.file);
    // A marker that names this file as its own control file counts as unfinished.
    if (control == report_.file) return true;
    OpenFileList& files = engine_.process_files();
    OpenFileEntry* entry = nullptr;
    bool unfinished = true;
    try {
      // The transaction counts as completed only when the control file opens and lacks the
      // transaction's record. A failure to open, or any PtfFail, leaves it unfinished.
      if (files.Acquire(&engine_, control, kReadOnlyDenyNone, "", &entry) ==
          0) {
        const RecordPtr probe = MakeRecord(ControlRecordKey(decoded->id));
        unfinished = FindExact(*entry->file, *probe) != nullptr;
      }
    } catch (const PtfFail&) {
      unfinished = true;
    }
    // The entry is released even when the probe threw, and a failing release is ignored.
    if (entry != nullptr) {
      try {
        files.Release(entry);
      } catch (const PtfFail&) {
      }
    }
    return unfinished;
  }

  // Opens every table of the directory with the engine, for its definition.
  void OpenTables() {
    std::vector<std::string> names;
    int fail_code = 0;
    const int rc =
        ListStoredTables(&engine_, report_.file, password_, &names, &fail_code);
    if (rc != 0) {
      problems_.Add("table directory", "the engine cannot list the tables: " +
                                           StoredErrorText(rc, fail_code));
      return;
    }
    // A table that the engine opens is keyed by its definition's table number. One that fails is
    // keyed by the number in its name record, with no StoredTable, so RecordCheck can still name
    // it while its records go unchecked against a definition.
    for (const std::string& name : names) {
      auto stored = std::make_unique<StoredTable>(&engine_, password_);
      const int opened = stored->Open(report_.file, name);
      if (opened != 0) {
        problems_.Add("table " + name,
                      "the engine cannot open it: " +
                          StoredErrorText(opened, stored->fail_code()));
        // Its records are still checked, under its name.
        const RecordPtr probe = MakeNameProbe(name);
        if (const std::optional<PtfRecord> found = pages_->Find(probe->key());
            found && found->view().data().size() == kNameDataSize) {
          opened_[LoadBe32(found->view().data().data())] =
              OpenedTable{name, nullptr};
        }
        continue;
      }
      const uint32_t number = NumberValue(stored->table().table_number);
      opened_[number] = OpenedTable{name, std::move(stored)};
    }
  }

  void CloseTables() {
    for (auto& [number, table] : opened_) {
      if (table.stored != nullptr) table.stored->Close();
    }
    opened_.clear();
  }

  void WalkTree() {
    // A file with no changes, no root and no data area beyond the header has no tree to walk.
    if (header_.change_count == 0 && header_.root_page == 0 &&
        DataEnd(header_) == kHeaderSize) {
      return;  // a new file without pages
    }
    // reached_ holds one flag per unit of the data area and is indexed by page number.
    const int64_t units = (DataEnd(header_) - kHeaderSize) / kUnitSize;
    reached_.assign(static_cast<size_t>(std::max<int64_t>(units, 0)), false);
    records_ =
        std::make_unique<RecordCheck>(&problems_, pages_.get(), &opened_);
    // The root is visited with level -1, so its own level is taken as found; it has an empty index
    // key and starts the leftmost path.
    Visit(header_.root_page, -1, {}, true);
    records_->Finish(&report_);
  }

  // Visits page `page`, expected at `level` (-1 for the root), whose index
  // record in its parent has key `index_key`.
  void Visit(int32_t page, int level, const std::vector<uint8_t>& index_key,
             bool leftmost) {
    const std::string where = PageWhere(page);
    if (page >= 0 && static_cast<size_t>(page) < reached_.size()) {
      // Marking a page before it is loaded means a page reached twice is reported and not walked
      // again, which also stops cycles.
      if (reached_[page]) {
        problems_.Add(where, "reached twice in the tree");
        return;
      }
      reached_[page] = true;
    }
    std::string fault;
    std::optional<DecodedPage> decoded = pages_->Load(page, &fault);
    if (!decoded) {
      problems_.Add(where, fault);
      return;
    }
    ++report_.pages;
    // The records move into the set that EstimateSize reads, without a copy.
    const SortedRecordSet set(std::move(decoded->records));
    const uint8_t page_level = decoded->level;
    const uint32_t stored_estimate = decoded->size_estimate;
    const std::vector<PtfRecord>& records = set.records();
    // Each child must be exactly one level below its parent.
    if (level >= 0 && page_level != level) {
      problems_.Add(where, "level " + std::to_string(page_level) +
                               " under a page of level " +
                               std::to_string(level + 1));
      return;
    }
    if (page_level > kMaxLevel) {
      problems_.Add(
          where, "level " + std::to_string(page_level) + " is beyond any tree");
      return;
    }
    // The size is checked before the records are judged, so a page with bad records still gets its
    // size checked.
    CheckSize(page, set, page_level, stored_estimate);
    if (records.empty()) {
      if (level >= 0)
        problems_.Add(where, "an empty page below the root");
      else
        problems_.Add(where, "the root holds no records");
      return;
    }
    // A child's first key must equal the key of its index record in the parent.
    if (level >= 0 &&
        CompareKeys(records.front().view().key(), index_key) != 0) {
      problems_.Add(where,
                    "its first key differs from its index record in "
                    "the parent");
    }
    if (page_level > 0) {
      for (size_t i = 0; i < records.size(); ++i) {
        const PtfRecord& r = records[i];
        // An index record carries only a key, so its byte count must equal its key length.
        if (r.bytes.size() != r.key_length) {
          problems_.Add(where, "an index record with data bytes");
        }
        const std::vector<uint8_t> key(r.bytes.begin(),
                                       r.bytes.begin() + r.key_length);
        // Only the first child of a page on the leftmost path is leftmost, so the path runs down
        // the first child at every level.
        Visit(r.child_page, page_level - 1, key, leftmost && i == 0);
      }
      return;
    }
    // A leaf: the records continue the order of the leaves before it.
    if (leftmost) {
      // The first leaf must begin with the empty-key record, whose bytes are empty.
      if (!records.front().bytes.empty()) {
        problems_.Add(where,
                      "the first leaf does not begin with the "
                      "empty-key record");
      }
    } else if (have_last_key_ &&
               CompareKeys(records.front().view().key(), last_key_) <= 0) {
      problems_.Add(where,
                    "its first key is not greater than the last key "
                    "of the leaf before it");
    }
    // last_key_ carries the last key from one leaf to the next, so key order is checked across
    // pages.
    const std::span<const uint8_t> last = records.back().view().key();
    last_key_.assign(last.begin(), last.end());
    have_last_key_ = true;
    for (const PtfRecord& r : records) {
      ++report_.records;
      try {
        // A failure on one record is reported against its page, and the walk goes on with the next
        // record.
        records_->Add(r);
      } catch (const PtfFail& failure) {
        problems_.Add(where, "a record the check cannot judge (code " +
                                 std::to_string(failure.code()) + ")");
      }
    }
  }

  void CheckSize(int32_t page, const SortedRecordSet& set, uint8_t level,
                 uint32_t stored_estimate) {
    const uint32_t estimate = EstimateSize(set, level);
    const std::string where = PageWhere(page);
    // Only the low 16 bits are compared: a computed estimate of 70000 matches a stored 4464.
    if ((estimate & 0xFFFF) != (stored_estimate & 0xFFFF)) {
      problems_.Add(where,
                    "its size estimate is " + std::to_string(stored_estimate) +
                        "; its records make " + std::to_string(estimate));
    }
    // The split rule from the top of the file, applied to the full computed estimate.
    if (estimate > kMaxPageEstimate || (estimate > kSmallPageEstimate &&
                                        set.Count() > kMaxRecordsInLargePage)) {
      problems_.Add(where, "larger than a page may grow (estimate " +
                               std::to_string(estimate) + ", " +
                               std::to_string(set.Count()) +
                               " records): it should have been split");
    }
  }

  // Slots of the region table that the tree does not reach.
  void FindUnreachedSlots() {
    // Skipped when the walk did not run (reached_ is empty) or the data area runs past the end of
    // the file.
    if (reached_.empty() || DataEnd(header_) > file_size_) return;
    for (int k = 1; k <= kMaxSizeClass; ++k) {
      // Steps through each region one slot at a time, k pages per step, the same slots SlotClass
      // accepts.
      for (int32_t n = header_.region_start[k]; n < header_.region_end[k];
           n += k) {
        if (static_cast<size_t>(n) < reached_.size() && !reached_[n]) {
          problems_.Add(PageWhere(n), "a slot of the region table (class " +
                                          std::to_string(k) +
                                          ") that the tree does not reach");
        }
      }
    }
  }

  PtfEngine& engine_;
  const std::string password_;
  CheckReport& report_;
  Problems problems_;
  PtfOsFile os_;
  int64_t file_size_ = 0;
  PtfHeader header_;
  std::map<int64_t, int64_t> remap_;
  std::map<uint32_t, OpenedTable> opened_;
  std::unique_ptr<PageReader> pages_;
  std::unique_ptr<RecordCheck> records_;
  std::vector<bool> reached_;
  std::vector<uint8_t> last_key_;
  bool have_last_key_ = false;
};

}  // namespace

const char* PendingLogName(PendingLog log) {
  switch (log) {
    case PendingLog::kNone:
      return "none";
    case PendingLog::kCommitted:
      return "committed";
    case PendingLog::kIncomplete:
      return "incomplete";
    case PendingLog::kUnfinishedTransaction:
      return "unfinished transaction";
  }
  // Reached only for a value outside the enum.
  return "none";
}

// Resets the report and runs one Checker. Running out of memory anywhere in the check returns
// kErrInsufficientMemory, and the report keeps whatever was found before that.
int CheckFile(PtfEngine* engine, const std::string& file,
              const std::string& password, CheckReport* report) {
  *report = CheckReport();
  try {
    Checker checker(engine, password, report);
    return checker.Run(file);
  } catch (const std::bad_alloc&) {
    return fileaccess::kErrInsufficientMemory;
  }
}

}  // namespace ptf::tools
