// The driver's switches and the driver command interpreter.
//
// A command is a switch name, optionally followed by "=" and a value (the
// rest of the text). The first character picks the switch family ("D"
// DecimalCheck; "F" FULLBUILD, else FLAGS; "P" PNMQ, else PNM; "T" TCF)
// and the name must follow for its whole length, letter case ignored;
// characters after the name are not compared. The answer is the switch's
// value before the command. Commands reach the interpreter from the driver
// string of a table (every text after a "/", applied at each OPEN and
// SHARE) and from SEND.
#ifndef PTF_DRIVER_DRIVER_OPTIONS_H_
#define PTF_DRIVER_DRIVER_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ptf/driver/driver_table.h"

namespace ptf {

// Receives the table names that a PNMQ command delivers.
class TableNameQueue {
 public:
  virtual ~TableNameQueue() = default;
  virtual void Add(const std::string& table_name) = 0;
};

// Makes `queue` (not owned) known to PNMQ commands and returns the number
// that names it there (never 0). A number that names no registered queue
// makes PNMQ do nothing.
uint32_t RegisterTableNameQueue(TableNameQueue* queue);

// Forgets the queue registered as `number`.
void UnregisterTableNameQueue(uint32_t number);

// Carries out one driver command on `table` and returns its answer, or
// nothing when the command gives none (an unknown switch, FLAGS or PNM on
// a table whose file is not open, PNMQ, PNM without a successor).
std::optional<std::string> RunDriverCommand(DriverTable& table,
                                            std::string_view command);

// Applies the switches of the table's driver string: the interpreter runs
// on the text after every "/", and the answers are dropped.
void ApplyDriverString(DriverTable& table);

}  // namespace ptf

#endif  // PTF_DRIVER_DRIVER_OPTIONS_H_
