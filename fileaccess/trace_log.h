// The trace log of one table: a text file the file access layer appends
// to while a program traces a table (switched on and off with a table
// property). It holds the table's declaration when it is switched on, one
// entry per operation (time, table, operation name, key, result) and the
// lines the driver or the program write to it.
//
// Tracing never fails an operation: a log that cannot be created stays off,
// and a write that fails is dropped (bytes a short write left behind are
// cut off again when the file allows), while later lines go on at the same
// place. No call throws, and none changes the thread's last platform error
// (platform::LastError). The file is created readable and writable by its
// owner only (it may show names and keys of a customer's data); an existing
// file keeps its permissions and is appended to, never truncated. It never
// holds a password (declarations show an owner as "******").
//
// The file goes through the platform::FileSystem given, opened for writing
// with sharing deny-none, so that other programs may read (or tail) it while
// it grows. Lines are written with one WriteAt each at the end offset the
// log keeps (the file's size when opened, advanced by every line written),
// end with "\n" and are not flushed to stable storage.
//
// An operation's entry (WriteEntry) is one line of five fields separated by
// tabs ("\t", shown here as <TAB>):
//   <date and time><TAB><table><TAB><operation><TAB><key><TAB><result>
// for example
//   2026-12-12 14:03:07.42<TAB>customer.ptf<TAB>OPEN<TAB><TAB>0
//   2026-12-12 14:03:07.45<TAB>customer.ptf<TAB>SETkey<TAB>CUS:IDKEY<TAB>35
// with the local time as YYYY-MM-DD HH:MM:SS.hh (hundredths of a second);
// the table's name; the operation's name (DriverOpName) or, for a code
// without a name, its decimal number; the key's label, empty for none; the
// result code in decimal. A tab, CR or LF inside the table's name or the
// key's label is written as a blank, so that every entry has five fields.
//
// Not thread-safe: the driver frame runs one operation at a time.
#ifndef FILEACCESS_TRACE_LOG_H_
#define FILEACCESS_TRACE_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"
#include "platform/file.h"

namespace fileaccess {

class TraceLog {
 public:
  // `fs` is not owned and must outlive the log. `driver_name` is shown in
  // the declaration text ("PTF").
  TraceLog(platform::FileSystem* fs, std::string driver_name);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Switches the log on under `file_name` (appending to an existing file,
  // creating it with owner-only permission otherwise), after closing the
  // file it had. Returns false, with the log off, when the file cannot be
  // opened (an empty name, a directory that does not exist).
  bool Open(const std::string& file_name);
  // Switches the log off.
  void Close();
  bool on() const;
  // The file name while the log is on, else empty.
  const std::string& file_name() const;

  // The two option bytes (properties 29481 and 29518); kept while the log
  // is off and across Open and Close, 0 at first. An index other than 0 or
  // 1 reads 0 and sets nothing.
  uint8_t option(int index) const;  // index 0 or 1
  void set_option(int index, uint8_t value);

  // The writers do nothing while the log is off.
  //
  // Writes the declaration of `table` (fileaccess/declaration_text.h, with
  // the driver name given to the constructor), one item per line; when the
  // declaration cannot be rendered, one line saying so instead.
  void WriteDeclaration(const FileDescriptor& table);
  // Writes one operation's entry: the local time, the table's name, the
  // operation's name (its code when it has none), the key's label (empty
  // for none) and the result code, in the form described above.
  void WriteEntry(std::string_view table_name, DriverOp op,
                  std::string_view key_label, int result);
  // Writes `text` followed by "\n", unchanged otherwise.
  void WriteLine(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fileaccess

#endif  // FILEACCESS_TRACE_LOG_H_
