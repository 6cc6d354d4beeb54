#include "ptf/keys/keys.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "fileaccess/error_texts.h"
#include "fileaccess/text.h"
#include "platform/codepage.h"
#include "ptf/keys/key_coder.h"
#include "ptf/sort/external_sorter.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/os_file.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

using fileaccess::FieldType;

std::span<const uint8_t> RecordBuffer(const PtfTable& table) {
  if (table.record_buffer == nullptr) return {};
  return {table.record_buffer, table.record_length};
}

// The key bytes of an entry of `key` up to the value: prefix, key number.
void WriteEntryPrefix(const PtfTable& table, const PtfKey& key, uint8_t* out) {
  std::copy(table.table_number.begin(), table.table_number.end(), out);
  out[kEntryKeyNumberOffset] = key.key_number;
}

// An entry of `key` (zero value and record number) of key size `size`.
RecordPtr MakeEmptyEntry(const PtfTable& table, const PtfKey& key,
                         size_t size) {
  const size_t key_length =
      kEntryValueOffset + size + (key.has_dup() ? kEntryNumberSize : 0);
  const size_t total = kEntryValueOffset + size + kEntryNumberSize;
  RecordPtr entry = MakeRecord(key_length, total - key_length);
  WriteEntryPrefix(table, key, entry->bytes.data());
  return entry;
}

// The entry of `row` for `record`, or null when `row` is not given or is
// blank for an OPT key.
RecordPtr EntryOfRow(const PtfTable& table, const PtfKey& key,
                     const KeyCoder& coder, std::span<const uint8_t> row,
                     const StoredNumber& record) {
  if (row.empty() || coder.IsBlankForOpt(row)) return nullptr;
  RecordPtr entry = MakeEmptyEntry(table, key, coder.size());
  coder.Encode(row, entry->bytes.data() + kEntryValueOffset);
  SetEntryNumber(entry.get(), record);
  return entry;
}

bool SameKey(const RecordNode& a, const RecordNode& b) {
  return a.key_length == b.key_length &&
         std::equal(a.key().begin(), a.key().end(), b.key().begin());
}

}  // namespace

// --- Entries
// ------------------------------------------------------------------------

size_t EntryKeyLength(const PtfKey& key) {
  return kEntryValueOffset + key.Size() +
         (key.has_dup() ? kEntryNumberSize : 0);
}

void EncodeKey(const PtfTable& table, const PtfKey& key,
               std::span<const uint8_t> row, uint8_t* out) {
  KeyCoder(table, key).Encode(row, out);
}

std::vector<uint8_t> EncodeKey(const PtfTable& table, const PtfKey& key,
                               std::span<const uint8_t> row) {
  const KeyCoder coder(table, key);
  std::vector<uint8_t> value(coder.size());
  coder.Encode(row, value.data());
  return value;
}

bool IsBlankForOpt(const PtfTable& table, const PtfKey& key,
                   std::span<const uint8_t> row) {
  return KeyCoder(table, key).IsBlankForOpt(row);
}

RecordPtr MakeKeyProbe(const PtfTable& table, const PtfKey& key,
                       std::span<const uint8_t> row) {
  const KeyCoder coder(table, key);
  RecordPtr probe = MakeEmptyEntry(table, key, coder.size());
  if (!row.empty()) coder.Encode(row, probe->bytes.data() + kEntryValueOffset);
  return probe;
}

RecordPtr MakeEntryFromValue(const PtfTable& table, const PtfKey& key,
                             std::span<const uint8_t> value,
                             const StoredNumber& record) {
  const size_t size = key.Size();
  RecordPtr entry = MakeEmptyEntry(table, key, size);
  std::copy_n(value.begin(), std::min(size, value.size()),
              entry->bytes.begin() + kEntryValueOffset);
  SetEntryNumber(entry.get(), record);
  return entry;
}

StoredNumber EntryNumberOf(const RecordNode& entry) {
  if (entry.bytes.size() < kEntryNumberSize) {
    RaiseFail(fail::kIndexEntryShort);
  }
  StoredNumber n;
  std::copy(entry.bytes.end() - kEntryNumberSize, entry.bytes.end(), n.begin());
  return n;
}

void SetEntryNumber(RecordNode* entry, const StoredNumber& record) {
  if (entry->bytes.size() < kEntryNumberSize) {
    RaiseFail(fail::kIndexEntryShort);
  }
  std::copy(record.begin(), record.end(),
            entry->bytes.end() - kEntryNumberSize);
}

std::span<const uint8_t> EntryValueOf(const PtfKey& key,
                                      const RecordNode& entry) {
  const size_t size = key.Size();
  if (entry.key_length < kEntryValueOffset + size) {
    RaiseFail(fail::kIndexEntryShort);
  }
  return entry.key().subspan(kEntryValueOffset, size);
}

bool IsEntryOf(const PtfTable& table, const PtfKey& key,
               const RecordNode* record) {
  return IsTableRecord(record, table.table_number, key.key_number);
}

// --- Index status
// -------------------------------------------------------------------

IndexStatus ReadIndexStatus(PtfCursor& cursor) {
  const RecordNode* record = CursorLocate(cursor);
  if (record == nullptr) return {};
  const auto data = record->data();
  if (data.size() < kStatusDataSize) RaiseFail(fail::kTableRecordShort);
  return IndexStatus{LoadLe32(data.data() + kStatusCountOffset),
                     LoadLe32(data.data() + kStatusRebuildOffset)};
}

bool WriteIndexStatus(PtfCursor& cursor, const IndexStatus& status) {
  RecordNode* record = CursorLocate(cursor);
  if (record == nullptr) return false;
  PtfFile& file = cursor.file();
  if (file.read_mode()) RaiseFail(fail::kStatusWriteReadMode);
  auto data = record->mutable_data();
  if (data.size() < kStatusDataSize) RaiseFail(fail::kTableRecordShort);
  if (LoadLe32(data.data() + kStatusCountOffset) == status.entry_count &&
      LoadLe32(data.data() + kStatusRebuildOffset) == status.rebuild_mark) {
    return true;
  }
  StoreLe32(data.data() + kStatusCountOffset, status.entry_count);
  StoreLe32(data.data() + kStatusRebuildOffset, status.rebuild_mark);
  // The record changed in place: its page must be written at the commit.
  file.MarkChanged();
  file.cache().MarkDirty(cursor.page());
  return true;
}

IndexStatus ReadKeyStatus(const PtfKey& key) {
  if (key.status_cursor == nullptr) return {};
  return ReadIndexStatus(*key.status_cursor);
}

void WriteKeyStatus(PtfKey& key, const IndexStatus& status) {
  if (key.status_cursor == nullptr || key.owner == nullptr) return;
  if (WriteIndexStatus(*key.status_cursor, status)) return;
  // A missing status record is made anew, so that the counts are kept.
  RecordPtr record = MakeStatusRecord(key.owner->table_number, key.key_number);
  StoreLe32(record->mutable_data().data() + kStatusCountOffset,
            status.entry_count);
  StoreLe32(record->mutable_data().data() + kStatusRebuildOffset,
            status.rebuild_mark);
  if (key.status_cursor->file().read_mode()) {
    RaiseFail(fail::kStatusWriteReadMode);
  }
  CursorSet(*key.status_cursor, std::move(record), /*insert_first=*/true);
}

void AddKeyEntryCount(PtfKey& key, int64_t delta) {
  if (delta == 0) return;
  IndexStatus status = ReadKeyStatus(key);
  const int64_t count = std::max<int64_t>(0, status.entry_count + delta);
  status.entry_count = static_cast<uint32_t>(count);
  WriteKeyStatus(key, status);
}

void LowerRebuildMark(PtfKey& key, uint32_t record) {
  IndexStatus status = ReadKeyStatus(key);
  if (status.rebuild_mark != 0 && status.rebuild_mark <= record) return;
  status.rebuild_mark = record;
  WriteKeyStatus(key, status);
}

// --- Key upkeep
// --------------------------------------------------------------------

int UpdateKeys(PtfTable& table, std::span<const uint8_t> new_row,
               std::span<const uint8_t> old_row, const StoredNumber& record,
               bool append, size_t key_count) {
  const uint32_t number = NumberValue(record);
  key_count = std::min(key_count, table.keys.size());
  for (size_t k = 0; k < key_count; ++k) {
    PtfKey& key = table.keys[k];
    if (key.is_dynamic()) continue;
    const bool deferred = append || (key.attributes & KeyAttr::kIndex) != 0;
    if (deferred) {
      const uint32_t mark = ReadKeyStatus(key).rebuild_mark;
      if (mark != 0 && number >= mark) continue;
    }
    const KeyCoder coder(table, key);
    RecordPtr fresh = EntryOfRow(table, key, coder, new_row, record);
    RecordPtr stale = EntryOfRow(table, key, coder, old_row, record);
    if (fresh != nullptr && stale != nullptr && SameKey(*fresh, *stale)) {
      continue;
    }
    if (deferred) {
      // Left to a later BUILD, which starts at the mark.
      LowerRebuildMark(key, number);
      continue;
    }
    PtfFile& set = *key.records;
    int64_t delta = 0;
    if (fresh != nullptr) {
      // Without DUP the entry's key is the value alone: an entry found
      // with it belongs to another row.
      if (!key.has_dup() && FindExact(set, *fresh) != nullptr) {
        UpdateKeys(table, old_row, new_row, record, /*append=*/false, k);
        return fileaccess::kErrCreatesDuplicateKey;
      }
      InsertRecord(set, std::move(fresh));
      ++delta;
    }
    if (stale != nullptr) {
      RecordNode* found = FindExact(set, *stale);
      if (found != nullptr && EntryNumberOf(*found) == record) {
        DeleteRecord(set, found);
        --delta;
      }
    }
    AddKeyEntryCount(key, delta);
  }
  return 0;
}

bool HasDuplicate(PtfTable& table, const PtfKey& key, bool current_row) {
  if (key.has_dup()) return false;
  const std::span<const uint8_t> buffer = RecordBuffer(table);
  const KeyCoder coder(table, key);
  if (coder.IsBlankForOpt(buffer)) return false;
  RecordPtr probe = MakeEmptyEntry(table, key, coder.size());
  coder.Encode(buffer, probe->bytes.data() + kEntryValueOffset);
  const RecordNode* found = FindExact(*key.records, *probe);
  if (found == nullptr) return false;
  return !current_row || EntryNumberOf(*found) != table.current_record;
}

// --- Row text
// -----------------------------------------------------------------------

void ConvertRowText(const PtfTable& table, std::span<uint8_t> row,
                    RowText direction) {
  if (!table.is_oem()) return;
  const auto convert = [direction](uint8_t* p, size_t n) {
    char* text = reinterpret_cast<char*>(p);
    if (direction == RowText::kToOem) {
      platform::AnsiToOem(text, n);
    } else {
      platform::OemToAnsi(text, n);
    }
  };
  for (const PtfField& f : table.fields) {
    if (f.over != 0 || f.size == 0) continue;
    if (f.offset > row.size() || f.size > row.size() - f.offset) continue;
    uint8_t* p = row.data() + f.offset;
    switch (f.type) {
      case FieldType::kString:
        convert(p, f.size);
        break;
      case FieldType::kCstring:
        convert(p, std::find(p, p + f.size, 0) - p);
        break;
      case FieldType::kPstring:
        convert(p + 1, std::min<size_t>(p[0], f.size - 1));
        break;
      default:
        break;
    }
  }
}

// --- Hooks
// --------------------------------------------------------------------------

namespace {

class AcceptEveryRow final : public RowFilter {
 public:
  bool Accept(const PtfTable& /*table*/) override { return true; }
};

}  // namespace

std::unique_ptr<RowFilter> NullFilterEvaluator::Compile(
    const PtfTable& /*table*/, std::string_view /*expression*/,
    int* /*error*/) {
  return std::make_unique<AcceptEveryRow>();
}

uint32_t BuildPercent(uint32_t position, uint32_t key_count, uint64_t rows_done,
                      uint64_t rows_expected) {
  if (key_count == 0) return 0;
  uint64_t percent =
      uint64_t{position > 0 ? position - 1 : 0} * 100 / key_count;
  if (key_count <= 100 && rows_expected > 0) {
    percent += 100 * rows_done / (rows_expected * key_count);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(percent, 100));
}

// --- BUILD
// --------------------------------------------------------------------------

namespace {

// The record set holds this many changed pages: the build writes its
// progress (counts and a commit) and goes on.
constexpr uint32_t kBuildCommitPages = 400;
// The open mode of a table opened for its build: read/write, deny write.
constexpr uint32_t kBuildOpenMode =
    open_mode::kAccessReadWrite | open_mode::kShareDenyWrite;

// Makes the private record set of a dynamic index anew, with a fresh
// status record.
void RenewPrivateSet(PtfTable& table, PtfKey& key) {
  key.status_cursor.reset();
  key.private_records = table.engine->NewPrivateRecordSet();
  key.records = key.private_records.get();
  key.status_cursor = std::make_unique<PtfCursor>(key.records);
  CursorSet(*key.status_cursor,
            MakeStatusRecord(table.table_number, key.key_number),
            /*insert_first=*/true);
}

// Deletes every entry of `key` whose record number is `from` or more and
// returns how many entries remain.
uint32_t DeleteEntriesFrom(PtfTable& table, PtfKey& key, uint32_t from) {
  PtfFile& set = *key.records;
  if (from <= 1) {
    // Record numbers start at 1: every entry goes.
    uint8_t prefix[kEntryValueOffset];
    WriteEntryPrefix(table, key, prefix);
    DeletePrefixRecords(set, prefix);
    return 0;
  }
  const RecordPtr probe = MakeKindProbe(table.table_number, key.key_number);
  RecordNode* node = FindNext(set, *probe);
  uint32_t kept = 0;
  while (IsEntryOf(table, key, node)) {
    if (NumberValue(EntryNumberOf(*node)) >= from) {
      const RecordPtr at = CopyKey(*node);
      DeleteRecord(set, node);
      node = FindNext(set, *at);
    } else {
      ++kept;
      node = FindNext(set, *node);
    }
  }
  return kept;
}

bool KeyHasEntries(const PtfTable& table, const PtfKey& key) {
  const RecordPtr probe = MakeKindProbe(table.table_number, key.key_number);
  return IsEntryOf(table, key, FindNext(*key.records, *probe));
}

// The error a failed sort gives the build.
int SortError(int finish_result) {
  return finish_result == kSortTooManyRuns ? fileaccess::kErrInsufficientMemory
                                           : fileaccess::kErrFileSystemError;
}

// One BUILD of one key, from the start number on.
class KeyBuild {
 public:
  KeyBuild(PtfTable& table, PtfKey& key, const BuildOptions& options,
           uint32_t position, uint32_t key_count)
      : table_(table),
        key_(key),
        options_(options),
        position_(position),
        key_count_(key_count),
        dynamic_(key.is_dynamic()) {}

  int Run() {
    if (key_.components.empty()) return 0;
    const bool full = table_.full_build();
    if (dynamic_) {
      RenewPrivateSet(table_, key_);
      start_ = 1;
    } else {
      start_ = full ? 1 : ReadKeyStatus(key_).rebuild_mark;
      if (start_ == 0) return 0;
    }
    if (dynamic_) {
      kept_ = 0;
    } else if ((key_.attributes & KeyAttr::kIndex) != 0 || full) {
      kept_ = DeleteEntriesFrom(table_, key_, start_);
    } else {
      kept_ = ReadKeyStatus(key_).entry_count;
    }
    // While the build runs the status says from where rows may be missing,
    // so that every commit on the way leaves it truthful.
    WriteStatus(start_);

    const KeyCoder coder(table_, key_);
    ExternalSorter sorter(SortItemType(coder.size() + kEntryNumberSize),
                          table_.engine->fs());
    if (const int r = Scan(coder, &sorter); r != 0) return Fail(r);
    if (const int r = sorter.FinishInput(); r != kSortOk) {
      return Fail(SortError(r));
    }
    if (const int r = Insert(coder.size(), &sorter); r != 0) return Fail(r);

    WriteStatus(lowest_duplicate_);
    if (!dynamic_) {
      if (const int r = key_.records->access().Commit(*key_.records); r != 0) {
        return r;
      }
    }
    return lowest_duplicate_ != 0 ? fileaccess::kErrCreatesDuplicateKey : 0;
  }

 private:
  void WriteStatus(uint32_t mark) {
    IndexStatus status = ReadKeyStatus(key_);
    status.entry_count = kept_;
    if (!dynamic_) status.rebuild_mark = mark;
    WriteKeyStatus(key_, status);
  }

  // Step 3: the rows from the start number on, into the sort.
  int Scan(const KeyCoder& coder, ExternalSorter* sorter) {
    PtfFile& file = *table_.file;
    const StoredNumber& table_number = table_.table_number;
    std::vector<uint8_t> own_buffer;
    std::span<uint8_t> buffer;
    if (table_.record_buffer != nullptr && table_.record_length > 0) {
      buffer = {table_.record_buffer, table_.record_length};
    } else {
      own_buffer.assign(table_.record_length, 0);
      buffer = own_buffer;
    }
    const uint32_t rows = RowCount(file, table_number);
    const uint64_t expected = rows > kept_ ? rows - kept_ : 0;
    uint64_t step = 0;
    if (options_.progress != nullptr) {
      const uint32_t interval =
          std::clamp<uint32_t>(options_.progress->Interval(), 1, 100);
      step = std::max<uint64_t>(1, expected * interval / 100);
    }

    std::vector<uint8_t> item(coder.size() + kEntryNumberSize);
    const bool filter_reads_records =
        options_.filter != nullptr && options_.filter->ReadsRecords();
    uint64_t done = 0;
    const RecordPtr probe =
        MakeDataProbe(table_number, StoredNumberOf(start_ - 1));
    RecordNode* row = FindNext(file, *probe);
    while (IsTableRecord(row, table_number, RecordKind::kData)) {
      const StoredNumber number = RowNumberOf(*row);
      const auto data = row->data();
      const size_t n = std::min(data.size(), buffer.size());
      std::copy_n(data.begin(), n, buffer.begin());
      std::fill(buffer.begin() + n, buffer.end(), 0);
      ConvertRowText(table_, buffer, RowText::kFromOem);
      ++done;
      // The filter and the progress report run code of the runtime, which
      // may read pages: the row is found again by its number after them
      // (after the filter only when it says it may read records).
      bool find_again = false;
      bool keep = !coder.IsBlankForOpt(buffer);
      if (keep && options_.filter != nullptr) {
        keep = options_.filter->Accept(table_);
        find_again = filter_reads_records;
      }
      if (keep) {
        coder.Encode(buffer, item.data());
        std::copy(number.begin(), number.end(), item.end() - kEntryNumberSize);
        sorter->Add(item);
      }
      if (step != 0 && done % step == 0) {
        find_again = true;
        const bool cancelled = options_.progress->Report(
            BuildPercent(position_, key_count_, done, expected));
        if (cancelled || !table_.is_open()) {
          return fileaccess::kErrBuildCancelled;
        }
      }
      if (find_again) {
        const RecordPtr at = MakeDataProbe(table_number, number);
        row = FindNext(file, *at);
      } else {
        row = FindNext(file, *row);
      }
    }
    return 0;
  }

  // Step 4: the sorted pairs become entries.
  int Insert(size_t size, ExternalSorter* sorter) {
    PtfFile& set = *key_.records;
    const bool dup = key_.has_dup();
    const bool index = (key_.attributes & KeyAttr::kIndex) != 0;
    // Into a key without entries the sorted entries go one after another
    // through a cursor, and equal values meet as neighbours; otherwise each
    // is looked up first.
    const bool empty = !KeyHasEntries(table_, key_);
    PtfCursor cursor(&set);
    std::vector<uint8_t> previous;
    SortItem item;
    SortNext next;
    while ((next = sorter->Next(&item)) == SortNext::kItem) {
      const std::span<const uint8_t> value(item.data(), size);
      StoredNumber number;
      std::copy(item.end() - kEntryNumberSize, item.end(), number.begin());
      if (!dup) {
        // The value may be held already: in a key that was empty, only by
        // the previous pair (a lower record number); else by an entry.
        bool taken;
        bool by_other_row = true;
        if (empty) {
          taken = !previous.empty() &&
                  std::equal(value.begin(), value.end(), previous.begin());
        } else {
          RecordPtr probe = MakeEntryFromValue(table_, key_, value, number);
          const RecordNode* found = FindExact(set, *probe);
          taken = found != nullptr;
          by_other_row = taken && EntryNumberOf(*found) != number;
        }
        if (taken) {
          if (by_other_row) NoteDuplicate(NumberValue(number));
          continue;
        }
        previous.assign(value.begin(), value.end());
      }
      RecordPtr entry = MakeEntryFromValue(table_, key_, value, number);
      if (dup && !index && !empty && FindExact(set, *entry) != nullptr) {
        continue;
      }
      if (empty) {
        CursorInsert(cursor, std::move(entry));
      } else {
        InsertRecord(set, std::move(entry));
      }
      ++kept_;
      ++inserted_;
      if (!dynamic_ && set.cache().dirty_count() >= kBuildCommitPages) {
        WriteStatus(start_);
        if (const int r = set.access().Commit(set); r != 0) {
          committed_failure_ = true;
          return r;
        }
      }
    }
    return next == SortNext::kFailed ? SortError(kSortReadFailed) : 0;
  }

  void NoteDuplicate(uint32_t number) {
    if (lowest_duplicate_ == 0 || number < lowest_duplicate_) {
      lowest_duplicate_ = number;
    }
  }

  // A build that cannot finish leaves the key saying truthfully from where
  // rows may be missing: the entries it added are taken out again, the
  // status names the start number, and that is committed.
  int Fail(int result) {
    if (!table_.is_open()) return result;
    if (dynamic_) {
      RenewPrivateSet(table_, key_);
      return result;
    }
    // A failed commit has dropped the changes; the file holds the state of
    // the last commit, which is truthful.
    if (committed_failure_) return result;
    if (inserted_ > 0) kept_ = DeleteEntriesFrom(table_, key_, start_);
    WriteStatus(start_);
    key_.records->access().Commit(*key_.records);
    return result;
  }

  PtfTable& table_;
  PtfKey& key_;
  const BuildOptions& options_;
  const uint32_t position_;
  const uint32_t key_count_;
  const bool dynamic_;
  uint32_t start_ = 0;
  uint32_t kept_ = 0;
  uint64_t inserted_ = 0;
  uint32_t lowest_duplicate_ = 0;
  bool committed_failure_ = false;
};

// The frame of a BUILD operation: opens a table that is not open for the
// build (and closes it after), checks read/write access, puts the file
// into write mode; at the end switches FULLBUILD off and gives the
// progress hook its end.
class BuildOperation {
 public:
  BuildOperation(PtfTable& table, const BuildOptions& options)
      : table_(table), options_(options) {}

  ~BuildOperation() { table_.set_full_build(false); }

  // 0, or the error that refuses the build.
  int Begin() {
    if (!table_.is_open()) {
      const int opened = OpenTable(&table_, kBuildOpenMode);
      opened_here_ = true;
      if (opened != 0) return opened;
    }
    if ((table_.file->open_mode & open_mode::kAccessMask) !=
        open_mode::kAccessReadWrite) {
      return fileaccess::kErrAccessDenied;
    }
    table_.engine->protocol().BeginWrite(*table_.file);
    return 0;
  }

  // The operation's result from the build's `result`.
  int End(int result) {
    if (result == 0 && options_.progress != nullptr &&
        options_.progress->End()) {
      result = fileaccess::kErrBuildCancelled;
    }
    if (opened_here_) {
      const int closed = CloseTable(&table_);
      if (result == 0) result = closed;
    }
    return result;
  }

  // Runs `build` between Begin and End. A PtfFail closes a table opened
  // here without writing (it is marked damaged) and goes on to the frame.
  template <typename Build>
  int Run(Build build) {
    int result;
    try {
      result = Begin();
      if (result == 0) result = build();
    } catch (const PtfFail& failure) {
      // A table opened for the build alone is closed here; the caller's
      // own open table is left to the caller's landing point.
      if (opened_here_ && table_.is_open()) MarkDamaged(table_, failure.code());
      throw;
    }
    return End(result);
  }

 private:
  PtfTable& table_;
  const BuildOptions& options_;
  bool opened_here_ = false;
};

// FULLBUILD: the table's character-set record becomes a snapshot of the
// engine's current tables, which the table then uses.
void ReplaceCharsetRecord(PtfTable& table) {
  PtfFile& file = *table.file;
  const RecordPtr probe = MakeCharsetProbe(table.table_number);
  if (RecordNode* old = FindExact(file, *probe)) DeleteRecord(file, old);
  table.charset =
      std::make_unique<CharsetTables>(table.engine->current_charset);
  std::vector<uint8_t> data(kCharsetDataSize);
  data[kCharsetFlagOffset] = table.is_oem() ? kCharsetOemFlag : 0;
  std::copy(table.charset->bytes.begin(), table.charset->bytes.end(),
            data.begin() + kCharsetTablesOffset);
  InsertRecord(file, MakeRecord(probe->key(), data));
}

}  // namespace

int BuildKey(PtfTable& table, PtfKey& key, const BuildOptions& options,
             uint32_t position, uint32_t key_count) {
  return KeyBuild(table, key, options, position, key_count).Run();
}

int BuildKeyOperation(PtfTable& table, PtfKey& key,
                      const BuildOptions& options) {
  BuildOperation op(table, options);
  return op.Run([&] { return BuildKey(table, key, options, 1, 1); });
}

int BuildAllKeys(PtfTable& table, bool pack, const BuildOptions& options) {
  BuildOperation op(table, options);
  return op.Run([&] {
    if (table.full_build()) ReplaceCharsetRecord(table);
    uint32_t count = 0;
    for (const PtfKey& key : table.keys) {
      if ((key.attributes & KeyAttr::kIndex) == 0) ++count;
    }
    int result = 0;
    uint32_t position = 0;
    for (PtfKey& key : table.keys) {
      if ((key.attributes & KeyAttr::kIndex) != 0) continue;
      result = BuildKey(table, key, options, ++position, count);
      if (result != 0) break;
    }
    if (pack) {
      CommitProtocol& protocol = table.engine->protocol();
      const int committed = protocol.Commit(*table.file);
      if (committed == 0) {
        protocol.TruncateAtClose(*table.file);
      } else if (result == 0) {
        result = committed;
      }
    }
    return result;
  });
}

int SetDynamicComponents(PtfTable& table, PtfKey& key,
                         std::optional<std::string_view> text) {
  if (!text) return fileaccess::kErrInsufficientMemory;
  if (text->empty()) return 0;
  if (!key.is_dynamic()) return fileaccess::kErrInvalidIndexString;
  std::vector<PtfKeyComponent> components;
  uint64_t size = 0;
  std::string_view rest = *text;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    bool descending = false;
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) {
      descending = item.front() == '-';
      item.remove_prefix(1);
    }
    const auto field = std::find_if(
        table.fields.begin(), table.fields.end(), [&](const PtfField& f) {
          return !item.empty() && fileaccess::EqualIgnoringCase(f.name, item);
        });
    if (field == table.fields.end() || field->element_count > 1) {
      return fileaccess::kErrInvalidIndexString;
    }
    size += field->size;
    if (size > kMaxKeySize) return fileaccess::kErrInvalidIndexString;
    components.push_back(PtfKeyComponent{
        static_cast<uint32_t>(field - table.fields.begin()), descending});
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  key.components = std::move(components);
  return 0;
}

int BuildDynamicIndex(PtfTable& table, PtfKey& key,
                      std::optional<std::string_view> text,
                      const BuildOptions& options) {
  if (const int r = SetDynamicComponents(table, key, text); r != 0) {
    table.set_full_build(false);
    return r;
  }
  return BuildKeyOperation(table, key, options);
}

}  // namespace ptf
