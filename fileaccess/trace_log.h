// The trace log of one table: a text file the file access layer appends
// to while a program traces a table (switched on and off with a table
// property). It holds the table's declaration when it is switched on, one
// entry per operation (time, table, operation name, key, result) and the
// lines the driver or the program write to it.
//
// Tracing never fails an operation: a log that cannot be created stays off,
// and a write that fails is dropped. The file is created readable and
// writable by its owner only (it may show names and keys of a customer's
// data); it never holds a password (declarations show an owner as
// "******").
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
  // is off.
  uint8_t option(int index) const;  // index 0 or 1
  void set_option(int index, uint8_t value);

  // Writes the declaration of `table` (fileaccess/declaration_text.h).
  void WriteDeclaration(const FileDescriptor& table);
  // Writes one operation's entry: the local time, the table's name, the
  // operation's name (its code when it has none), the key's label (empty
  // for none) and the result code.
  void WriteEntry(std::string_view table_name, DriverOp op,
                  std::string_view key_label, int result);
  // Writes `text` as one line.
  void WriteLine(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fileaccess

#endif  // FILEACCESS_TRACE_LOG_H_
