// A scripted driver and console for tests of the repair run: the driver
// records every operation it receives and answers from two in-memory tables
// with chosen errors; the console records every box and status text and
// answers with scripted choices and key presses.
#ifndef REPAIR_TESTING_SCRIPTED_DRIVER_H_
#define REPAIR_TESTING_SCRIPTED_DRIVER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"
#include "platform/console.h"

namespace repair::testing {

// One operation as the driver received it.
struct OpRecord {
  fileaccess::DriverOp op;
  std::string table;  // "MCB" or "MCB:21:4:0"
  std::vector<std::intptr_t> words;
  std::string name;   // OPEN: the table's name, clipped
  int32_t recno = 0;  // the record buffer's RECNO when the op arrived
};

// A row of either table: its RECNO and the values of its memos by label.
struct ScriptedRow {
  int32_t recno = 0;
  std::map<std::string, std::string> memos;
};

class ScriptedDriver {
 public:
  ScriptedDriver();
  ~ScriptedDriver();

  // The driver entry to declare the tables with; it forwards to the
  // current ScriptedDriver.
  static fileaccess::DriverValue Entry(fileaccess::DriverOp op,
                                       fileaccess::FileDescriptor* table,
                                       fileaccess::OperationArgs args);

  // Rows of NewFile's MCB (walked in RECNO order) and OldFile's MCB.
  std::vector<ScriptedRow> new_rows;
  std::map<int32_t, ScriptedRow> old_rows;

  // Chosen failures: error code for OPEN of a table; for the n-th NEXT
  // (1-based); for GETfilekey or PUT of a RECNO.
  std::map<std::string, int32_t> open_error;
  std::map<int, int32_t> next_error;
  std::map<int32_t, int32_t> get_error;
  std::map<int32_t, int32_t> put_error;

  // Time each PUT takes, so that a person or a test can interrupt a walk.
  int put_delay_ms = 0;
  // Called with the RECNO of each PUT that succeeds (a test moves its clock
  // or holds a lock there).
  std::function<void(int32_t)> on_put;

  std::vector<OpRecord> ops;
  // What each PUT wrote: RECNO and the memo values of the new record.
  std::vector<ScriptedRow> puts;

  // The names of the operations received, "OPEN MCB" and so on.
  std::vector<std::string> OpNames() const;

 private:
  fileaccess::DriverValue Handle(fileaccess::DriverOp op,
                                 fileaccess::FileDescriptor* table,
                                 fileaccess::OperationArgs args);
  static std::string Label(const fileaccess::FileDescriptor* table);
  void Fail(fileaccess::FileDescriptor* table, int32_t code);
  void Succeed();

  size_t cursor_ = 0;  // next row of new_rows to read
  int nexts_ = 0;
};

// Halt of the scripted console: thrown instead of ending the process.
struct Halted {
  int exit_code;
};

class ScriptedConsole : public platform::Console {
 public:
  struct Box {
    platform::MessageBoxRequest request;
    int32_t errorcode_seen;  // ERRORCODE while the box was up
  };

  unsigned MessageBox(const platform::MessageBoxRequest& request) override;
  void OpenStatus() override { status_open = true; }
  void ShowStatus(const std::string& text) override;
  void CloseStatus() override { status_open = false; }
  bool StatusShown() override { return terminal; }
  void WriteLine(const std::string& text) override { lines.push_back(text); }
  bool KeyWaiting() override;
  int TakeKey() override;
  void Beep() override { ++beeps; }
  [[noreturn]] void Halt(int exit_code) override;

  // Key presses: the n-th ShowStatus (1-based) makes a key press wait.
  std::map<int, int> key_at_status;
  // Answers of the boxes that have more than one button, in order.
  std::deque<unsigned> answers;

  std::vector<Box> boxes;
  std::vector<std::string> statuses;
  // Lines written to standard error.
  std::vector<std::string> lines;
  // Whether the console is a terminal (the status display is shown).
  bool terminal = true;
  bool status_open = false;
  int beeps = 0;

 private:
  std::optional<int> waiting_key_;
};

}  // namespace repair::testing

#endif  // REPAIR_TESTING_SCRIPTED_DRIVER_H_
