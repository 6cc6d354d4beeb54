// Test helpers for the record operations: a small declared table with keys
// and memos in a real file, run the way the driver frame runs operations
// (PtfFail landing as 90, the housekeeping after every operation).
//
// Layout: ID LONG @0, NAME STRING(10) @4, GRP LONG @14 (record length 18).
// Keys: ID (unique), GRP (DUP), NAME (OPT). Memos: NOTE MEMO(600), DATA
// BLOB.
#ifndef PTF_RECORDS_TESTING_RECORD_TABLE_H_
#define PTF_RECORDS_TESTING_RECORD_TABLE_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fileaccess/driver_interface.h"
#include "ptf/records/record_ops.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_open.h"
#include "ptf/table/testing/test_declaration.h"

namespace ptf::testing {

class RecordTable {
 public:
  static constexpr size_t kIdKey = 0;
  static constexpr size_t kGrpKey = 1;
  static constexpr size_t kNameKey = 2;
  static constexpr size_t kNote = 0;
  static constexpr size_t kData = 1;
  static constexpr uint32_t kNoteSize = 600;
  static constexpr uint32_t kReadWrite = 0x42;  // read/write, deny none

  // A table named `name` (a file name with "\!" and a table name) in
  // `engine`, with the declaration's `attributes`.
  RecordTable(PtfEngine* engine, const std::string& name,
              uint8_t attributes = fileaccess::kTableCreate)
      : decl_({Field(fileaccess::FieldType::kLong, 4, "T:ID"),
               Field(fileaccess::FieldType::kString, 10, "T:NAME"),
               Field(fileaccess::FieldType::kLong, 4, "T:GRP")},
              attributes),
        table_(engine) {
    decl_.AddKey("T:IDKEY", 0, {1});
    decl_.AddKey("T:GRPKEY", fileaccess::kKeyDup, {3});
    decl_.AddKey("T:NAMEKEY", fileaccess::kKeyOpt, {2});
    decl_.AddMemo("T:NOTE", kNoteSize);
    decl_.AddMemo("T:DATA", 0, fileaccess::kMemoBlob);
    attach_result_ = AttachTable(&table_, decl_.Descriptor(name));
  }
  ~RecordTable() {
    if (table_.is_open()) {
      try {
        CloseTable(&table_);
      } catch (const PtfFail&) {
      }
    }
  }
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  int attach_result() const { return attach_result_; }
  int Create() { return CreateLikeFrame(&table_); }
  int Open(uint32_t mode = kReadWrite) { return OpenLikeFrame(&table_, mode); }
  int Close() { return CloseTable(&table_); }

  PtfTable& table() { return table_; }
  PtfKey& key(size_t k) { return table_.keys[k]; }
  PtfMemo& memo(size_t m) { return table_.memos[m]; }

  // Runs `op` like the driver frame: a PtfFail becomes 90 and marks the
  // table damaged; then the housekeeping of the operation `code`, whose
  // result replaces a result of 0.
  int Run(fileaccess::DriverOp code, const std::function<int()>& op) {
    int result;
    try {
      result = op();
    } catch (const PtfFail& failure) {
      table_.damage_code = failure.code();
      return 90;
    }
    try {
      const int written = AfterOperation(table_, code, streaming);
      if (result == 0) result = written;
    } catch (const PtfFail& failure) {
      table_.damage_code = failure.code();
      result = 90;
    }
    return result;
  }

  // The usual operations through Run.
  int Add() {
    return Run(fileaccess::DriverOp::kADD, [this] { return ptf::Add(table_); });
  }
  int Put() {
    return Run(fileaccess::DriverOp::kPUT,
               [this] { return ptf::Put(table_, streaming); });
  }
  int Delete() {
    return Run(fileaccess::DriverOp::kDELETE,
               [this] { return ptf::Delete(table_); });
  }
  int Next() {
    return Run(fileaccess::DriverOp::kNEXT,
               [this] { return ptf::Next(table_); });
  }
  int Previous() {
    return Run(fileaccess::DriverOp::kPREVIOUS,
               [this] { return ptf::Previous(table_); });
  }
  int Get(size_t k) {
    return Run(fileaccess::DriverOp::kGETfilekey,
               [this, k] { return GetFileKey(table_, key(k)); });
  }
  int GetPointer(uint32_t pointer) {
    return Run(fileaccess::DriverOp::kGETfileptr, [this, pointer] {
      return GetFilePointer(table_, static_cast<int32_t>(pointer));
    });
  }
  uint32_t Records() {
    uint32_t n = 0;
    Run(fileaccess::DriverOp::kRECORDSfile,
        [this, &n] { return RecordsFile(table_, &n); });
    return n;
  }
  uint32_t KeyRecords(size_t k) {
    uint32_t n = 0;
    Run(fileaccess::DriverOp::kRECORDSkey,
        [this, k, &n] { return RecordsKey(table_, key(k), &n); });
    return n;
  }
  uint32_t Current() {
    uint32_t n = 0;
    Pointer(table_, &n);
    return n;
  }

  // The record buffer's fields.
  void Set(int32_t id, const std::string& name, int32_t grp) {
    std::memcpy(table_.record_buffer, &id, 4);
    std::string padded = name;
    padded.resize(10, ' ');
    std::memcpy(table_.record_buffer + 4, padded.data(), 10);
    std::memcpy(table_.record_buffer + 14, &grp, 4);
  }
  int32_t id() const { return Long(0); }
  int32_t grp() const { return Long(14); }
  std::string name() const {
    return std::string(reinterpret_cast<const char*>(table_.record_buffer) + 4,
                       10);
  }
  void SetNote(const std::string& text) {
    std::string padded = text;
    padded.resize(kNoteSize, ' ');
    std::memcpy(table_.memos[kNote].value, padded.data(), kNoteSize);
  }
  // The note without trailing blanks.
  std::string Note() const {
    std::string text(table_.memos[kNote].value, kNoteSize);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  bool streaming = false;

 private:
  int32_t Long(size_t offset) const {
    int32_t v;
    std::memcpy(&v, table_.record_buffer + offset, 4);
    return v;
  }

  TestDeclaration decl_;
  PtfTable table_;
  int attach_result_ = 0;
};

}  // namespace ptf::testing

#endif  // PTF_RECORDS_TESTING_RECORD_TABLE_H_
