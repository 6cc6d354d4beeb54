/*
 * Holds one FileErrorState per thread, made lazily by CurrentErrorState, and every public call
 * goes through it, doing nothing once the thread's state is gone. PostError fills the code and the
 * text, SetDriverError fills the driver code and driver text, and the readers return them.
 * SaveErrors and RestoreErrors push and pop whole copies on a linked chain hung from `saved`.
 * ReportDeclarationError builds a driver code from a per-kind table of texts and default words,
 * then hands it to SetDriverError. ErrorStateSnapshot copies the fields and writes them back on
 * destruction.
 */
#include "fileaccess/error_state.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fileaccess/error_texts.h"
#include "fileaccess/text.h"
#include "platform/errors.h"

namespace fileaccess {

namespace {

// Set when the thread's state has been destroyed. Trivially destructible, so
// it stays readable during the rest of the thread's teardown.
thread_local bool tls_state_gone = false;

// Its destructor raises the flag, so that calls made later in the same thread's teardown find no
// state instead of reaching a destroyed one.
struct StateHolder {
  FileErrorState state;
  ~StateHolder() { tls_state_gone = true; }
};

// Writes `text` into the whole fixed-width field through StoreFixed, which is given the full size
// N.
template <size_t N>
void Store(std::array<char, N>* field, std::string_view text) {
  StoreFixed(text, field->data(), N);
}

// Returns all N characters, trailing padding included; callers clip them when they need the bare
// text.
template <size_t N>
std::string_view View(const std::array<char, N>& field) {
  return std::string_view(field.data(), N);
}

// Declaration-mismatch reports.
constexpr std::string_view kMismatch =
    "Component does not match physical file structure";
constexpr std::string_view kNoLabel = "No Name or Label Specified";
constexpr std::string_view kUnknownReport = "Unknown Error";
constexpr std::string_view kUnknownWord = "UNKNOWN";

// One entry per DeclarationKind, in enum order 0 to 6, because the entries are looked up by the
// kind's value.
struct KindReports {
  std::string_view name;
  std::vector<std::string_view> texts;  // by report code
};

// Never deleted, so the table stays usable at any point of teardown. Each texts list is indexed by
// report code, and UNKNOWN has none, so every code of that kind counts as out of range.
const std::vector<KindReports>& Reports() {
  static const std::vector<KindReports>* reports = new std::vector<KindReports>{
      {"SYSTEM",
       {"Internal Error:  Property cannot be set",
        "Dynamic File Support Not Found", "No File Driver Specified"}},
      {"FILE", {kMismatch, kMismatch}},
      {"FIELD",
       {kMismatch, kNoLabel, "Data type not supported",
        "Number of dimensions is greater than that supported by the file "
        "driver",
        "Field is larger than the maximum supported by the file driver",
        kMismatch}},
      {"MEMO/BLOB",
       {kMismatch, kNoLabel, "Too Many Memos defined",
        "Memo is larger than the maximum size supported by the file driver",
        "Driver does not support BLOBs", "Driver does not support MEMOs",
        "Driver does not support BINARY memos or blobs", kMismatch}},
      {"KEY", {kMismatch, kNoLabel, "Too Many Keys defined", kMismatch}},
      {"COMPONENT",
       {kMismatch, "Driver does not support Descending Key Components",
        "Driver does not support mixed Ascending and Descending Key "
        "Components"}},
      {"UNKNOWN", {}},
  };
  return *reports;
}

// Supplies the attribute word when the caller gives none. Any pair not listed below answers
// UNKNOWN, including all codes of SYSTEM, FILE, UNKNOWN and of kinds out of range.
std::string_view DefaultWord(int32_t kind, int32_t report_code) {
  switch (kind) {
    case kDeclField:
      switch (report_code) {
        case 1:
          return "LABEL";
        case 2:
          return "TYPE";
        case 3:
          return "DIM";
        case 4:
        case 5:
          return "SIZE";
      }
      break;
    case kDeclMemoBlob:
      switch (report_code) {
        case 1:
          return "LABEL";
        case 2:
          return "MEMO/BLOB";
        case 3:
          return "SIZE";
        case 4:
        case 5:
          return "TYPE";
        case 6:
          return "BINARY";
      }
      break;
    case kDeclKey:
      switch (report_code) {
        case 1:
          return "LABEL";
        case 2:
          return "KEY";
      }
      break;
    case kDeclComponent:
      if (report_code == 1 || report_code == 2) return "ASCENDING";
      break;
  }
  return kUnknownWord;
}

}  // namespace

// Starts the three text fields as blanks; the numbers and the table start at zero or null.
FileErrorState::FileErrorState() {
  text.fill(' ');
  driver_text.fill(' ');
  driver_code.fill(' ');
}

// Leaves `saved` alone, so the save chain and the snapshot can manage it apart from the copied
// values.
void FileErrorState::CopyFieldsFrom(const FileErrorState& other) {
  os_error = other.os_error;
  code = other.code;
  table = other.table;
  text = other.text;
  driver_text = other.driver_text;
  driver_code = other.driver_code;
}

// The flag is checked before the thread_local is touched, so after teardown no new holder is made.
// Before that, the holder is constructed on the first call that gets past the check.
FileErrorState* CurrentErrorState() {
  if (tls_state_gone) return nullptr;
  thread_local StateHolder holder;
  return &holder.state;
}

void ClearError() {
  FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  s->os_error = 0;
  s->code = 0;
  s->table = nullptr;
  s->text.fill(' ');
  s->driver_text.fill(' ');
  s->driver_code.fill(' ');
}

void PostError(int32_t code) {
  FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  s->os_error = platform::LastError();
  // A code of 0 means "use the OS error": with a last error of 5 the code becomes 305.
  s->code = code == kNoError ? kErrOsBase + s->os_error : code;
  s->table = nullptr;
  const std::string text = ErrorTextFor(s->code);
  const std::string_view trimmed = TrimLeadingBlanks(text);
  // Leading blanks are dropped before the cut to kErrorTextLimit (255), so the 256th character
  // stays a blank. For example, 300 x's are stored as 255 x's and one blank.
  Store(&s->text, trimmed.substr(0, kErrorTextLimit));
}

void SetDriverError(std::string_view code_text,
                    std::optional<std::string_view> text) {
  FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  const std::string_view code =
      TrimLeadingBlanks(code_text).substr(0, kDriverCodeSize);
  // The driver code is stored in either case; only the driver text differs between the two paths.
  Store(&s->driver_code, code);
  if (text.has_value()) {
    Store(&s->driver_text, TrimLeadingBlanks(*text).substr(0, kErrorTextLimit));
    return;
  }
  // The code is at most 80 characters, so room is at least 255 - 3 - 80 = 172 and never wraps. For
  // example, an 80-character code leaves 172 characters for the text of 90.
  const std::string_view stored = Clip(code);
  constexpr std::string_view kSeparator = " : ";
  std::string first = ErrorTextFor(kErrFileSystemError);
  const size_t room = kErrorTextLimit - kSeparator.size() - stored.size();
  if (first.size() > room) first.resize(room);
  Store(&s->driver_text, first + std::string(kSeparator) + std::string(stored));
}

void SetErrorTable(FileDescriptor* table) {
  FileErrorState* s = CurrentErrorState();
  if (s != nullptr) s->table = table;
}

int32_t ERRORCODE() {
  const FileErrorState* s = CurrentErrorState();
  return s == nullptr ? kErrNoThreadState : s->code;
}

std::string ERROR() {
  const FileErrorState* s = CurrentErrorState();
  return s == nullptr ? std::string(kErrorTextSize, ' ')
                      : std::string(View(s->text));
}

std::string DriverErrorCode() {
  const FileErrorState* s = CurrentErrorState();
  return s == nullptr ? std::string(kDriverCodeSize, ' ')
                      : std::string(View(s->driver_code));
}

std::string DriverErrorText() {
  const FileErrorState* s = CurrentErrorState();
  return s == nullptr ? std::string() : std::string(Clip(View(s->driver_text)));
}

FileDescriptor* ErrorTable() {
  const FileErrorState* s = CurrentErrorState();
  return s == nullptr ? nullptr : s->table;
}

// The last error is captured first, so that RestoreErrors can hand it back to the platform.
void SaveErrors() {
  FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  s->os_error = platform::LastError();
  auto copy = std::make_unique<FileErrorState>();
  // The new copy takes over the existing chain before it becomes the head, so repeated saves form
  // a stack, newest first.
  copy->CopyFieldsFrom(*s);
  copy->saved = std::move(s->saved);
  s->saved = std::move(copy);
}

// Pops the head: its fields overwrite the state, its predecessor becomes the new head, and the
// popped copy is freed when `top` leaves scope.
void RestoreErrors() {
  FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  if (s->saved != nullptr) {
    std::unique_ptr<FileErrorState> top = std::move(s->saved);
    s->CopyFieldsFrom(*top);
    s->saved = std::move(top->saved);
  }
  // Runs even with nothing saved, so the platform's last error always ends up equal to the state's
  // os_error.
  platform::SetLastError(s->os_error);
}

int32_t ReportDeclarationError(int32_t kind, int32_t report_code,
                               std::optional<std::string_view> word,
                               int32_t item) {
  const auto& reports = Reports();
  std::string_view kind_name;
  std::string text;
  // A kind outside 0..6 is reported under the SYSTEM name with "Unknown Error". For example, kind
  // 9 gives "SYSTEM : 4 : UNKNOWN : D00002".
  if (kind < 0 || kind > kDeclUnknown) {
    kind_name = reports[kDeclSystem].name;
    text = kUnknownReport;
  } else {
    const KindReports& r = reports[static_cast<size_t>(kind)];
    kind_name = r.name;
    // A code past the kind's list is unknown. For example, FIELD code 9 is unknown because FIELD
    // has 6 texts.
    if (report_code < 0 || static_cast<size_t>(report_code) >= r.texts.size()) {
      text = kUnknownReport;
    } else {
      // A replaceable text is tried first. FIELD (2) code 2 looks up 200000 + 20000 + 2 + 1 =
      // 220003, and an empty answer falls back to the built-in text.
      text = ReplaceableText(kDeclarationTextBase + 10000 * kind + report_code +
                             1);
      if (text.empty()) text = r.texts[static_cast<size_t>(report_code)];
    }
  }
  const std::string_view attribute =
      word.has_value() ? *word : DefaultWord(kind, report_code);
  char code_number[24];
  // The code is widened before the + 1, so even INT32_MAX cannot overflow. For example, code 2
  // prints "D00003".
  std::snprintf(code_number, sizeof code_number, "D%05lld",
                static_cast<long long>(report_code) + 1);
  std::string code_text(kind_name);
  code_text += " : " + std::to_string(item) + " : ";
  code_text += attribute;
  code_text += " : ";
  code_text += code_number;
  // The text is passed explicitly, so the driver text is the report itself and not the "File
  // System Error : code" form.
  SetDriverError(code_text, text);
  return kErrInvalidRecordDeclaration;
}

// With no thread state nothing is copied and valid_ stays false, so the destructor writes nothing
// back.
ErrorStateSnapshot::ErrorStateSnapshot() {
  const FileErrorState* s = CurrentErrorState();
  if (s == nullptr) return;
  copy_.CopyFieldsFrom(*s);
  valid_ = true;
}

// Restores only the copied fields; any saves pushed while the snapshot was alive stay on the
// chain.
ErrorStateSnapshot::~ErrorStateSnapshot() {
  if (!valid_) return;
  FileErrorState* s = CurrentErrorState();
  if (s != nullptr) s->CopyFieldsFrom(copy_);
}

}  // namespace fileaccess
