/*
 * Opens one table of a PTF file read-only with deny-none sharing and walks its rows, in stored
 * order or along one of its keys, giving row and key-entry counts and the current record number.
 * Every engine call goes through Guarded, which turns a PtfFail into the file-system error code
 * and an allocation failure into the out-of-memory code. Open must succeed before the other calls,
 * which otherwise return the not-open code. The free functions list a file's table names, classify
 * a path by its directory entry, and build error texts whose hint depends on that classification.
 */
#include "tools/stored_table.h"

#include <algorithm>
#include <new>
#include <utility>

#include "fileaccess/driver_interface.h"
#include "fileaccess/error_texts.h"
#include "platform/directory.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"

namespace ptf::tools {

using fileaccess::DriverOp;

StoredTable::StoredTable(PtfEngine* engine, std::string owner)
    : engine_(engine), owner_(std::move(owner)) {}

StoredTable::~StoredTable() { Close(); }

template <class Fn>
int StoredTable::Guarded(Fn&& fn) {
  // Cleared first so a failure code from an earlier call is never reported against this one.
  fail_code_ = 0;
  try {
    return fn();
  } catch (const PtfFail& failure) {
    fail_code_ = failure.code();
    // A damaged table gives up its locks instead of writing anything.
    if (table_ != nullptr && table_->is_open()) {
      MarkDamaged(*table_, failure.code());
    }
    // The caller sees only the generic code; the engine's own code stays in fail_code_ for
    // StoredErrorText.
    return fileaccess::kErrFileSystemError;
  } catch (const std::bad_alloc&) {
    // fail_code_ stays 0 here, so StoredErrorText adds no engine code to this error.
    return fileaccess::kErrInsufficientMemory;
  }
}

int StoredTable::Open(const std::string& file, const std::string& table_name) {
  // Any table already open is closed first and its close result is dropped.
  Close();
  declared_name_ = file + std::string(kTableSeparator) + table_name;
  descriptor_ = fileaccess::FileDescriptor();
  descriptor_.name = fileaccess::TextRef::Nul(declared_name_.c_str());
  if (!owner_.empty()) {
    descriptor_.owner = fileaccess::TextRef::Nul(owner_.c_str());
  }
  table_ = std::make_unique<PtfTable>(engine_);
  const int rc = Guarded([this] {
    if (const int attached = AttachTable(table_.get(), &descriptor_);
        attached != 0) {
      return attached;
    }
    // Opening starts an access that is ended at once; an open error wins over the end error, and a
    // table left open after a failed open is still ended and then closed.
    int opened = OpenTable(table_.get(), kReadOnlyDenyNone);
    if (table_->is_open()) {
      const int ended = EndTableAccess(*table_);
      if (opened == 0) opened = ended;
    }
    if (opened != 0) {
      CloseTable(table_.get());
      return opened;
    }
    // The engine reads rows into the declaration's buffer; this table
    // declares none, so it gets one of the stored record length.
    row_.assign(std::max<uint32_t>(table_->record_length, 1), 0);
    // The max with 1 keeps the buffer non-empty when the stored record length is 0.
    table_->record_buffer = row_.data();
    // Positions at the start in stored order, so Next walks stored order until StartKey picks a
    // key.
    SetFile(*table_);
    return 0;
  });
  // A failed Open keeps no table, so Close and the destructor have nothing to close.
  if (rc != 0) table_.reset();
  return rc;
}

int StoredTable::Close() {
  if (table_ == nullptr) return 0;
  const int rc = Guarded([this] { return CloseTable(table_.get()); });
  // The table is dropped even when CloseTable fails, so the object always ends closed; the
  // destructor ignores the result.
  table_.reset();
  row_.clear();
  return rc;
}

int StoredTable::RowCount(uint32_t* count) {
  *count = 0;
  if (!is_open()) return fileaccess::kErrFileNotOpen;
  return Guarded([this, count] {
    // Each count is followed by AfterOperation for its driver operation; the count's own error
    // wins over the after-operation error, as in Next.
    const int rc = RecordsFile(*table_, count);
    const int ended = AfterOperation(*table_, DriverOp::kRECORDSfile, false);
    return rc != 0 ? rc : ended;
  });
}

int StoredTable::KeyEntryCount(uint8_t key_number, uint32_t* count) {
  *count = 0;
  if (!is_open()) return fileaccess::kErrFileNotOpen;
  // Key numbers index table_->keys: with two keys, 0 and 1 are accepted and 2 gives the
  // invalid-key-file code.
  if (key_number >= table_->keys.size()) {
    return fileaccess::kErrInvalidKeyFile;
  }
  return Guarded([this, key_number, count] {
    const int rc = RecordsKey(*table_, table_->keys[key_number], count);
    const int ended = AfterOperation(*table_, DriverOp::kRECORDSkey, false);
    return rc != 0 ? rc : ended;
  });
}

void StoredTable::Rewind() {
  if (is_open()) SetFile(*table_);
}

int StoredTable::StartKey(uint8_t key_number) {
  if (!is_open()) return fileaccess::kErrFileNotOpen;
  if (key_number >= table_->keys.size()) {
    return fileaccess::kErrInvalidKeyFile;
  }
  return Guarded(
      [this, key_number] { return SetKey(*table_, table_->keys[key_number]); });
}

int StoredTable::Next() {
  if (!is_open()) return fileaccess::kErrFileNotOpen;
  return Guarded([this] {
    const int rc = ptf::Next(*table_);
    const int ended = AfterOperation(*table_, DriverOp::kNEXT, false);
    return rc != 0 ? rc : ended;
  });
}

uint32_t StoredTable::record_number() const {
  // 0 when no table is open.
  return table_ == nullptr ? 0 : NumberValue(table_->current_record);
}

int ListStoredTables(PtfEngine* engine, const std::string& file,
                     const std::string& owner, std::vector<std::string>* names,
                     int* fail_code) {
  names->clear();
  *fail_code = 0;
  std::string physical;
  std::string table_name;
  // Only the physical file is used; any table part of the name is ignored.
  if (const int rc = SplitName(*engine, file, &physical, &table_name);
      rc != 0) {
    return rc;
  }
  OpenFileList& files = engine->process_files();
  OpenFileEntry* entry = nullptr;
  int rc = 0;
  try {
    // The file is taken from the engine's list of open files and must be released below whether or
    // not reading the names succeeded.
    rc = files.Acquire(engine, physical, kReadOnlyDenyNone, owner, &entry);
    if (rc == 0) *names = ListTableNames(*entry->file);
  } catch (const PtfFail& failure) {
    *fail_code = failure.code();
    rc = fileaccess::kErrFileSystemError;
  } catch (const std::bad_alloc&) {
    rc = fileaccess::kErrInsufficientMemory;
  }
  if (entry != nullptr) {
    try {
      files.Release(entry);
    } catch (const PtfFail& failure) {
      // A release failure is reported only when nothing failed before, so the first error wins.
      if (rc == 0) {
        *fail_code = failure.code();
        rc = fileaccess::kErrFileSystemError;
      }
    }
  }
  return rc;
}

FileShape ShapeOf(PtfEngine& engine, const std::string& file, uint64_t* size) {
  *size = 0;
  std::string physical;
  std::string table_name;
  if (SplitName(engine, file, &physical, &table_name) != 0) {
    return FileShape::kMissing;
  }
  // Hidden, system and directory entries are asked for too, so such paths are classified instead
  // of looking missing.
  const std::vector<platform::DirEntry> entries = platform::ListDirectory(
      physical,
      platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory);
  // A name with wild cards lists several entries: the engine refuses it.
  if (entries.size() != 1) return FileShape::kMissing;
  const platform::DirEntry& entry = entries.front();
  if ((entry.attributes & platform::kAttrDirectory) != 0) {
    return FileShape::kDirectory;
  }
  if ((entry.attributes & platform::kAttrSystem) != 0) {
    return FileShape::kNotPlain;
  }
  *size = entry.size;
  // A zero-byte file is kEmpty rather than kWrongSize, so it gets its own message from
  // ShapeProblem.
  if (entry.size == 0) return FileShape::kEmpty;
  // Every PTF file holds its header and is read and written in whole
  // blocks, so no other size is a PTF file's.
  if (entry.size < static_cast<uint64_t>(kHeaderSize) ||
      entry.size % static_cast<uint64_t>(kCipherBlockSize) != 0) {
    return FileShape::kWrongSize;
  }
  return FileShape::kPtfSize;
}

std::string ShapeProblem(FileShape shape) {
  switch (shape) {
    case FileShape::kDirectory:
      return "it is a directory, not a PTF file";
    case FileShape::kNotPlain:
      return "it is not a plain file (a device, pipe, socket or broken link)";
    case FileShape::kEmpty:
      return "the file is empty (0 bytes), not a PTF file";
    case FileShape::kMissing:
    case FileShape::kWrongSize:
    case FileShape::kPtfSize:
      break;
  }
  // kMissing, kWrongSize and kPtfSize give an empty text; OpenErrorText covers the size cases.
  return "";
}

std::string OpenErrorText(int code, int fail_code, FileShape shape,
                          uint64_t size, bool with_password) {
  std::string text = StoredErrorText(code, fail_code);
  const bool unreadable = code == fileaccess::kErrInvalidDataFile ||
                          code == fileaccess::kErrFileSystemError;
  // Only the invalid-data and file-system codes get a hint; any other code keeps its plain text.
  if (!unreadable) return text;
  if (shape == FileShape::kWrongSize) {
    return text + " (not a PTF file: no PTF file is " + std::to_string(size) +
           " bytes long)";
  }
  // kMissing, kEmpty, kDirectory and kNotPlain get no hint here, since ShapeProblem already names
  // those.
  if (shape != FileShape::kPtfSize) return text;
  if (with_password) {
    return text +
           " (the password may be wrong, or the file is damaged or not a PTF "
           "file)";
  }
  return text +
         " (the file may be enciphered with an owner password: give it with "
         "--password; or it is damaged or not a PTF file)";
}

std::string StoredErrorText(int code, int fail_code) {
  std::string text = fileaccess::ErrorTextFor(code);
  // An engine failure code 17 with the file-system error gives the base text followed by "("
  // kFailReportText ", code 17)".
  if (code == fileaccess::kErrFileSystemError && fail_code != 0) {
    text += " (" + std::string(kFailReportText) + ", code " +
            std::to_string(fail_code) + ")";
  }
  return text;
}

}  // namespace ptf::tools
