// The record operations: each hands its arguments to ptf/records and keeps
// the frame's record of the sequence in force.
#include <optional>
#include <span>
#include <string>

#include "fileaccess/dispatch.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"

namespace ptf::handlers {

namespace {

// Each handler takes an OperationCall from the driver frame, passes its table, key, argument words
// or text to the ptf routine of the same name and returns that routine's code. Positioning
// handlers first update the table's current_key, set_pointer, set_key or reset_position.
// Positioning by file clears current_key and positioning by key sets it. Results go back in
// c.value for numbers and flags, in c.text_result for positions, and on the fileaccess text
// channel for BLOB bytes. The write and view handlers read the streaming bit from the table's
// state word.
std::span<const uint8_t> PositionBytes(const std::optional<std::string>& text) {
  // An absent text gives an empty span. A present one borrows the string's storage, so the span is
  // valid only while that optional lives unchanged.
  if (!text) return {};
  return {reinterpret_cast<const uint8_t*>(text->data()), text->size()};
}

// True when any one of the given bits is set, not all of them: for kStreaming|kRecordCurrent with
// only kStreaming set, the result is true.
bool Has(const DriverTable& t, uint32_t bits) { return (t.state & bits) != 0; }
bool Streaming(const DriverTable& t) { return Has(t, TableState::kStreaming); }

// Argument word i, the first by default, read as a signed 32-bit value.
int32_t Word(const OperationCall& c, size_t i = 0) { return c.words.Int(i); }

template <class Number>
fileaccess::DriverValue AsValue(Number number) {
  return static_cast<fileaccess::DriverValue>(number);
}

// BLOB operations carry the memo number as a 16-bit word.
uint32_t BlobNumber(const OperationCall& c) {
  // Only the low 16 bits are kept: a word of 65537 gives memo 1, and -1 gives 65535.
  return static_cast<uint16_t>(Word(c));
}

}  // namespace

// --- Positioning -------------------------------------------------------------

int SetFile(OperationCall& c) {
  c.table->current_key = nullptr;
  return ptf::SetFile(*c.table);
}

int SetFileKey(OperationCall& c) {
  c.table->current_key = nullptr;
  // The descriptor is stored on the table, but the positioning itself goes through *c.key, so
  // c.key must not be null here.
  c.table->set_key = c.key_descriptor;
  return ptf::SetFileKey(*c.table, *c.key);
}

int SetFilePtr(OperationCall& c) {
  c.table->current_key = nullptr;
  // The pointer word is both kept on the table and passed on.
  c.table->set_pointer = Word(c);
  return SetFilePointer(*c.table, Word(c));
}

int SetKey(OperationCall& c) {
  c.table->current_key = c.key;
  return ptf::SetKey(*c.table, *c.key);
}

int SetKeyKey(OperationCall& c) {
  c.table->current_key = c.key;
  return ptf::SetKeyKey(*c.table, *c.key);
}

int SetKeyPtr(OperationCall& c) {
  c.table->current_key = c.key;
  c.table->set_pointer = Word(c);
  return SetKeyPointer(*c.table, *c.key, Word(c));
}

int SetKeyKeyPtr(OperationCall& c) {
  c.table->current_key = c.key;
  c.table->set_pointer = Word(c);
  return SetKeyKeyPointer(*c.table, *c.key, Word(c));
}

int ResetFile(OperationCall& c) {
  c.table->current_key = nullptr;
  // An absent text is stored as an empty string and passed on as an empty span.
  c.table->reset_position = c.text_a.value_or(std::string());
  return ptf::ResetFile(*c.table, PositionBytes(c.text_a));
}

int ResetKey(OperationCall& c) {
  c.table->current_key = c.key;
  c.table->reset_position = c.text_a.value_or(std::string());
  return ptf::ResetKey(*c.table, *c.key, PositionBytes(c.text_a));
}

// --- Stepping and reading ----------------------------------------------------

int Next(OperationCall& c) { return ptf::Next(*c.table); }
int Previous(OperationCall& c) { return ptf::Previous(*c.table); }
int Skip(OperationCall& c) { return ptf::Skip(*c.table, Word(c)); }

int Bof(OperationCall& c) {
  bool at = false;
  const int rc = ptf::Bof(*c.table, &at);
  // The flag is written whatever rc is: 1 at the boundary, else 0.
  c.value = at ? 1 : 0;
  return rc;
}

int Eof(OperationCall& c) {
  bool at = false;
  const int rc = ptf::Eof(*c.table, &at);
  c.value = at ? 1 : 0;
  return rc;
}

int GetFileKey(OperationCall& c) { return ptf::GetFileKey(*c.table, *c.key); }

int GetFilePtr(OperationCall& c) { return GetFilePointer(*c.table, Word(c)); }

int RegetFile(OperationCall& c) {
  return ptf::RegetFile(*c.table, PositionBytes(c.text_a));
}

int RegetKey(OperationCall& c) {
  return ptf::RegetKey(*c.table, *c.key, PositionBytes(c.text_a));
}

// --- The current position ----------------------------------------------------

int PositionFile(OperationCall& c) {
  return ptf::PositionFile(*c.table, &c.text_result);
}

int PositionKey(OperationCall& c) {
  return ptf::PositionKey(*c.table, *c.key, &c.text_result);
}

int Pointer(OperationCall& c) {
  uint32_t number = 0;
  const int rc = ptf::Pointer(*c.table, &number);
  c.value = AsValue(number);
  return rc;
}

// --- Counts
// --------------------------------------------------------------------

int RecordsFile(OperationCall& c) {
  uint32_t count = 0;
  const int rc = ptf::RecordsFile(*c.table, &count);
  c.value = AsValue(count);
  return rc;
}

int RecordsKey(OperationCall& c) {
  uint32_t count = 0;
  const int rc = ptf::RecordsKey(*c.table, *c.key, &count);
  c.value = AsValue(count);
  return rc;
}

// The value is 1 when the table has more rows than the limit; a failing
// count counts as 0 and is not reported.
int CountRecords(OperationCall& c) {
  uint32_t count = 0;
  // A failed count leaves value 0 and returns 0, so the caller sees success.
  if (ptf::RecordsFile(*c.table, &count) != 0) {
    c.value = 0;
    return 0;
  }
  const int32_t limit = Word(c);
  // A negative limit always gives 1. Otherwise the result is 1 only when count exceeds the limit:
  // count 5 with limit 3 gives 1, and count 3 with limit 3 gives 0.
  c.value = limit < 0 || count > static_cast<uint32_t>(limit) ? 1 : 0;
  return 0;
}

// The record length with a current record, else the file's size.
int Bytes(OperationCall& c) {
  DriverTable& t = *c.table;
  // With a current record, the stored length is returned with code 0 and ptf::Bytes is not called.
  if (Has(t, TableState::kRecordCurrent)) {
    c.value = AsValue(t.record_length);
    return 0;
  }
  int64_t size = 0;
  const int rc = ptf::Bytes(t, &size);
  c.value = AsValue(size);
  return rc;
}

// --- Writing
// -------------------------------------------------------------------

int Add(OperationCall& c) { return ptf::Add(*c.table); }
int Append(OperationCall& c) { return ptf::Append(*c.table); }
int Put(OperationCall& c) { return ptf::Put(*c.table, Streaming(*c.table)); }

int PutFilePtr(OperationCall& c) {
  return PutFilePointer(*c.table, Word(c), Streaming(*c.table));
}

int Delete(OperationCall& c) { return ptf::Delete(*c.table); }
int Empty(OperationCall& c) { return ptf::Empty(*c.table); }

int Duplicate(OperationCall& c) {
  bool duplicate = false;
  const int rc = ptf::Duplicate(
      *c.table, nullptr, Has(*c.table, TableState::kRecordCurrent), &duplicate);
  c.value = duplicate ? 1 : 0;
  return rc;
}

int DuplicateKey(OperationCall& c) {
  bool duplicate = false;
  const int rc = ptf::Duplicate(
      *c.table, c.key, Has(*c.table, TableState::kRecordCurrent), &duplicate);
  c.value = duplicate ? 1 : 0;
  return rc;
}

// --- Holding, watching, locking
// ------------------------------------------------

int HoldFile(OperationCall& c) {
  // HoldFile stores and passes -1, while HoldFileSec stores the caller's word and passes the
  // stored value.
  c.table->hold_seconds = -1;
  return Hold(*c.table, -1);
}

int HoldFileSec(OperationCall& c) {
  c.table->hold_seconds = Word(c);
  return Hold(*c.table, c.table->hold_seconds);
}

int Release(OperationCall& c) { return ReleaseRow(*c.table); }
int Watch(OperationCall& c) { return ptf::Watch(*c.table); }
int Nomemo(OperationCall& c) { return ptf::Nomemo(*c.table); }
int Unlock(OperationCall& c) { return ptf::Unlock(*c.table); }

// --- Write-back
// ------------------------------------------------------------------

int Stream(OperationCall& c) { return ptf::Stream(*c.table); }
int Flush(OperationCall& c) { return ptf::Flush(*c.table); }

int InView(OperationCall& c) {
  return ptf::InView(*c.table, Streaming(*c.table));
}

int EndView(OperationCall& c) { return ptf::EndView(*c.table); }

// --- BLOB data
// ---------------------------------------------------------------------

int BlobSize(OperationCall& c) {
  uint32_t size = 0;
  const int rc = ptf::BlobSize(*c.table, BlobNumber(c), &size);
  c.value = AsValue(size);
  return rc;
}

// The bytes go back as a text value (not the operation's text result).
int BlobYield(OperationCall& c) {
  std::string bytes;
  const int rc =
      ptf::BlobYield(*c.table, BlobNumber(c), Word(c, 1), Word(c, 2), &bytes);
  // The bytes are pushed whatever rc is, so an empty string is pushed on failure.
  fileaccess::PushText(std::move(bytes));
  return rc;
}

int BlobTake(OperationCall& c) {
  // Takes the text the caller pushed. An empty channel gives empty bytes.
  const std::string bytes = fileaccess::PopText().value_or(std::string());
  return ptf::BlobTake(*c.table, BlobNumber(c), Word(c, 1), Word(c, 2), bytes);
}

}  // namespace ptf::handlers
