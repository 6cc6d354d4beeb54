// The driver frame's operation table: what each DriverOp code does once the
// frame has attached the table, checked it and established its landing
// point. Each code maps to an engine operation (ptf/records, ptf/keys,
// ptf/table), to something the frame does itself (OPEN, SHARE, CLOSE,
// DESTROY, the SETs' bookkeeping), or to the refusal 80 "Unsupported File
// Driver Function".
//
// Internal to the driver; ptf/driver/ptf_driver_entry.cc is its caller.
#ifndef PTF_DRIVER_OPERATION_TABLE_H_
#define PTF_DRIVER_OPERATION_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"
#include "ptf/driver/driver_table.h"

namespace ptf {

// The internal operation that attaches a bare table (without the set-up
// from the declaration) when there is none, and refuses.
inline constexpr int32_t kBareAttachOp = 107;

// The first argument word of these operations is a KeyDescriptor.
bool IsKeyOperation(fileaccess::DriverOp op);
// These take text A from the text channel before anything else ...
bool TakesTextA(fileaccess::DriverOp op);
// ... and then text B.
bool TakesTextB(fileaccess::DriverOp op);
// These hand a text result back through the text channel.
bool HasTextResult(fileaccess::DriverOp op);

// One operation as the operation table sees it.
struct OperationCall {
  fileaccess::DriverOp op = fileaccess::DriverOp::kOp0;
  fileaccess::FileDescriptor* descriptor = nullptr;
  // Null only for CLOSE and DESTROY of a descriptor without a table.
  DriverTable* table = nullptr;
  // Key operations: the KeyDescriptor and its PtfKey (checked by the rules
  // to belong to `table`).
  fileaccess::KeyDescriptor* key_descriptor = nullptr;
  PtfKey* key = nullptr;
  // The argument words after the key.
  fileaccess::OperationArgs words;
  std::optional<std::string> text_a;
  std::optional<std::string> text_b;

  // Out: the operation's value and text result.
  fileaccess::DriverValue value = 0;
  std::string text_result;
  // Out: the frame is to free the table (the bare table of 107).
  bool free_table = false;
};

// Carries out `call` and returns its result code: 0, an error code, or
// kSilentRefusal. A PtfFail raised by the engine passes through to the
// frame's landing point; so does any other exception.
int RunOperation(OperationCall& call);

}  // namespace ptf

#endif  // PTF_DRIVER_OPERATION_TABLE_H_
