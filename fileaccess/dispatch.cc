/*
 * Routes every table operation to the table's driver, and carries text arguments and results on a
 * per-thread stack. DispatchOperation handles calls that reach no driver and runs the one-shot
 * binding hook. Each named wrapper fixes one operation code and builds the argument words, and the
 * keyed ones send the key's owning table. Wrappers that pass or receive text wrap the call in a
 * TextScope, which notes the stack depth first and trims back to it on exit. The stack is a
 * thread_local vector reached through Texts, which returns null once the thread's channel has been
 * destroyed.
 */
#include "fileaccess/dispatch.h"

#include <utility>
#include <vector>

#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/thread_table_numbers.h"

namespace fileaccess {

namespace {

// Set once the thread's channel has been destroyed; trivially destructible,
// so it stays readable for the rest of the thread's teardown.
thread_local bool tls_texts_gone = false;

// The destructor sets the flag, so calls made later in thread teardown find no channel instead of
// a destroyed vector.
struct TextChannel {
  std::vector<std::string> texts;
  ~TextChannel() { tls_texts_gone = true; }
};

// Every caller checks for null: after teardown, pushes are dropped, pops give nullopt and the
// depth reads 0. The function-local channel is built on first use on each thread.
std::vector<std::string>* Texts() {
  if (tls_texts_gone) return nullptr;
  thread_local TextChannel channel;
  return &channel.texts;
}

// Leaves the channel at the depth it had when the scope began: texts pushed
// for the operation that the driver did not take, and results nobody took,
// do not leak into later operations.
class TextScope {
 public:
  TextScope() : depth_(TextDepth()) {}
  // The destructor also runs when the operation throws, so the trim happens on every exit.
  ~TextScope() { TrimTexts(depth_); }
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

  // The text the driver pushed during the operation, or "".
  std::string TakeResult() {
    // Only a text above the starting depth counts as a result, so a caller's older text is never
    // taken. For example, a scope that starts at depth 1 and sees no push still reads depth 1 and
    // returns "".
    if (TextDepth() <= depth_) return {};
    return PopText().value_or(std::string());
  }

 private:
  size_t depth_;
};

// A null key becomes a null table, which posts File Not Open instead of dereferencing the key.
DriverValue Keyed(DriverOp op, KeyDescriptor* key,
                  std::initializer_list<ArgWord> words) {
  return DispatchOperation(op, key == nullptr ? nullptr : key->owner, words);
}

}  // namespace

void PushText(std::string text) {
  if (auto* texts = Texts()) texts->push_back(std::move(text));
}

std::optional<std::string> PopText() {
  auto* texts = Texts();
  if (texts == nullptr || texts->empty()) return std::nullopt;
  std::string top = std::move(texts->back());
  texts->pop_back();
  return top;
}

size_t TextDepth() {
  auto* texts = Texts();
  return texts == nullptr ? 0 : texts->size();
}

void TrimTexts(size_t depth) {
  auto* texts = Texts();
  // Only shrinks the stack; a depth above the current size leaves it unchanged.
  if (texts != nullptr && texts->size() > depth) texts->resize(depth);
}

DriverValue DispatchOperation(DriverOp op, FileDescriptor* table,
                              OperationArgs args) {
  // The bool converts to 1 for BOF and EOF and to 0 for every other operation.
  const DriverValue failed = (op == DriverOp::kBOF || op == DriverOp::kEOF);
  if (table == nullptr) {
    PostError(kErrFileNotOpen);
    return failed;
  }
  // The hook is copied and the field cleared before the call, so a dispatch from inside the hook
  // does not run it again.
  if (table->binding_hook != nullptr) {
    const BindingHook hook = table->binding_hook;
    table->binding_hook = nullptr;
    hook(table);
  }
  if (table->driver_entry == nullptr) {
    constexpr int32_t kNoFileDriverSpecified = 2;
    PostError(ReportDeclarationError(kDeclSystem, kNoFileDriverSpecified,
                                     std::nullopt, 0));
    // Records the failing table, which the null-table path has none of.
    SetErrorTable(table);
    return failed;
  }
  // The driver's value is returned unchanged, and the error state is left as the driver set it.
  return table->driver_entry(op, table, args);
}

DriverValue Open(FileDescriptor* table, int32_t mode) {
  return DispatchOperation(DriverOp::kOPEN, table, {mode});
}

DriverValue Close(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kCLOSE, table);
}

void Destroy(FileDescriptor* table, int32_t word) {
  if (table == nullptr) return;
  // The hook is read before dispatch because the driver may clear destroy_hook during DESTROY; it
  // is stored back before it is called.
  const DestroyHook hook = table->destroy_hook;
  // The driver and the hook get the same one-word argument list.
  const ArgWord words[] = {word};
  const OperationArgs args(words, 1);
  DispatchOperation(DriverOp::kDESTROY, table, args);
  if (hook != nullptr) {
    table->destroy_hook = hook;
    hook(DriverOp::kDESTROY, table, args);
  }
  // A descriptor made later at the same address must not inherit the
  // number.
  ForgetThreadTableNumber(table);
}

DriverValue RecordsFile(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kRECORDSfile, table);
}

DriverValue SetFile(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kSETfile, table);
}

DriverValue SetFileKey(KeyDescriptor* key) {
  // The key both selects the table, through its owner, and is sent as the first word.
  return Keyed(DriverOp::kSETfilekey, key, {key});
}

DriverValue SetFilePtr(FileDescriptor* table, int32_t position) {
  return DispatchOperation(DriverOp::kSETfileptr, table, {position});
}

DriverValue SetKey(KeyDescriptor* key) {
  return Keyed(DriverOp::kSETkey, key, {key});
}

DriverValue SetKeyKey(KeyDescriptor* key, KeyDescriptor* second) {
  return Keyed(DriverOp::kSETkeykey, key, {key, second});
}

DriverValue SetKeyPtr(KeyDescriptor* key, int32_t position) {
  return Keyed(DriverOp::kSETkeyptr, key, {key, position});
}

DriverValue SetKeyKeyPtr(KeyDescriptor* key, int32_t position) {
  return Keyed(DriverOp::kSETkeykeyptr, key, {key, position});
}

DriverValue ResetFile(FileDescriptor* table, std::string position) {
  TextScope scope;
  // The text is pushed inside the scope, so it is removed if the driver does not pop it.
  PushText(std::move(position));
  return DispatchOperation(DriverOp::kRESETfile, table);
}

DriverValue ResetKey(KeyDescriptor* key, std::string position) {
  TextScope scope;
  PushText(std::move(position));
  return Keyed(DriverOp::kRESETkey, key, {key});
}

std::string PositionFile(FileDescriptor* table) {
  TextScope scope;
  DispatchOperation(DriverOp::kPOSITIONfile, table);
  // The result must be taken before the scope's destructor trims the channel.
  return scope.TakeResult();
}

std::string PositionKey(KeyDescriptor* key) {
  TextScope scope;
  Keyed(DriverOp::kPOSITIONkey, key, {key});
  return scope.TakeResult();
}

DriverValue Next(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kNEXT, table);
}

DriverValue Previous(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kPREVIOUS, table);
}

DriverValue GetFileKey(KeyDescriptor* key) {
  return Keyed(DriverOp::kGETfilekey, key, {key});
}

DriverValue GetFilePtr(FileDescriptor* table, int32_t position) {
  return DispatchOperation(DriverOp::kGETfileptr, table, {position});
}

DriverValue Put(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kPUT, table);
}

DriverValue RegetFile(FileDescriptor* table, std::string position) {
  TextScope scope;
  PushText(std::move(position));
  return DispatchOperation(DriverOp::kREGETfile, table);
}

DriverValue HoldFile(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kHOLDfile, table);
}

DriverValue HoldFileSec(FileDescriptor* table, int32_t seconds) {
  return DispatchOperation(DriverOp::kHOLDfilesec, table, {seconds});
}

DriverValue Watch(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kWATCH, table);
}

DriverValue LockFile(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kLOCKfile, table);
}

DriverValue Unlock(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kUNLOCK, table);
}

DriverValue Stream(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kSTREAM, table);
}

DriverValue Flush(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kFLUSH, table);
}

DriverValue StartTran(FileDescriptor* table, int32_t word) {
  return DispatchOperation(DriverOp::kSTARTRAN, table, {word});
}

DriverValue EndTran(FileDescriptor* table, int32_t word) {
  return DispatchOperation(DriverOp::kENDTRAN, table, {word});
}

DriverValue Commit(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kCOMMIT, table);
}

DriverValue Rollback(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kROLLBACK, table);
}

DriverValue BuildEvent(FileDescriptor* table) {
  return DispatchOperation(DriverOp::kBUILDevent, table);
}

}  // namespace fileaccess
