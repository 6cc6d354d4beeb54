// The driver frame's operation table: one row per DriverOp code, saying
// what the operation takes besides its table (a key, texts A and B,
// argument words), what happens to it on a redirected table, whether it
// hands back a text, and which handler carries it out once the frame has
// attached the table, checked it and established its landing point.
//
// Handlers live with what they do: opening and closing (open_close_ops),
// record operations over ptf/records (record_handlers), builds and their
// deferral (build_ops), the operations the frame carries out itself
// (frame_ops), properties (property_ops, over ptf/driver/properties.h),
// saved states (state_ops, over ptf/driver/state_snapshot.h).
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

class DriverContext;

// The internal operation that attaches a bare table (without the set-up
// from the declaration) when there is none, and refuses.
inline constexpr int32_t kBareAttachOp = 107;
// The internal operation that is accepted and does nothing.
inline constexpr int32_t kAcceptedOp = 108;

// One operation as a handler sees it.
struct OperationCall {
  fileaccess::DriverOp op = fileaccess::DriverOp::kOp0;
  DriverContext* context = nullptr;
  fileaccess::FileDescriptor* descriptor = nullptr;
  // Null only for CLOSE and DESTROY of a descriptor without a table, and
  // after a property handler destroyed the table.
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
  // Out: the handler replaced the table attached to the descriptor (a
  // deferred build's table was destroyed meanwhile, a property destroyed
  // it); the frame takes the descriptor's table afresh.
  bool table_replaced = false;
};

// Carries out one operation; returns 0, an error code or kSilentRefusal. A
// PtfFail raised by the engine passes through to the frame's landing point.
using OperationHandler = int (*)(OperationCall& call);

// What a redirected table does with the operation.
enum class RedirectedAs : uint8_t {
  kLocal,    // runs locally, as for any table
  kForward,  // passed to the redirection service
  kRefused,  // 80 "Unsupported File Driver Function"
  kByFrame,  // the frame decides (SET_PROPERTY, GET_PROPERTY)
};

// What an operation takes besides its table, in this order.
struct Takes {
  static constexpr uint8_t kNothing = 0;
  static constexpr uint8_t kKey = 0x01;    // first word: a KeyDescriptor
  static constexpr uint8_t kTextA = 0x02;  // a text from the channel ...
  static constexpr uint8_t kTextB = 0x04;  // ... then a second one
};

struct OperationRow {
  fileaccess::DriverOp op;
  uint8_t takes;  // Takes bits
  uint8_t words;  // argument words after the key
  RedirectedAs redirected;
  bool text_result;  // hands a text back through the channel
  OperationHandler handler;

  bool takes_key() const { return (takes & Takes::kKey) != 0; }
  bool takes_text_a() const { return (takes & Takes::kTextA) != 0; }
  bool takes_text_b() const { return (takes & Takes::kTextB) != 0; }
};

// The row of `op`. Codes beyond the table share one row that refuses.
const OperationRow& RowOf(fileaccess::DriverOp op);

}  // namespace ptf

#endif  // PTF_DRIVER_OPERATION_TABLE_H_
