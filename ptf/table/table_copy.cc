#include "ptf/table/table_copy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileaccess/error_texts.h"
#include "fileaccess/file_service.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/ptf_file.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/ordered_append.h"
#include "ptf/tree/record_tree.h"

namespace ptf {

namespace {

// Open modes: read only or read and write, deny none.
constexpr uint32_t kReadDenyNone = 0x40;
constexpr uint32_t kReadWriteDenyNone = 0x42;
// A record number must stay below this, as IssueNumber keeps it.
constexpr uint64_t kNumberLimit = 0xFE000000u;
// The record number at the end of an index entry.
constexpr size_t kEntryNumberSize = 4;

enum class Presence { kMissing, kPresent, kUnknown };

Presence FileAt(platform::FileSystem& fs, const std::string& name) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  options.share = platform::FileShare::kDenyNone;
  std::unique_ptr<platform::File> file;
  switch (fs.Open(name, options, &file)) {
    case platform::kErrNone:
      return Presence::kPresent;
    case platform::kErrFileNotFound:
      return Presence::kMissing;
    default:
      return Presence::kUnknown;
  }
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// `number` raised by `base`; the copy must not run out of numbers.
uint32_t Raised(uint32_t number, uint32_t base) {
  const uint64_t raised = uint64_t{number} + base;
  if (raised >= kNumberLimit) RaiseFail(fail::kNumbersExhausted);
  return static_cast<uint32_t>(raised);
}

void InsertNameRecord(PtfFile& file, std::string_view table_name,
                      const StoredNumber& number) {
  RecordPtr record = MakeNameProbe(table_name);
  std::copy(number.begin(), number.end(), record->mutable_data().begin());
  InsertRecord(file, std::move(record));
}

void DeleteNameRecord(PtfFile& file, std::string_view table_name) {
  const RecordPtr probe = MakeNameProbe(table_name);
  if (RecordNode* found = FindExact(file, *probe)) DeleteRecord(file, found);
}

// Gives a record of the source table, `bytes` with its first `key_length`
// bytes the key, the table prefix `table` and its record numbers raised by
// `base`; *highest is raised to the highest record number it carries.
void Renumber(std::span<uint8_t> bytes, size_t key_length,
              const StoredNumber& table, uint32_t base, uint32_t* highest) {
  if (key_length <= kKindOffset) RaiseFail(fail::kTableRecordShort);
  std::copy(table.begin(), table.end(), bytes.begin());
  const uint8_t kind = bytes[kKindOffset];
  uint8_t* number = nullptr;
  if (kind == RecordKind::kData || kind == RecordKind::kMemoChunk) {
    if (key_length < kRowKeySize) RaiseFail(fail::kTableRecordShort);
    number = bytes.data() + kRecordNumberOffset;
  } else if (kind <= RecordKind::kLastIndexEntry) {
    // The record number ends the entry (its key or its data).
    if (bytes.size() < kKindProbeSize + kEntryNumberSize) {
      RaiseFail(fail::kTableRecordShort);
    }
    number = bytes.data() + bytes.size() - kEntryNumberSize;
  } else if (kind == RecordKind::kIndexStatus) {
    if (bytes.size() - key_length < kStatusDataSize) {
      RaiseFail(fail::kTableRecordShort);
    }
    uint8_t* mark = bytes.data() + key_length + kStatusRebuildOffset;
    // A mark of 0 says the index is complete; any other is a record number.
    if (const uint32_t value = LoadLe32(mark); value != 0) {
      StoreLe32(mark, Raised(value, base));
    }
    return;
  }
  if (number != nullptr) {
    const uint32_t raised = Raised(LoadBe32(number), base);
    StoreBe32(number, raised);
    *highest = std::max(*highest, raised);
  }
  // Definition chunks and the character-set record go over unchanged.
}

// Copies every record of table `from_table` of `from` into `to` as table
// `to_table` with record numbers raised by `base`; with `move` each source
// record is deleted once copied. Returns the highest record number given
// out (`base` when none).
uint32_t CopyRecords(PtfFile& from, const StoredNumber& from_table, PtfFile& to,
                     const StoredNumber& to_table, uint32_t base, bool move) {
  uint32_t highest = base;
  const RecordPtr start = MakeRecord(from_table, {});
  const auto in_table = [&](const RecordNode* r) {
    return r != nullptr && r->key_length >= kTablePrefixSize &&
           std::equal(from_table.begin(), from_table.end(), r->bytes.begin());
  };
  const bool same = &from == &to;
  RecordNode* record = FindNext(from, *start);
  if (!move && !same) {
    // The copies arrive in key order, and no record of the target has the
    // new table's prefix: they are packed straight into new leaves. Nodes
    // of `from` stay valid while only `to` changes.
    OrderedAppend append(&to, to_table);
    std::vector<uint8_t> copy;
    while (in_table(record)) {
      copy.assign(record->bytes.begin(), record->bytes.end());
      Renumber(copy, record->key_length, to_table, base, &highest);
      append.Add(RecordView{copy, record->key_length, 0});
      record = FindNext(from, *record);
    }
    append.Finish();
    return highest;
  }
  // A change of `from` (a move, or a copy within the file) goes on from a
  // copy of the key; each copy goes right after the one before it, through
  // an insert cursor.
  PtfCursor insert(&to);
  while (in_table(record)) {
    RecordPtr copy = MakeRecord(record->key(), record->data());
    Renumber(copy->bytes, copy->key_length, to_table, base, &highest);
    const RecordPtr key = CopyKey(*record);
    if (move) DeleteRecord(from, record);
    CursorInsert(insert, std::move(copy));
    record = FindNext(from, *key);
  }
  return highest;
}

// The whole data file `physical` copied or moved to `target`. Returns 0
// when done; anything else leaves the work to the table copy.
int CopyWholeFile(PtfTable* source, const std::string& physical,
                  std::string_view target, CopyKind kind) {
  PtfEngine& engine = *source->engine;
  platform::FileSystem& fs = *engine.fs();
  std::string destination;
  const std::string full = FullPath(engine, target);
  if (engine.names().IsDirectory(full)) {
    destination = full + "/" + BaseName(physical);
  } else {
    std::string table_name;
    if (SplitName(engine, target, &destination, &table_name) != 0) return -1;
  }
  if (destination == physical) return -1;
  if (FileAt(fs, destination) != Presence::kMissing) return -1;

  OpenFileList& list = engine.FilesFor(*source);
  OpenFileEntry* entry = nullptr;
  int rc = -1;
  try {
    rc = list.Acquire(
        &engine, physical,
        kind == CopyKind::kCopy ? kReadDenyNone : kReadWriteDenyNone,
        source->owner, &entry);
    PtfFile& file = *entry->file;
    if (rc == 0 && kind == CopyKind::kCopy) {
      // The reader slot keeps every other station's commit out until the
      // copy is made.
      rc = engine.protocol().AccessCheck(file, /*wait=*/true);
      if (rc == 0) {
        rc = fileaccess::CopyWholeFile(fs, *file.os_file.handle(), destination);
      }
    } else if (rc == 0) {
      // Another table of this process works on the file: it is not moved
      // from under it.
      if (entry->users > 1) rc = -1;
      // A pending commit log is settled where its transaction control file
      // is found, before the file moves away from it.
      if (rc == 0) {
        engine.protocol().BeginWrite(file);
        rc = engine.protocol().AccessCheck(file, /*wait=*/true);
      }
    }
    const int released = list.Release(entry);
    if (rc == 0) rc = released;
  } catch (const PtfFail&) {
    // A damaged file is left to the table copy, which reports it.
    if (entry != nullptr) {
      try {
        list.Release(entry);
      } catch (const PtfFail&) {
      }
    }
    return -1;
  }
  if (rc == 0 && kind == CopyKind::kRename) {
    rc = fileaccess::MoveWholeFile(fs, physical, destination);
  }
  return rc;
}

// The target file of a table copy, taken from the shared list unless it is
// the source's own file.
struct Target {
  PtfFile* file = nullptr;
  OpenFileList* list = nullptr;
  OpenFileEntry* entry = nullptr;
  std::string physical;
  bool created = false;  // the copy made the file

  // Gives the file back to the list; a file the copy made is deleted when
  // the copy failed and nobody else uses it.
  int Release(PtfEngine& engine, bool failed) {
    if (entry == nullptr) return 0;
    const bool last = entry->users == 1;
    OpenFileEntry* e = entry;
    entry = nullptr;
    const int rc = list->Release(e);
    if (failed && created && last) engine.fs()->Delete(physical);
    return rc;
  }
};

int CopyTableRecords(PtfTable* source, std::string_view target_name,
                     CopyKind kind) {
  PtfEngine& engine = *source->engine;
  CommitProtocol& protocol = engine.protocol();
  const bool move = kind == CopyKind::kRename;
  std::string source_physical;
  std::string source_table;
  if (const int r =
          SplitName(engine, source->name, &source_physical, &source_table)) {
    return r;
  }
  Target target;
  std::string target_table;
  if (const int r =
          SplitName(engine, target_name, &target.physical, &target_table)) {
    return r;
  }
  // Two names of one file (a link on the way) are one file: the copy must
  // not wait for its own reader slot.
  const std::optional<platform::NetworkName> source_where =
      platform::ResolveNetworkName(source_physical);
  const bool same_file =
      target.physical == source_physical ||
      (source_where &&
       source_where == platform::ResolveNetworkName(target.physical));
  if (same_file && target_table == source_table) {
    return fileaccess::kErrAccessDenied;
  }

  const int opened =
      OpenTable(source, same_file || move ? kReadWriteDenyNone : kReadDenyNone);
  if (opened != 0) {
    CloseTable(source);
    return opened;
  }
  PtfFile& from = *source->file;
  int rc = 0;
  try {
    if (same_file) {
      target.file = &from;
    } else {
      target.created =
          FileAt(*engine.fs(), target.physical) == Presence::kMissing;
      target.list = &engine.FilesFor(*source);
      rc = target.list->Acquire(&engine, target.physical, kCreateTableMode,
                                source->owner, &target.entry);
      target.file = target.entry->file.get();
    }
    if (rc == 0) {
      PtfFile& to = *target.file;
      protocol.BeginWrite(to);
      if (move) protocol.BeginWrite(from);
      const std::optional<StoredNumber> existing = FindTable(to, target_table);
      if (existing && move) {
        rc = fileaccess::kErrAccessDenied;
      } else {
        if (existing) {
          DeleteNameRecord(to, target_table);
          DeleteTableRecords(to, *existing);
        }
        if (same_file && move) {
          DeleteNameRecord(from, source_table);
          InsertNameRecord(from, target_table, source->table_number);
        } else {
          const StoredNumber table = IssueNumber(to);
          const uint32_t base = NumberValue(IssueNumber(to));
          const uint32_t highest =
              CopyRecords(from, source->table_number, to, table, base, move);
          SetLastNumber(to, StoredNumberOf(highest));
          InsertNameRecord(to, target_table, table);
          if (move) DeleteNameRecord(from, source_table);
        }
        // The target first: the source loses its records only once the
        // copy is on disk.
        rc = protocol.Commit(to);
      }
      if (rc != 0) {
        protocol.Discard(to);
        if (!same_file) protocol.Discard(from);
      }
    }
  } catch (const PtfFail& failure) {
    if (target.file != nullptr && !same_file) protocol.Discard(*target.file);
    try {
      target.Release(engine, /*failed=*/true);
    } catch (const PtfFail&) {
    }
    MarkDamaged(*source, failure.code());
    throw;
  }
  const int closed = CloseTable(source);
  const int released = target.Release(engine, rc != 0);
  if (rc == 0) rc = closed;
  if (rc == 0) rc = released;
  return rc;
}

}  // namespace

int CopyTable(PtfTable* source, std::string_view target, CopyKind kind) {
  if (target.empty()) return fileaccess::kErrInvalidFilename;
  if (source->is_open()) return fileaccess::kErrFileAlreadyOpen;
  if (target.find(kTableSeparator) == std::string_view::npos &&
      source->name.find(kTableSeparator) == std::string::npos) {
    std::string physical;
    std::string table_name;
    if (SplitName(*source->engine, source->name, &physical, &table_name) == 0 &&
        CopyWholeFile(source, physical, target, kind) == 0) {
      return 0;
    }
  }
  return CopyTableRecords(source, target, kind);
}

}  // namespace ptf
