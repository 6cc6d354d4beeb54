/*
 * Interprets the driver commands of a table. ParseCommand picks a switch by its first letter,
 * checks the switch's whole name against the text with the engine's upper-case map, and splits off
 * the value. RunDriverCommand then hands that value to the switch's handler, which answers with
 * the old setting and applies the new one only when a value was given. ApplyDriverString sends
 * each piece of the driver string through the same path. PNMQ finds its target in a process-wide
 * map, guarded by a mutex and filled by RegisterTableNameQueue. TCF reads the transaction of the
 * current context.
 */
#include "ptf/driver/driver_options.h"

#include <map>
#include <mutex>

#include "ptf/driver/driver_context.h"
#include "ptf/keys/keys.h"
#include "ptf/table/table_directory.h"
#include "ptf/tree/cursor.h"

namespace ptf {

namespace {

// The switch names, as the interpreter compares them.
constexpr std::string_view kDecimalCheck = "DECIMALCHECK";
constexpr std::string_view kFullBuild = "FULLBUILD";
constexpr std::string_view kFlags = "FLAGS";
constexpr std::string_view kNameQueue = "PNMQ";
constexpr std::string_view kNextName = "PNM";
constexpr std::string_view kControlFile = "TCF";
constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";
constexpr char kValueMark = '=';
// The access mode of a file opened for one PNMQ command alone: read only,
// denying nothing.
constexpr uint32_t kNameQueueOpenMode = 0x40;

// The registered queues by number; last is the number handed out most recently, and the search for
// the next free number starts from it.
struct Queues {
  std::mutex mutex;
  std::map<uint32_t, TableNameQueue*> registered;
  uint32_t last = 0;
};

// A function-local static, so the map exists from its first use on.
Queues& NameQueues() {
  static Queues queues;
  return queues;
}

// Unregistered numbers give null. That includes 0, which RegisterTableNameQueue never hands out.
TableNameQueue* FindQueue(uint32_t number) {
  Queues& q = NameQueues();
  std::lock_guard<std::mutex> lock(q.mutex);
  const auto it = q.registered.find(number);
  return it == q.registered.end() ? nullptr : it->second;
}

// Whether `text` begins with `name`, letter case ignored by the runtime's
// upper-case map.
bool StartsWithName(const DriverTable& table, std::string_view text,
                    std::string_view name) {
  // Only the text is upper-cased, so the name must be an upper-case constant. A text shorter than
  // the name never matches; for example, "fullbuild" matches FULLBUILD, but "full" does not.
  if (text.size() < name.size()) return false;
  const CharsetTables& charset = table.engine->current_charset;
  for (size_t i = 0; i < name.size(); ++i) {
    if (charset.Upper(static_cast<uint8_t>(text[i])) !=
        static_cast<uint8_t>(name[i])) {
      return false;
    }
  }
  return true;
}

// A command split into its switch and its value.
struct Command {
  std::string_view name;             // one of the switch names
  std::optional<std::string> value;  // the text after "=", when given
};

std::optional<Command> ParseCommand(const DriverTable& table,
                                    std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view name;
  switch (table.engine->current_charset.Upper(static_cast<uint8_t>(text[0]))) {
    case 'D':
      name = kDecimalCheck;
      break;
    case 'F':
      // "F" means FULLBUILD only when that whole name follows; anything else is taken as FLAGS.
      // The check below then rejects a text such as "FX".
      name = StartsWithName(table, text, kFullBuild) ? kFullBuild : kFlags;
      break;
    case 'P':
      // "PNMQ=3" selects PNMQ, while "PNM" fails the PNMQ test and falls to PNM, which then
      // matches.
      name = StartsWithName(table, text, kNameQueue) ? kNameQueue : kNextName;
      break;
    case 'T':
      name = kControlFile;
      break;
    default:
      return std::nullopt;
  }
  if (!StartsWithName(table, text, name)) return std::nullopt;
  Command command{name, std::nullopt};
  // Only spaces and then "=" may follow the name. In "FLAGSX=3" the scan stops at "X", so no value
  // is set and the command is only a query.
  size_t i = name.size();
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == kValueMark) {
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    // The value is all the rest of the text, including any later switches. ApplyDriverString on
    // "/FULLBUILD=ON/TCF=x" hands FULLBUILD the value "ON/TCF=x", which still begins with ON.
    command.value = std::string(text.substr(i));
  }
  return command;
}

// A value read as a decimal number: leading digits, 0 without any.
uint32_t DecimalValue(std::string_view value) {
  // Reading stops at the first non-digit: "12ab" gives 12 and "" gives 0. The unsigned arithmetic
  // wraps modulo 2^32.
  uint32_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

std::optional<std::string> DecimalCheck(DriverTable& t,
                                        const std::optional<std::string>& v) {
  // Any value that does not begin with OFF turns the check back on, "=X" included.
  std::string answer(t.decimal_check_off ? kOff : kOn);
  if (v) t.decimal_check_off = StartsWithName(t, *v, kOff);
  return answer;
}

std::optional<std::string> FullBuild(DriverTable& t,
                                     const std::optional<std::string>& v) {
  std::string answer(t.full_build() ? kOn : kOff);
  // Only a value that begins with ON sets the switch; any other value, even an empty one, clears
  // it.
  if (v) t.set_full_build(StartsWithName(t, *v, kOn));
  return answer;
}

// The flags word is the rebuild mark of the rows' index status record.
std::optional<std::string> Flags(DriverTable& t,
                                 const std::optional<std::string>& v) {
  // Without an open file there is no answer, and no change is made.
  if (!t.file_open()) return std::nullopt;
  PtfCursor& cursor = *t.row_status_cursor;
  IndexStatus status = ReadIndexStatus(cursor);
  std::string answer = std::to_string(status.rebuild_mark);
  if (v) {
    // The write protocol is begun on the file before the status record is rewritten.
    t.engine->protocol().BeginWrite(*t.file);
    status.rebuild_mark = DecimalValue(*v);
    if (!WriteIndexStatus(cursor, status)) {
      // A missing status record is made, with zero counts, and then set.
      CursorSet(cursor,
                MakeStatusRecord(t.table_number, RecordKind::kRowsIndex),
                /*insert_first=*/true);
      WriteIndexStatus(cursor, status);
    }
  }
  return answer;
}

void DeliverNames(PtfFile& file, TableNameQueue& queue) {
  for (const std::string& name : ListTableNames(file)) queue.Add(name);
}

std::optional<std::string> NameQueue(DriverTable& t,
                                     const std::optional<std::string>& v) {
  // A missing value or an unregistered number finds no queue, and nothing is done. PNMQ itself
  // never answers.
  TableNameQueue* queue = v ? FindQueue(DecimalValue(*v)) : nullptr;
  if (queue == nullptr) return std::nullopt;
  if (t.file_open()) {
    DeliverNames(*t.file, *queue);
    return std::nullopt;
  }
  // The file named by the table's name, opened for this command alone.
  std::string physical;
  std::string table_name;
  // A name that cannot be split delivers no names.
  if (SplitName(*t.engine, t.name, &physical, &table_name) != 0) {
    return std::nullopt;
  }
  OpenFileList& list = t.engine->FilesFor(t);
  OpenFileEntry* entry = nullptr;
  const int opened =
      list.Acquire(t.engine, physical, kNameQueueOpenMode, t.owner, &entry);
  // Releases the entry on every path out once Acquire has been called, whether or not the acquire
  // succeeded.
  struct Release {
    OpenFileList& list;
    OpenFileEntry* entry;
    ~Release() { list.Release(entry); }
  } release{list, entry};
  // Names are delivered only when Acquire returned 0.
  if (opened == 0) DeliverNames(*entry->file, *queue);
  return std::nullopt;
}

std::optional<std::string> NextName(DriverTable& t,
                                    const std::optional<std::string>& v) {
  if (!t.file_open()) return std::nullopt;
  // Without a value, the successor of the empty name is asked for.
  return NextTableName(*t.file, v.value_or(std::string()));
}

std::optional<std::string> ControlFile(const std::optional<std::string>& v) {
  // The transaction is the current context's, so TCF reads and sets the same control file from any
  // table.
  PtfTransaction& transaction = DriverContext::Current().transaction();
  std::optional<std::string> answer;
  // An empty control file gives no answer rather than an empty string.
  if (!transaction.control_file().empty()) {
    answer = transaction.control_file();
  }
  if (v) transaction.set_control_file(*v);
  return answer;
}

}  // namespace

uint32_t RegisterTableNameQueue(TableNameQueue* queue) {
  Queues& q = NameQueues();
  std::lock_guard<std::mutex> lock(q.mutex);
  // Numbering starts at 1. The loop skips 0 after a wrap, and any number still registered, so no
  // two live queues ever share a number.
  do {
    ++q.last;
  } while (q.last == 0 || q.registered.count(q.last) != 0);
  q.registered[q.last] = queue;
  return q.last;
}

void UnregisterTableNameQueue(uint32_t number) {
  Queues& q = NameQueues();
  std::lock_guard<std::mutex> lock(q.mutex);
  // Erasing a number that is not registered changes nothing.
  q.registered.erase(number);
}

std::optional<std::string> RunDriverCommand(DriverTable& table,
                                            std::string_view text) {
  const std::optional<Command> command = ParseCommand(table, text);
  if (!command) return std::nullopt;
  const std::optional<std::string>& value = command->value;
  // ParseCommand only ever yields one of the name constants, so the last case left is TCF.
  if (command->name == kDecimalCheck) return DecimalCheck(table, value);
  if (command->name == kFullBuild) return FullBuild(table, value);
  if (command->name == kFlags) return Flags(table, value);
  if (command->name == kNameQueue) return NameQueue(table, value);
  if (command->name == kNextName) return NextName(table, value);
  return ControlFile(value);
}

void ApplyDriverString(DriverTable& table) {
  // A copy: a switch may not change the string it is read from, but the
  // scan must not depend on that.
  const std::string driver_string = table.driver_string;
  for (size_t slash = driver_string.find('/'); slash != std::string::npos;
       slash = driver_string.find('/', slash + 1)) {
    RunDriverCommand(table, std::string_view(driver_string).substr(slash + 1));
  }
}

}  // namespace ptf
