// Attach: a declared table (FileDescriptor with its record layout, keys and
// memos) turned into the engine's view in a PtfTable, with the limits the
// engine puts on a declaration.
//
// Failures of the declaration are reported with
// fileaccess::ReportDeclarationError and give 47 "Invalid Record
// Declaration"; structural faults of the layout (not a GROUP, holes, an
// overlay with no field at its offset, a key component on an array or on no
// field) give 75 "Invalid Field Type Descriptor"; allocation failures 8.
#ifndef PTF_TABLE_TABLE_ATTACH_H_
#define PTF_TABLE_TABLE_ATTACH_H_

#include <cstdint>
#include <string_view>

#include "fileaccess/descriptors.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// The report code and message of a key whose components are too long.
inline constexpr int32_t kKeySizeReportCode = 100;
inline constexpr std::string_view kKeySizeMessage =
    "Key components are more than a total of 7526 bytes long";

// Attaches `table` to `descriptor`: links the two (the descriptor's driver
// state is left to the caller), copies name, owner and driver string (each
// unless overridden), record buffer and length and the attribute bits, then
// builds the field, key and memo arrays. Declared keys get driver_key and
// declared memos driver_memo, memo_number and a value buffer
// (fileaccess::AllocateMemoBuffer) of blanks. Returns 0 or the error; on
// failure the arrays are discarded (DiscardArrays).
int AttachTable(PtfTable* table, fileaccess::FileDescriptor* descriptor);

// The second form: takes name, owner and driver string from the declaration
// again (unless overridden) and rebuilds the arrays.
int ReattachTable(PtfTable* table);

// Takes the name, owner and driver string from the declaration, each unless
// overridden.
void TakeDeclaredTexts(PtfTable* table);

// Builds the arrays from the declaration; 0 or the error, the arrays
// discarded on failure.
int BuildDeclaredArrays(PtfTable* table);

// Frees the arrays: memo buffers of declared memos (FreeMemoBuffer), and the
// links of declared keys and memos to them. The table must be closed.
void DiscardArrays(PtfTable* table);

}  // namespace ptf

#endif  // PTF_TABLE_TABLE_ATTACH_H_
