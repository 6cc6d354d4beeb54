/*
 * Exercises the MCB table through the file access layer for redirect tests. The property helpers
 * pass their arguments on the text stack, and MakeMcbTable creates and fills a table and then
 * destroys its descriptor. RunScript runs a fixed sequence of operations and records one line per
 * step. Memo reads the MCB:NOTES memo, which is used both to fill rows and to record them. Every
 * result is taken from ERRORCODE right after its call.
 */
#include "ptf/driver/testing/redirect_script.h"

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "ptf/driver/properties.h"
#include "repair/mcb_layouts.h"

namespace ptf::testing_redirect {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;

namespace {
// MakeMcbTable and RunScript open the table with the same mode.
constexpr int32_t kOpenMode = 0x22;
}  // namespace

std::string Memo(FileDescriptor* table) {
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*table, "MCB:NOTES");
  if (memo == nullptr || memo->buffer == nullptr) return "";
  // The copy is bounded by memo->size, so the buffer needs no terminator.
  return std::string(fileaccess::Clip(std::string(memo->buffer, memo->size)));
}

int SetProperty(FileDescriptor* table, int32_t property,
                const std::string& value) {
  // The property number goes on first and the value second, so the value is on top.
  fileaccess::PushText(std::to_string(property));  // B
  fileaccess::PushText(value);                     // A
  DispatchOperation(DriverOp::kSET_PROPERTY, table, {0});
  return ERRORCODE();
}

std::string GetProperty(FileDescriptor* table, int32_t property) {
  fileaccess::PushText(std::to_string(property));
  DispatchOperation(DriverOp::kGET_PROPERTY, table, {0});
  return fileaccess::PopText().value_or("<none>");
}

int MakeMcbTable(FileDescriptor* mcb, const std::string& file,
                 const std::vector<int32_t>& recnos) {
  // Stores the name into the fixed-size name variable of the MCB declaration, so CREATE makes
  // table MCB in `file`.
  fileaccess::StoreFixed(file + "\\!MCB", repair::McbName.data(),
                         repair::McbName.size());
  DispatchOperation(DriverOp::kCREATE, mcb);
  if (ERRORCODE() != 0) return ERRORCODE();
  fileaccess::Open(mcb, kOpenMode);
  if (ERRORCODE() != 0) return ERRORCODE();
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*mcb, "MCB:NOTES");
  // Each row takes its recno and the memo "note <recno>"; the first ADD that fails returns its
  // code before the descriptor is destroyed.
  for (int32_t recno : recnos) {
    repair::SetRecno(mcb, recno);
    if (memo != nullptr && memo->buffer != nullptr) {
      fileaccess::StoreFixed("note " + std::to_string(recno), memo->buffer,
                             memo->size);
    }
    DispatchOperation(DriverOp::kADD, mcb);
    if (ERRORCODE() != 0) return ERRORCODE();
  }
  // The result is the ERRORCODE of the destroy.
  fileaccess::Destroy(mcb, 0);
  return ERRORCODE();
}

// One script of forwarded operations; every result code, value, text,
// buffer and memo it sees, in order.
std::vector<std::string> RunScript(FileDescriptor* mcb,
                                   fileaccess::KeyDescriptor* key) {
  std::vector<std::string> seen;
  // Starts from recno 0, so the first lines show the buffer before any row is read.
  repair::SetRecno(mcb, 0);
  // Each line holds the step, ERRORCODE, the returned value, the buffer's recno and the memo.
  const auto note = [&](const std::string& what, fileaccess::DriverValue v) {
    seen.push_back(what + " rc=" + std::to_string(ERRORCODE()) +
                   " value=" + std::to_string(v) + " recno=" +
                   std::to_string(repair::Recno(*mcb)) + " memo=" + Memo(mcb));
  };
  note("OPEN", fileaccess::Open(mcb, kOpenMode));
  note("SETkey", fileaccess::SetKey(key));
  // Five NEXTs over rows 1 to 4 reach past the last row.
  for (int i = 0; i < 5; ++i) note("NEXT", fileaccess::Next(mcb));
  note("SETkey", fileaccess::SetKey(key));
  note("NEXT", fileaccess::Next(mcb));
  note("NEXT", fileaccess::Next(mcb));
  // The position is saved after two NEXTs and restored by RESETkey after a NEXT and a PREVIOUS.
  const std::string position = fileaccess::PositionKey(key);
  note("POSITIONkey " + std::to_string(position.size()), 0);
  note("NEXT", fileaccess::Next(mcb));
  note("PREVIOUS", fileaccess::Previous(mcb));
  note("RESETkey", fileaccess::ResetKey(key, position));
  note("NEXT", fileaccess::Next(mcb));
  // Puts recno 3 in the record buffer ahead of SETkeykey and PREVIOUS.
  repair::SetRecno(mcb, 3);
  note("SETkeykey", fileaccess::SetKeyKey(key, key));
  note("PREVIOUS", fileaccess::Previous(mcb));
  note("SETfile", fileaccess::SetFile(mcb));
  note("NEXT", fileaccess::Next(mcb));
  const std::string file_position = fileaccess::PositionFile(mcb);
  note("POSITIONfile " + std::to_string(file_position.size()), 0);
  note("RESETfile", fileaccess::ResetFile(mcb, file_position));
  note("NEXT", fileaccess::Next(mcb));
  // SEND takes its text from the stack; the next line pops its text result.
  fileaccess::PushText("FULLBUILD");
  note("SEND", DispatchOperation(DriverOp::kSEND, mcb));
  note("SEND text " + fileaccess::PopText().value_or("<none>"), 0);
  note("GET_PROPERTY " + GetProperty(mcb, kPropFullBuild), 0);
  note("CLOSE", fileaccess::Close(mcb));
  // A NEXT after CLOSE records what a closed table answers.
  note("NEXT", fileaccess::Next(mcb));
  return seen;
}

}  // namespace ptf::testing_redirect
