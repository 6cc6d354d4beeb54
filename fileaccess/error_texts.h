// Error codes of table operations and their texts.
//
// Codes 2 to 97 are file errors; 300 + n stands for operating-system error n.
// A code's text is looked up by ErrorTextFor: first among the replaceable
// texts (number-to-text pairs the platform may load from its settings to
// translate messages; none by default), then in the program's error text
// table.
#ifndef FILEACCESS_ERROR_TEXTS_H_
#define FILEACCESS_ERROR_TEXTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace fileaccess {

// File error codes.
enum : int32_t {
  kNoError = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrMemoryCorrupted = 7,
  kErrInsufficientMemory = 8,
  kErrBadDrive = 15,
  kErrEntryNotFound = 30,
  kErrFileAlreadyLocked = 32,
  kErrRecordNotAvailable = 33,
  kErrRecordNotFound = 35,
  kErrInvalidDataFile = 36,
  kErrFileNotOpen = 37,
  kErrInvalidKeyFile = 38,
  kErrCreatesDuplicateKey = 40,
  kErrRecordAlreadyHeld = 43,
  kErrInvalidFilename = 45,
  kErrKeyFileMustBeRebuilt = 46,
  kErrInvalidRecordDeclaration = 47,
  kErrUnableToLogTransaction = 48,
  kErrFileAlreadyOpen = 52,
  kErrInvalidVarnokFile = 53,
  kErrNoCreateAttribute = 54,
  kErrFileMustBeShared = 55,
  kErrLogoutAlreadyActive = 56,
  kErrInvalidMemoFile = 57,
  kErrExclusiveAccessRequired = 63,
  kErrSharingViolation = 64,
  kErrUnableToRollback = 65,
  kErrMemoFileMissing = 73,
  kErrInvalidFieldTypeDescriptor = 75,
  kErrInvalidIndexString = 76,
  kErrUnableToAccessIndex = 77,
  kErrInvalidNumberOfParameters = 78,
  kErrUnsupportedDataType = 79,
  kErrUnsupportedDriverFunction = 80,
  kErrUnknownErrorPosted = 81,
  kErrInvalidKeyLength = 88,
  kErrRecordChangedByAnotherStation = 89,
  kErrFileSystemError = 90,
  kErrLogoutNotActive = 91,
  kErrBuildInProgress = 92,
  kErrBuildCancelled = 93,
  kErrServerNotFound = 95,
  kErrRemoteObjectNotFound = 96,
  kErrStreamError = 97,
  // ERRORCODE when the calling thread has no error state.
  kErrNoThreadState = 99,
  // 300 + n: operating-system error n.
  kErrOsBase = 300,
};

// Registers replaceable text `number`; an empty text removes it. Safe to call
// from any thread.
void SetReplaceableText(int32_t number, std::string text);
void ClearReplaceableTexts();
// Replaceable text `number`, or "" when there is none.
std::string ReplaceableText(int32_t number);

// The text the program's error table holds for `code`, or "".
std::string_view ErrorTableText(int32_t code);

// The text of `code`: the replaceable text, else the table's text; when
// neither is non-empty, the text of 81, " : " and the code in decimal. Code 0
// is looked up as 81.
std::string ErrorTextFor(int32_t code);

}  // namespace fileaccess

#endif  // FILEACCESS_ERROR_TEXTS_H_
