// The contract between the file access layer and a file driver: operation
// codes and their names, argument words, the driver entry routine and the
// OPEN mode.
//
// Argument words. On this platform a reference does not fit a 32-bit word,
// so every argument word is pointer-sized (ArgWord). A word holds either a
// reference (a FileDescriptor, a KeyDescriptor, a buffer) or a signed 32-bit
// integer, in the order the caller gives them. The driver reads them through
// OperationArgs, which knows how many words were passed: asking for a word
// beyond the last one answers an empty word (integer 0, null reference)
// instead of reading past the list.
//
// Results. A driver returns a DriverValue: pointer-sized and signed, so that
// the few operations whose value is a handle or an address (GETSTATE,
// Internal91) can return one. Counts, flags, positions and sizes fit 32 bits.
#ifndef FILEACCESS_DRIVER_INTERFACE_H_
#define FILEACCESS_DRIVER_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace fileaccess {

struct FileDescriptor;
struct KeyDescriptor;

// Operation codes. Enumerators carry the name of the operation after a "k"
// (kEOF and kNULL cannot be plain EOF and NULL, which are C macros).
enum class DriverOp : int32_t {
  kOp0 = 0,
  kADD = 1,
  kBOF = 2,
  kBUILDfile = 3,
  kAPPEND = 4,
  kBUILDdyn = 5,
  kBUILDkey = 6,
  kCLOSE = 7,
  kCOMMIT = 8,
  kCOPY = 9,
  kCREATE = 10,
  kDELETE = 11,
  kDUPLICATE = 12,
  kEMPTY = 13,
  kEOF = 14,
  kGETfilekey = 15,
  kGETfileptr = 16,
  kGETkeyptr = 17,
  kHOLDfile = 18,
  kHOLDfilesec = 19,
  kLOCKfile = 20,
  kLOCKfilesec = 21,
  kLOGOUT = 22,
  kNAME = 23,
  kNEXT = 24,
  kOPEN = 25,
  kPACK = 26,
  kPOINTERfile = 27,
  kPOINTERkey = 28,
  kFLUSH = 29,
  kPUT = 30,
  kPREVIOUS = 31,
  kRECORDSfile = 32,
  kRECORDSkey = 33,
  kBUILDdynfilter = 34,
  kSTARTRAN = 35,
  kRELEASE = 36,
  kREMOVE = 37,
  kRENAME = 38,
  kENDTRAN = 39,
  kROLLBACK = 40,
  kSETfile = 41,
  kSETfilekey = 42,
  kSETfileptr = 43,
  kSETkey = 44,
  kSETkeykey = 45,
  kSETkeyptr = 46,
  kSETkeykeyptr = 47,
  kSHARE = 48,
  kSKIP = 49,
  kUNLOCK = 50,
  kADDfilelen = 51,
  kBYTES = 52,
  kGETfileptrlen = 53,
  kPUTfileptr = 54,
  kPUTfileptrlen = 55,
  kSTREAM = 56,
  kDUPLICATEkey = 57,
  kWATCH = 58,
  kAPPENDlen = 59,
  kSEND = 60,
  kPOSITIONfile = 61,
  kPOSITIONkey = 62,
  kRESETfile = 63,
  kRESETkey = 64,
  kNOMEMO = 65,
  kREGETfile = 66,
  kREGETkey = 67,
  kNULL = 68,
  kSETNULL = 69,
  kSETNONULL = 70,
  kSET_PROPERTY = 71,
  kGET_PROPERTY = 72,
  kQUERY_KEY = 73,
  kQUERY_VIEW = 74,
  kBLOB_YIELD = 75,
  kBLOB_TAKE = 76,
  kBLOB_SIZE = 77,
  kBLOB_SET_PROP = 78,
  kBLOB_GET_PROP = 79,
  kBUFFER = 80,
  kSETview = 81,
  kCLEAR = 82,
  kRESETviewfile = 83,
  kBUILDevent = 84,
  kSETPROPERTYkey = 85,
  kGETPROPERTYkey = 86,
  kInternal87 = 87,
  kDO_PROPERTY = 88,
  kDOPROPERTYkey = 89,
  kDOPROPERTYblob = 90,
  kInternal91 = 91,
  kINVIEW = 92,
  kENDVIEW = 93,
  kInternal94 = 94,
  kCOUNTRECORDS = 95,
  kGETNULLS = 96,
  kSETNULLS = 97,
  kGETSTATE = 98,
  kRESTORESTATE = 99,
  kInternal100 = 100,
  kOp101 = 101,
  kFREESTATE = 102,
  kSQLCALLBACK = 103,
  kDESTROY = 104,
};

// Number of named operation codes (0 to 104).
inline constexpr int32_t kDriverOpNameCount = 105;

constexpr int32_t OpCode(DriverOp op) { return static_cast<int32_t>(op); }

// The name of an operation code ("OPEN", "RECORDSfile", "(0)"); an empty
// view for codes outside 0..104, which have no name.
std::string_view DriverOpName(DriverOp op);

// The OPEN (and SHARE) mode: an access part and a sharing part.
inline constexpr int32_t kOpenAccessMask = 0x03;
inline constexpr int32_t kOpenReadOnly = 0x00;
inline constexpr int32_t kOpenWriteOnly = 0x01;
inline constexpr int32_t kOpenReadWrite = 0x02;
inline constexpr int32_t kOpenShareMask = 0x70;
inline constexpr int32_t kOpenShareUnspecified = 0x00;  // as kOpenShareDenyNone
inline constexpr int32_t kOpenShareDenyAll = 0x10;      // others neither read
                                                        // nor write
inline constexpr int32_t kOpenShareDenyWrite = 0x20;    // others may read only
inline constexpr int32_t kOpenShareDenyRead = 0x30;     // others may write only
inline constexpr int32_t kOpenShareDenyNone = 0x40;     // others read and write
// A mode below this value is taken as that mode plus kOpenShareDenyNone.
inline constexpr int32_t kOpenLegacyModeLimit = 16;

// The mode the driver works with: a mode below 16 gains kOpenShareDenyNone.
constexpr int32_t NormalizeOpenMode(int32_t mode) {
  return mode >= 0 && mode < kOpenLegacyModeLimit ? mode + kOpenShareDenyNone
                                                  : mode;
}

// One argument word: a reference or a signed 32-bit integer.
class ArgWord {
 public:
  constexpr ArgWord() = default;
  constexpr ArgWord(int32_t value) : bits_(value) {}  // NOLINT: implicit
  ArgWord(const void* ref)                            // NOLINT: implicit
      : bits_(reinterpret_cast<std::intptr_t>(ref)) {}

  // The word read as an integer (its low 32 bits, sign included).
  constexpr int32_t AsInt() const { return static_cast<int32_t>(bits_); }

  // The word read as a reference.
  template <class T>
  T* AsRef() const {
    return reinterpret_cast<T*>(bits_);
  }

  std::intptr_t bits() const { return bits_; }

 private:
  std::intptr_t bits_ = 0;
};

// The argument words of one operation, after the table. A view: the words
// belong to the caller and live until the driver entry returns.
class OperationArgs {
 public:
  constexpr OperationArgs() = default;
  constexpr OperationArgs(const ArgWord* words, size_t count)
      : words_(words), count_(words == nullptr ? 0 : count) {}

  size_t size() const { return count_; }
  const ArgWord* data() const { return words_; }

  // Word `i`, or an empty word when fewer words were passed.
  ArgWord Word(size_t i) const { return i < count_ ? words_[i] : ArgWord(); }
  int32_t Int(size_t i) const { return Word(i).AsInt(); }
  template <class T>
  T* Ref(size_t i) const {
    return Word(i).AsRef<T>();
  }

 private:
  const ArgWord* words_ = nullptr;
  size_t count_ = 0;
};

using DriverValue = std::intptr_t;

// The routine of a driver that performs every operation. It receives the
// operation code, the table (for a keyed operation the key's owning table)
// and the argument words, and returns the operation's value (0 when it has
// none). Failure is reported through the calling thread's error state
// (fileaccess/error_state.h), never through the value.
using DriverEntry = DriverValue (*)(DriverOp op, FileDescriptor* table,
                                    OperationArgs args);

// Run once by dispatch before the first operation that reaches a table.
using BindingHook = void (*)(FileDescriptor* table);

// Called by destroy after the driver's DESTROY, with (DESTROY, table, the
// same arguments); its value is ignored.
using DestroyHook = DriverEntry;

}  // namespace fileaccess

#endif  // FILEACCESS_DRIVER_INTERFACE_H_
