// The calling thread's error state: the result of the last table operation.
//
// Table operations never report failure through their value. The driver
// leaves the failed operation's code, its table and, where it has them, a
// driver-level code and text here; callers read ERRORCODE (and ERROR for the
// text) after each operation. Each thread has its own state, made cleared the
// first time the thread asks for it (asking never changes the platform's last
// error) and kept until the thread ends. After it has been destroyed at
// thread end, ERRORCODE answers 99 and the other operations do nothing.
#ifndef FILEACCESS_ERROR_STATE_H_
#define FILEACCESS_ERROR_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fileaccess/descriptors.h"

namespace fileaccess {

inline constexpr size_t kErrorTextSize = 256;
inline constexpr size_t kDriverCodeSize = 80;
// Texts are cut to this many characters, so the last one is always a blank.
inline constexpr size_t kErrorTextLimit = kErrorTextSize - 1;

struct FileErrorState {
  FileErrorState();
  FileErrorState(const FileErrorState&) = delete;
  FileErrorState& operator=(const FileErrorState&) = delete;

  // Copies every field but `saved` from `other`.
  void CopyFieldsFrom(const FileErrorState& other);

  int32_t os_error = 0;  // the platform's last error when posted or saved
  int32_t code = 0;      // 0: no error
  FileDescriptor* table = nullptr;
  std::array<char, kErrorTextSize> text;
  std::array<char, kErrorTextSize> driver_text;
  std::array<char, kDriverCodeSize> driver_code;
  std::unique_ptr<FileErrorState> saved;  // most recent SaveErrors copy
};

// The calling thread's state (made on first use), or null once it has been
// destroyed at thread end.
FileErrorState* CurrentErrorState();

// OS error := 0, code := 0, table := none, texts := blanks.
void ClearError();

// OS error := the platform's last error; code := `code`, or 300 + OS error
// when `code` is 0; table := none; text := ErrorTextFor(code) without
// leading blanks, cut to 255 characters and padded to 256. The driver code
// and text are left as they are.
void PostError(int32_t code);

// Driver code := `code_text` without leading blanks, cut to 80 characters,
// padded. Driver text := `text` without leading blanks, cut to 255, padded to
// 256; with no text, ErrorTextFor(90), " : " and the stored code text
// (unpadded), the first part shortened so that the whole fits 255.
void SetDriverError(std::string_view code_text,
                    std::optional<std::string_view> text = std::nullopt);

// table := `table`.
void SetErrorTable(FileDescriptor* table);

// The code; 99 when the calling thread has no state.
int32_t ERRORCODE();
// The text, 256 characters (callers clip trailing blanks); blanks without a
// state.
std::string ERROR();
// The driver-level code, 80 characters, blank-padded.
std::string DriverErrorCode();
// The driver-level text without its trailing blanks.
std::string DriverErrorText();
// The table the error concerns, or null.
FileDescriptor* ErrorTable();

// OS error := the platform's last error; then pushes a copy of the whole
// state (its saved reference included) and makes it the saved copy.
void SaveErrors();

// If there is a saved copy, copies it back over the state (bringing back the
// previous saved copy) and frees it. In every case sets the platform's last
// error to the state's OS error.
void RestoreErrors();

// Kinds of a declaration-mismatch report.
enum DeclarationKind : int32_t {
  kDeclSystem = 0,
  kDeclFile = 1,
  kDeclField = 2,
  kDeclMemoBlob = 3,
  kDeclKey = 4,
  kDeclComponent = 5,
  kDeclUnknown = 6,
};

// First replaceable text number of the declaration-mismatch texts: the text
// of (kind, report code) is number base + 10000 * kind + report code + 1.
inline constexpr int32_t kDeclarationTextBase = 200000;

// Fills the driver code and text with a declaration-mismatch report and
// returns 47 "Invalid Record Declaration", which the caller returns as its
// operation's code. `item` is the field, memo or key position counted from 1,
// key position * 1000 + component position for a component, 0 for the file.
// `word` (none: the default for the kind and report code) names the
// attribute. The driver code reads "<KIND> : <item> : <word> : D<code+1>",
// the code with five digits, e.g. "FIELD : 5 : TYPE : D00003".
int32_t ReportDeclarationError(int32_t kind, int32_t report_code,
                               std::optional<std::string_view> word,
                               int32_t item);

// Snapshot of every field of the calling thread's state but the saved copy,
// written back when the snapshot ends. Modal services (the message box) use
// it so that they never change what ERRORCODE returns.
class ErrorStateSnapshot {
 public:
  ErrorStateSnapshot();
  ~ErrorStateSnapshot();
  ErrorStateSnapshot(const ErrorStateSnapshot&) = delete;
  ErrorStateSnapshot& operator=(const ErrorStateSnapshot&) = delete;

 private:
  bool valid_ = false;
  FileErrorState copy_;
};

}  // namespace fileaccess

#endif  // FILEACCESS_ERROR_STATE_H_
