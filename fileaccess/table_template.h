// Per-thread tables.
//
// The descriptors, key and memo descriptors, the arrays that refer to them
// and the record buffers of a program's per-thread (THREAD) tables form one
// block, the TableTemplate. The first time a thread uses anything in the
// block it gets its own copy of the whole block, patched table by table in
// declaration order: driver state, open record and options cleared; the
// record buffer moved to the copy's and cleared by the record layout; keys
// and memos moved to the copy's descriptors, with driver key none and owner
// the copied table, and memo buffer and driver memo none. Labels, key
// component arrays, record layouts and the variables the names refer to stay
// shared by all threads.
//
// Thread teardown. When a thread ends, a thread_local holder sends DESTROY
// with the integer argument 1 to each of the thread's per-thread tables, in
// reverse declaration order (templates in reverse order of first use), then
// frees the copies. This runs for every thread, the main thread included: for
// the main thread during exit() (returning from main or std::exit), before any
// static object is destroyed. A program that ends another way, or a test,
// calls RunThreadTeardown() to do the same at once.
//
// Per-thread state that the driver touches while destroying a table at thread
// end must still exist then. The file access layer's own (error state, text
// channel) is made before the thread's first copy, so it is destroyed after
// the teardown; other layers register their per-thread state with
// RegisterTeardownDependency, or keep it trivially destructible.
#ifndef FILEACCESS_TABLE_TEMPLATE_H_
#define FILEACCESS_TABLE_TEMPLATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"

namespace fileaccess {

struct KeyDeclaration {
  std::string label;  // e.g. "MCB:RECNOKEY"
  std::string name;   // external name; empty for none
  uint32_t attributes = 0;
  std::vector<KeyComponent> components;  // most significant first
};

struct MemoDeclaration {
  std::string label;  // e.g. "MCB:NOTES"
  std::string name;   // external name; empty for none
  uint8_t attributes = kMemoDeclared;
  uint32_t size = 0;
};

struct TableDeclaration {
  DriverEntry driver_entry = nullptr;
  BindingHook binding_hook = nullptr;
  DestroyHook destroy_hook = nullptr;
  // Texts the descriptor refers to; they must outlive the template (the name
  // is usually a program variable shared by all threads).
  TextRef name;
  TextRef driver_string;
  TextRef owner;
  uint8_t attributes = 0;
  uint32_t record_length = 0;
  std::vector<uint8_t> record_layout;
  std::vector<KeyDeclaration> keys;
  std::vector<MemoDeclaration> memos;
};

class TableTemplate {
 public:
  // Builds the block from `tables`, in declaration order. Throws
  // std::invalid_argument when a table has more than 255 keys or memos or a
  // key more than 255 components.
  explicit TableTemplate(std::vector<TableDeclaration> tables);

  // Tears down the calling thread's copy, if any. Every other thread that
  // made a copy must have ended (or run its teardown) before.
  ~TableTemplate();

  TableTemplate(const TableTemplate&) = delete;
  TableTemplate& operator=(const TableTemplate&) = delete;

  size_t table_count() const { return slots_.size(); }

  // The template's own descriptor of table `index`, the address that
  // ThreadCopy maps. Never dispatch operations on it.
  const FileDescriptor* TemplateTable(size_t index) const;

  // The calling thread's copy of the item at `item` in the template block
  // (a descriptor, key, memo, one of the arrays, a record buffer), made on
  // first use. Items outside the block are shared and map to themselves.
  // Null once the thread's per-thread tables have been torn down at thread
  // end.
  template <class T>
  T* ThreadCopy(const T* item) const {
    return static_cast<T*>(CopyAddress(item));
  }

  // The calling thread's copy of table `index`.
  FileDescriptor* Table(size_t index) const {
    return ThreadCopy(TemplateTable(index));
  }

 private:
  friend class ThreadTables;

  // Offsets of one table's items in the block.
  struct Slot {
    size_t descriptor = 0;
    size_t keys = 0;        // KeyDescriptor[key count]
    size_t key_array = 0;   // KeyDescriptor*[key count]
    size_t memos = 0;       // MemoDescriptor[memo count]
    size_t memo_array = 0;  // MemoDescriptor*[memo count]
    size_t buffer = 0;      // record buffer
  };

  using Block = std::unique_ptr<std::max_align_t[]>;

  Block AllocateBlock() const;
  // Builds the descriptors of table `index` in `base`, referring to items in
  // `base`, with fields as the copy patch leaves them.
  void Lay(std::byte* base, size_t index) const;
  void* CopyAddress(const void* item) const;
  Block MakeCopy() const;
  // DESTROY(1) to every table of `copy`, last declared first; then frees
  // what the driver left behind (open records, memo buffers).
  void TearDown(std::byte* copy) const;

  std::vector<TableDeclaration> tables_;
  std::vector<Slot> slots_;
  size_t block_size_ = 0;
  Block block_;
};

// Sends DESTROY(1) to every per-thread table copy of the calling thread (see
// above) and frees the copies now. A later use makes fresh copies.
void RunThreadTeardown();

// Registers `touch`, which makes (touches) per-thread state of another layer
// that the driver may use during the thread teardown. Every thread runs all
// registered functions before its first per-thread copy is made, so that the
// state is destroyed only after the teardown. Call at start-up.
void RegisterTeardownDependency(void (*touch)());

}  // namespace fileaccess

#endif  // FILEACCESS_TABLE_TEMPLATE_H_
