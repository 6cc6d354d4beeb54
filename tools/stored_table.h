// Read-only access to the tables of a PTF file as they are stored, for the
// tools that look at files (ptf-dump and the tests of the tools).
//
// A StoredTable opens one table of a file with access mode 0x40 (read only,
// deny none) and without a declared record layout, so that the engine loads
// the table's stored definition: the fields, keys and memos it reports are
// the file's own. Rows are read in record-number order with the engine's
// record operations, each read in its own access period (the file is
// released between two rows, as the driver does after every operation), so
// that other stations can go on committing while a table is read. Nothing
// is ever written: the file is opened without write access.
//
// A damaged file raises PtfFail inside the engine; every operation here
// catches it and answers 90 "File System Error", with the failure's code in
// fail_code().
#ifndef TOOLS_STORED_TABLE_H_
#define TOOLS_STORED_TABLE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"
#include "ptf/table/ptf_table.h"

namespace ptf::tools {

// The open mode of every read: read access, others may read and write.
inline constexpr uint32_t kReadOnlyDenyNone = 0x40;

class StoredTable {
 public:
  // `engine` is not owned and must outlive the table. `owner` is the owner
  // password the file is enciphered with; empty for a plain file.
  explicit StoredTable(PtfEngine* engine, std::string owner = "");
  // Closes the table when it is open.
  ~StoredTable();
  StoredTable(const StoredTable&) = delete;
  StoredTable& operator=(const StoredTable&) = delete;

  // Opens table `table_name` of the data file `file` (completed as the
  // engine completes names: ".PTF" added when it has no extension) with its
  // stored definition. Returns 0 or the error code: 2 when the file or the
  // table does not exist, 36 when the file is not a PTF file (or is
  // enciphered and the owner password is missing or wrong), 45 for an
  // invalid name, 90 for a damaged file.
  int Open(const std::string& file, const std::string& table_name);

  // Closes the table; 0 or an error code. Nothing when it is not open.
  int Close();

  bool is_open() const { return table_ != nullptr && table_->is_open(); }

  // The engine's view of the open table: fields, keys and memos as stored,
  // the record length, the full name.
  const PtfTable& table() const { return *table_; }

  // The number of rows as the table's status record holds it; 0 or an error
  // code.
  int RowCount(uint32_t* count);

  // The number of index entries of key `key_number` (0-based); 0 or an
  // error code.
  int KeyEntryCount(uint8_t key_number, uint32_t* count);

  // Starts reading at the first row (record-number order).
  void Rewind();

  // Starts reading in the order of key `key_number` (0-based), at its first
  // entry: rows without an entry of an OPT key are passed over. 0, or 37
  // when the table is not open, or 38 when it has no such key.
  int StartKey(uint8_t key_number);

  // Reads the next row (in the order of the last Rewind or StartKey) into
  // row() and the memo values. Returns 0, 33 "Record Not Available" after
  // the last row, or an error code.
  int Next();

  // The row last read: record length bytes.
  std::span<const uint8_t> row() const { return row_; }
  // Its record number.
  uint32_t record_number() const;

  // The PtfFail code of the last operation that answered 90; 0 otherwise.
  int fail_code() const { return fail_code_; }

 private:
  template <class Fn>
  int Guarded(Fn&& fn);

  PtfEngine* const engine_;
  const std::string owner_;
  std::string declared_name_;
  fileaccess::FileDescriptor descriptor_;
  std::unique_ptr<PtfTable> table_;
  std::vector<uint8_t> row_;
  int fail_code_ = 0;
};

// The names of the tables of `file`, in key order, the file opened with the
// owner password `owner` (empty: none). Returns 0 or the error code of
// opening the file (as StoredTable::Open).
int ListStoredTables(PtfEngine* engine, const std::string& file,
                     const std::string& owner, std::vector<std::string>* names,
                     int* fail_code);

// What a name designates, looked at before it is opened as a PTF file.
enum class FileShape {
  kMissing,    // nothing by that name, or a name that cannot be looked at
  kDirectory,  // a directory
  kNotPlain,   // a device, pipe, socket or dangling link
  kEmpty,      // a plain file of 0 bytes
  kWrongSize,  // shorter than a PTF header, or not whole 64-byte blocks
  kPtfSize,    // a size a PTF file can have
};

// The shape of the file `file` names (completed as the engine completes
// names); `size` receives its size in bytes (0 unless a plain file).
FileShape ShapeOf(PtfEngine& engine, const std::string& file, uint64_t* size);

// Why a file of this shape cannot be read at all, for the shapes that no
// PTF file has before it is opened (directory, not plain, empty); empty for
// the others, which the engine judges.
std::string ShapeProblem(FileShape shape);

// The reason opening a file of shape `shape` failed with `code`: the error
// text, and where the file only looks like a PTF file from its size, what
// it may be instead: enciphered with an owner password (`with_password`
// false: the hint to give it with --password; true: the password may be
// wrong) or damaged.
std::string OpenErrorText(int code, int fail_code, FileShape shape,
                          uint64_t size, bool with_password);

// The text of an error code returned here: the file access layer's text,
// and for 90 the failure code behind it.
std::string StoredErrorText(int code, int fail_code);

}  // namespace ptf::tools

#endif  // TOOLS_STORED_TABLE_H_
