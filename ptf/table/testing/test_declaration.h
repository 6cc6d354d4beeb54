// Test helpers for the table layer: a declared table built from a readable
// list of fields, keys and memos (owning every byte its FileDescriptor
// refers to), and the part of the driver frame around open and create that
// the tests need (PtfFail landing, write-back, close after a failure).
#ifndef PTF_TABLE_TESTING_TEST_DECLARATION_H_
#define PTF_TABLE_TESTING_TEST_DECLARATION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"
#include "fileaccess/error_state.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/text.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/table/ptf_table.h"
#include "ptf/table/table_open.h"

namespace ptf::testing {

class TestDeclaration {
 public:
  // A table with `fields` (none: no record declared) and `attributes`.
  explicit TestDeclaration(std::vector<fileaccess::FieldSpec> fields,
                           uint8_t attributes = fileaccess::kTableCreate) {
    if (!fields.empty()) {
      fileaccess::RecordLayoutBuilder builder;
      for (auto& f : fields) {
        if (f.type == fileaccess::FieldType::kGroup) {
          builder.BeginGroup(f);
        } else if (f.type == fileaccess::FieldType::kEnd) {
          builder.EndGroup();  // a kEnd field_spec closes the open group
        } else {
          builder.Add(f);
        }
      }
      layout_ = builder.Finish();
      fileaccess::LayoutHeader header;
      std::vector<fileaccess::FieldDescriptor> decoded;
      fileaccess::DecodeRecordLayout(layout_, &decoded, &header);
      buffer_.assign(header.record_size == 0 ? 1 : header.record_size, 0);
      fd_.record_length = header.record_size;
      fd_.record_buffer = buffer_.data();
      fd_.record_layout = layout_;
    }
    fd_.attributes = attributes;
  }

  // Adds a key; `components` are 1-based field positions, negative for
  // descending. An empty label declares none.
  fileaccess::KeyDescriptor* AddKey(const std::string& label,
                                    uint32_t attributes,
                                    std::vector<int32_t> components) {
    auto key = std::make_unique<fileaccess::KeyDescriptor>();
    if (!label.empty()) key->label = Text(label);
    key->attributes = attributes;
    components_.push_back(std::move(components));
    key->component_count = static_cast<uint8_t>(components_.back().size());
    key->components = components_.back().data();
    key->owner = &fd_;
    keys_.push_back(std::move(key));
    key_ptrs_.push_back(keys_.back().get());
    return keys_.back().get();
  }

  // Adds a memo (attributes: kMemoDeclared plus kMemoBinary / kMemoBlob).
  fileaccess::MemoDescriptor* AddMemo(const std::string& label, uint32_t size,
                                      uint8_t attributes = 0) {
    auto memo = std::make_unique<fileaccess::MemoDescriptor>();
    if (!label.empty()) memo->label = Text(label);
    memo->size = size;
    memo->attributes = fileaccess::kMemoDeclared | attributes;
    memos_.push_back(std::move(memo));
    memo_ptrs_.push_back(memos_.back().get());
    return memos_.back().get();
  }

  // The descriptor, named `name`.
  fileaccess::FileDescriptor* Descriptor(const std::string& name) {
    fd_.name = name.empty() ? fileaccess::TextRef{} : Text(name);
    fd_.keys = key_ptrs_.empty() ? nullptr : key_ptrs_.data();
    fd_.key_count = static_cast<uint8_t>(key_ptrs_.size());
    fd_.memos = memo_ptrs_.empty() ? nullptr : memo_ptrs_.data();
    fd_.memo_count = static_cast<uint8_t>(memo_ptrs_.size());
    return &fd_;
  }

  // Sets the record length the descriptor declares.
  void SetRecordLength(uint32_t length) {
    buffer_.assign(length == 0 ? 1 : length, 0);
    fd_.record_buffer = buffer_.data();
    fd_.record_length = length;
  }

 private:
  fileaccess::TextRef Text(const std::string& text) {
    texts_.push_back(text);
    return fileaccess::TextRef::Nul(texts_.back().c_str());
  }

  std::vector<uint8_t> layout_;
  std::vector<uint8_t> buffer_;
  std::deque<std::string> texts_;
  std::deque<std::vector<int32_t>> components_;
  std::vector<std::unique_ptr<fileaccess::KeyDescriptor>> keys_;
  std::vector<fileaccess::KeyDescriptor*> key_ptrs_;
  std::vector<std::unique_ptr<fileaccess::MemoDescriptor>> memos_;
  std::vector<fileaccess::MemoDescriptor*> memo_ptrs_;
  fileaccess::FileDescriptor fd_;
};

// A field field_spec.
inline fileaccess::FieldSpec Field(fileaccess::FieldType type, uint32_t size,
                                   const std::string& label,
                                   int32_t adjustment = 0,
                                   std::vector<int32_t> dims = {},
                                   uint8_t places = 0) {
  fileaccess::FieldSpec f;
  f.type = type;
  f.size = size;
  f.label = label;
  f.adjustment = adjustment;
  f.dimensions = std::move(dims);
  f.places = places;
  return f;
}

// A driver entry that does nothing, for declarations whose tables the
// tests attach to the engine directly.
inline fileaccess::DriverValue NoDriver(fileaccess::DriverOp,
                                        fileaccess::FileDescriptor*,
                                        fileaccess::OperationArgs) {
  return 0;
}

// The driver-level error code of the thread, without trailing blanks.
inline std::string DriverCode() {
  return std::string(fileaccess::Clip(fileaccess::DriverErrorCode()));
}

// What the driver frame does around an operation that opens a table: a
// PtfFail lands as 90 and marks the table damaged; the file's changes are
// written back; a failed open or create closes the table again.
inline int RunOpening(PtfTable* table, const std::function<int()>& op) {
  int result;
  try {
    result = op();
  } catch (const PtfFail& failure) {
    table->damage_code = failure.code();
    result = 90;
  }
  if (table->is_open() && table->damage_code == 0) {
    try {
      const int written = EndTableAccess(*table);
      if (result == 0) result = written;
    } catch (const PtfFail& failure) {
      table->damage_code = failure.code();
      result = 90;
    }
  }
  if (result != 0) {
    try {
      CloseTable(table);
    } catch (const PtfFail& failure) {
      table->damage_code = failure.code();
    }
  }
  return result;
}

inline int CreateLikeFrame(PtfTable* table) {
  return RunOpening(table, [table] { return CreateTable(table); });
}

inline int OpenLikeFrame(PtfTable* table, uint32_t mode) {
  return RunOpening(table, [table, mode] { return OpenTable(table, mode); });
}

}  // namespace ptf::testing

#endif  // PTF_TABLE_TESTING_TEST_DECLARATION_H_
