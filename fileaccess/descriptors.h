// The in-memory declaration of a table: FileDescriptor, KeyDescriptor with
// its KeyComponents, MemoDescriptor, and the table's record buffer.
//
// Declarations are built once by the program (see fileaccess/table_template.h
// for per-thread tables); the file access layer and the driver read them. At
// run time the driver fills the driver state of the table, the driver key of
// each key and the buffer, driver memo and memo number of each memo; the
// program writes the record buffer, the memo buffers and the name variable.
#ifndef FILEACCESS_DESCRIPTORS_H_
#define FILEACCESS_DESCRIPTORS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fileaccess/driver_interface.h"
#include "fileaccess/text.h"

namespace fileaccess {

// The packed description of a record's fields (see fileaccess/record_layout.h
// for its bytes); a view of constant bytes that outlive the declaration.
using RecordLayout = std::span<const uint8_t>;

// FileDescriptor::kind of a table.
inline constexpr uint32_t kTableKind = 76;

// FileDescriptor::attributes.
inline constexpr uint8_t kTableEncrypt = 0x02;  // ",ENCRYPT"
inline constexpr uint8_t kTableCreate = 0x04;   // ",CREATE"
inline constexpr uint8_t kTableReclaim = 0x08;  // ",RECLAIM"
inline constexpr uint8_t kTableThread = 0x10;   // ",THREAD": per-thread copy
inline constexpr uint8_t kTableOem = 0x20;      // text held in the OEM set

// FileDescriptor::options, kept by the driver at run time (0 as declared).
inline constexpr uint8_t kOptionRedirected = 0x01;
inline constexpr uint8_t kOptionNoTrace = 0x02;

// KeyDescriptor::attributes.
inline constexpr uint32_t kKeyDup = 0x0001;                 // ",DUP"
inline constexpr uint32_t kKeyOpt = 0x0002;                 // ",OPT"
inline constexpr uint32_t kKeyNocase = 0x0004;              // ",NOCASE"
inline constexpr uint32_t kKeyPrimary = 0x0010;             // ",PRIMARY"
inline constexpr uint32_t kKeyDynamicBookkeeping = 0x0100;  // driver's own
inline constexpr uint32_t kKeyIndex = 0x4000;  // "INDEX" instead of "KEY"

// MemoDescriptor::attributes.
inline constexpr uint8_t kMemoDeclared = 0x01;  // set in every declared memo
inline constexpr uint8_t kMemoBinary = 0x02;    // ",BINARY"
inline constexpr uint8_t kMemoBlob = 0x04;      // a BLOB rather than a MEMO

// A key component: the position of a field in the record layout's entry
// list, counted from 1; negative (minus the position) for a descending
// component.
using KeyComponent = int32_t;

struct FileDescriptor;

struct KeyDescriptor {
  TextRef name;                // external name (NAME attribute)
  TextRef label;               // e.g. "MCB:RECNOKEY"
  void* driver_key = nullptr;  // the driver's state for this key
  uint32_t attributes = 0;     // kKey* bits
  uint8_t component_count = 0;
  const KeyComponent* components = nullptr;  // most significant first
  FileDescriptor* owner = nullptr;
};

struct MemoDescriptor {
  TextRef name;   // external name (NAME attribute)
  TextRef label;  // e.g. "MCB:NOTES"
  // The value buffer of `size` bytes; made by the driver when it attaches
  // the table (AllocateMemoBuffer) and freed when it releases it.
  char* buffer = nullptr;
  void* driver_memo = nullptr;  // the driver's state for this memo
  uint8_t memo_number = 0;      // 1-based position, set by the driver
  uint8_t attributes = 0;       // kMemo* bits
  uint32_t size = 0;            // the declared size in bytes
};

// The small record the driver keeps for a descriptor after OPEN (made with
// EnsureOpenRecord, freed with FreeOpenRecord by DESTROY).
struct OpenRecord {
  FileDescriptor* table = nullptr;
  uint32_t mode = 0;  // the open mode, 0 once closed
  // The table's number of the per-thread list (thread_table_numbers.h),
  // for a transaction frame that runs on another thread; 0 when none.
  int32_t number = 0;
};

struct FileDescriptor {
  uint32_t kind = kTableKind;
  DriverEntry driver_entry = nullptr;
  BindingHook binding_hook = nullptr;
  void* driver_state = nullptr;  // e.g. the PTF engine's table state
  TextRef name;                  // external name, usually a program variable
  TextRef driver_string;         // options string given with the driver
  TextRef owner;                 // OWNER password of an enciphered table
  uint8_t* record_buffer = nullptr;
  uint32_t record_length = 0;
  RecordLayout record_layout;
  KeyDescriptor** keys = nullptr;    // key_count entries, declaration order
  MemoDescriptor** memos = nullptr;  // memo_count entries, declaration order
  uint8_t key_count = 0;
  uint8_t memo_count = 0;
  uint8_t attributes = 0;  // kTable* bits
  uint8_t options = 0;     // kOption* bits
  OpenRecord* open_record = nullptr;
  DestroyHook destroy_hook = nullptr;
};

// The key or memo whose label equals `label` (ASCII letters compared without
// regard to case), or null.
KeyDescriptor* FindKey(const FileDescriptor& table, std::string_view label);
MemoDescriptor* FindMemo(const FileDescriptor& table, std::string_view label);

// Gives the memo a value buffer of `size` bytes filled with blanks, unless it
// has one. Returns the buffer.
char* AllocateMemoBuffer(MemoDescriptor* memo);

// Frees the memo's value buffer, if any, and clears the reference.
void FreeMemoBuffer(MemoDescriptor* memo);

// The table's open record, made (table set, mode 0) when missing.
OpenRecord* EnsureOpenRecord(FileDescriptor* table);

// Frees the table's open record, if any, and clears the reference.
void FreeOpenRecord(FileDescriptor* table);

// Typed access to the fields of a record buffer, values least significant
// byte first. Every access is checked against the buffer's length: an access
// that does not fit throws std::out_of_range.
class RecordBuffer {
 public:
  RecordBuffer(uint8_t* data, uint32_t length) : data_(data), length_(length) {}
  explicit RecordBuffer(const FileDescriptor& table)
      : RecordBuffer(table.record_buffer, table.record_length) {}

  uint32_t length() const { return length_; }

  uint8_t GetByte(uint32_t offset) const;
  void SetByte(uint32_t offset, uint8_t value);
  int16_t GetShort(uint32_t offset) const;
  void SetShort(uint32_t offset, int16_t value);
  int32_t GetLong(uint32_t offset) const;
  void SetLong(uint32_t offset, int32_t value);
  double GetReal(uint32_t offset) const;
  void SetReal(uint32_t offset, double value);
  // A STRING(size) field: its text, clipped.
  std::string GetString(uint32_t offset, uint32_t size) const;
  // A STRING(size) field: `text` cut or padded with blanks.
  void SetString(uint32_t offset, uint32_t size, std::string_view text);

 private:
  uint8_t* At(uint32_t offset, uint32_t width) const;

  uint8_t* data_;
  uint32_t length_;
};

}  // namespace fileaccess

#endif  // FILEACCESS_DESCRIPTORS_H_
