// A declaration described by value and rebuilt as a table of its own.
//
// A table served on behalf of another program (a redirected table) has the
// shape that program declared: the same record layout, keys and memos. The
// TableShape carries that shape by value; an OwnedTable builds from it a
// FileDescriptor that owns all it refers to: its name, record buffer, keys,
// key components and memos.
#ifndef FILEACCESS_DECLARATION_COPY_H_
#define FILEACCESS_DECLARATION_COPY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/table_template.h"

namespace fileaccess {

struct TableShape {
  uint8_t attributes = 0;  // kTable* bits
  uint32_t record_length = 0;
  std::vector<uint8_t> record_layout;
  std::vector<KeyDeclaration> keys;
  std::vector<MemoDeclaration> memos;
  std::string owner;  // the OWNER password of an enciphered table
};

// The shape `table` declares; its name is not part of it.
TableShape ShapeOf(const FileDescriptor& table);

// Why a shape cannot be built.
enum class ShapeError : uint8_t {
  kNone,
  kTooManyKeys,       // more than 255 keys
  kTooManyMemos,      // more than 255 memos
  kTooManyComponents  // a key of no or more than 255 components
};

// The first reason the shape cannot be laid out as a FileDescriptor.
ShapeError CheckShape(const TableShape& shape);

class OwnedTable {
 public:
  // `shape` must pass CheckShape. The table's name is `name`
  // (NUL-terminated), its driver `entry`; its record buffer holds
  // `record_length` zero bytes.
  OwnedTable(TableShape shape, DriverEntry entry, std::string name);
  ~OwnedTable();
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  FileDescriptor* table() { return &table_; }
  const TableShape& shape() const { return shape_; }

 private:
  TableShape shape_;
  std::string name_;
  std::vector<uint8_t> buffer_;
  std::vector<KeyDescriptor> keys_;
  std::vector<KeyDescriptor*> key_list_;
  std::vector<MemoDescriptor> memos_;
  std::vector<MemoDescriptor*> memo_list_;
  FileDescriptor table_;
};

}  // namespace fileaccess

#endif  // FILEACCESS_DECLARATION_COPY_H_
