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
  // `engine` is not owned and must outlive the table.
  explicit StoredTable(PtfEngine* engine);
  // Closes the table when it is open.
  ~StoredTable();
  StoredTable(const StoredTable&) = delete;
  StoredTable& operator=(const StoredTable&) = delete;

  // Opens table `table_name` of the data file `file` (completed as the
  // engine completes names: ".PTF" added when it has no extension) with its
  // stored definition. Returns 0 or the error code: 2 when the file or the
  // table does not exist, 36 when the file is not a PTF file, 45 for an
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
  std::string declared_name_;
  fileaccess::FileDescriptor descriptor_;
  std::unique_ptr<PtfTable> table_;
  std::vector<uint8_t> row_;
  int fail_code_ = 0;
};

// The names of the tables of `file`, in key order. Returns 0 or the error
// code of opening the file (as StoredTable::Open).
int ListStoredTables(PtfEngine* engine, const std::string& file,
                     std::vector<std::string>* names, int* fail_code);

// The text of an error code returned here: the file access layer's text,
// and for 90 the failure code behind it.
std::string StoredErrorText(int code, int fail_code);

}  // namespace ptf::tools

#endif  // TOOLS_STORED_TABLE_H_
