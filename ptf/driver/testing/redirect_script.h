// Test helpers for redirected tables: the remote-name and other
// properties through the file access layer, and one script of the
// operations a redirected table forwards, run on the MCB table, which
// notes every result code, value, text, buffer and memo it sees.
#ifndef PTF_DRIVER_TESTING_REDIRECT_SCRIPT_H_
#define PTF_DRIVER_TESTING_REDIRECT_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fileaccess/descriptors.h"

namespace ptf::testing_redirect {

// The memo MCB:NOTES of the table, clipped; "" when it has no buffer.
std::string Memo(fileaccess::FileDescriptor* table);
// SET_PROPERTY `property` := `value`; returns ERRORCODE.
int SetProperty(fileaccess::FileDescriptor* table, int32_t property,
                const std::string& value);
// GET_PROPERTY `property`: the text result.
std::string GetProperty(fileaccess::FileDescriptor* table, int32_t property);

// Makes table MCB in `file` (through the name variable of the MCB
// declaration, which `mcb` is) with rows `recnos`, memo NOTES
// "note <recno>", and destroys the descriptor again. Returns ERRORCODE of
// the first failure, 0 when all went well.
int MakeMcbTable(fileaccess::FileDescriptor* mcb, const std::string& file,
                 const std::vector<int32_t>& recnos);

// Runs the script on `mcb` (an MCB table whose file holds rows 1 to 4 with
// memos "note <recno>", not open) through `key` (MCB:RECNOKEY).
std::vector<std::string> RunScript(fileaccess::FileDescriptor* mcb,
                                   fileaccess::KeyDescriptor* key);

}  // namespace ptf::testing_redirect

#endif  // PTF_DRIVER_TESTING_REDIRECT_SCRIPT_H_
