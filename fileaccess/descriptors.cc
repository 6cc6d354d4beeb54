/*
 * Implements the lookups and buffer management for table declarations, and the bounds-checked
 * typed access of RecordBuffer. FindKey and FindMemo scan the declaration-order arrays and compare
 * labels without regard to case. The Allocate/Free and Ensure/Free pairs make and release heap
 * objects held in descriptor fields, and each free leaves its field null, so a second free deletes
 * nothing. Every RecordBuffer accessor goes through At, which checks the range before any byte is
 * read or written; numbers are stored least significant byte first.
 */
#include "fileaccess/descriptors.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "fileaccess/field_values.h"

namespace fileaccess {

namespace {

bool SameLabel(const TextRef& ref, std::string_view label) {
  return EqualIgnoringCase(TakeText(ref), label);
}

// Gives the bytes as an unsigned value; each caller narrows it with a cast or bit_cast to the
// field's type.
uint64_t LoadLittle(const uint8_t* p, int width) {
  return LoadLittleEndian({p, static_cast<size_t>(width)});
}

void StoreLittle(uint8_t* p, int width, uint64_t v) {
  // Byte i takes bits 8i to 8i+7, so 0x1234 at width 2 is stored as 34 12.
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

KeyDescriptor* FindKey(const FileDescriptor& table, std::string_view label) {
  for (uint8_t i = 0; i < table.key_count && table.keys != nullptr; ++i) {
    if (table.keys[i] != nullptr && SameLabel(table.keys[i]->label, label)) {
      return table.keys[i];
    }
  }
  return nullptr;
}

MemoDescriptor* FindMemo(const FileDescriptor& table, std::string_view label) {
  for (uint8_t i = 0; i < table.memo_count && table.memos != nullptr; ++i) {
    if (table.memos[i] != nullptr && SameLabel(table.memos[i]->label, label)) {
      return table.memos[i];
    }
  }
  return nullptr;
}

char* AllocateMemoBuffer(MemoDescriptor* memo) {
  // An existing buffer is returned as is, neither reallocated nor blanked again.
  if (memo->buffer == nullptr) {
    // A zero size still allocates one byte, so the field is non-null afterwards; the memset then
    // writes no bytes.
    memo->buffer = new char[memo->size == 0 ? 1 : memo->size];
    std::memset(memo->buffer, ' ', memo->size);
  }
  return memo->buffer;
}

void FreeMemoBuffer(MemoDescriptor* memo) {
  delete[] memo->buffer;
  memo->buffer = nullptr;
}

OpenRecord* EnsureOpenRecord(FileDescriptor* table) {
  if (table->open_record == nullptr) {
    // The new record points back to its table, with mode 0.
    table->open_record = new OpenRecord{table, 0};
  }
  return table->open_record;
}

void FreeOpenRecord(FileDescriptor* table) {
  delete table->open_record;
  table->open_record = nullptr;
}

uint8_t* RecordBuffer::At(uint32_t offset, uint32_t width) const {
  // The check compares width with length_ - offset rather than offset + width with length_, so the
  // sum cannot wrap. Checking offset first keeps the subtraction from underflowing. With length
  // 10, offset 8 and width 4, 4 > 2, so the access throws.
  if (data_ == nullptr || offset > length_ || width > length_ - offset) {
    throw std::out_of_range("record buffer access outside the record");
  }
  return data_ + offset;
}

uint8_t RecordBuffer::GetByte(uint32_t offset) const { return *At(offset, 1); }

void RecordBuffer::SetByte(uint32_t offset, uint8_t value) {
  *At(offset, 1) = value;
}

// The cast makes the stored bytes FF FF read as -1.
int16_t RecordBuffer::GetShort(uint32_t offset) const {
  return static_cast<int16_t>(LoadLittle(At(offset, 2), 2));
}

void RecordBuffer::SetShort(uint32_t offset, int16_t value) {
  StoreLittle(At(offset, 2), 2, static_cast<uint16_t>(value));
}

int32_t RecordBuffer::GetLong(uint32_t offset) const {
  return static_cast<int32_t>(LoadLittle(At(offset, 4), 4));
}

void RecordBuffer::SetLong(uint32_t offset, int32_t value) {
  StoreLittle(At(offset, 4), 4, static_cast<uint32_t>(value));
}

double RecordBuffer::GetReal(uint32_t offset) const {
  // bit_cast reuses the eight bytes as a double's bit pattern, with no numeric conversion.
  return std::bit_cast<double>(LoadLittle(At(offset, 8), 8));
}

void RecordBuffer::SetReal(uint32_t offset, double value) {
  StoreLittle(At(offset, 8), 8, std::bit_cast<uint64_t>(value));
}

std::string RecordBuffer::GetString(uint32_t offset, uint32_t size) const {
  const uint8_t* p = At(offset, size);
  return std::string(
      Clip(std::string_view(reinterpret_cast<const char*>(p), size)));
}

void RecordBuffer::SetString(uint32_t offset, uint32_t size,
                             std::string_view text) {
  StoreFixed(text, reinterpret_cast<char*>(At(offset, size)), size);
}

}  // namespace fileaccess
