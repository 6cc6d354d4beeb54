// Operation dispatch: every operation on a declared table goes through
// DispatchOperation, which hands the operation code and argument words to the
// table's driver; the calls below are thin wrappers that each pass one code.
//
// After every call the caller reads ERRORCODE (fileaccess/error_state.h) to
// learn whether the operation succeeded; dispatch neither sets nor clears the
// error state (except for a call that cannot reach any driver, below).
//
// Text arguments and text results do not travel in the argument words but in
// the calling thread's text channel, a last-in-first-out stack of strings:
// the caller pushes an operation's texts before the call (the text the driver
// is to take first is pushed last); the driver pops them, and pushes its
// text result, which the caller pops after the call. The wrappers below do
// this themselves and leave the channel as they found it.
#ifndef FILEACCESS_DISPATCH_H_
#define FILEACCESS_DISPATCH_H_

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"

namespace fileaccess {

// --- Text channel (per thread) ----------------------------------------------

// Pushes a text value (any bytes) onto the calling thread's channel.
void PushText(std::string text);
// Pops the most recently pushed text; nullopt when the channel is empty.
std::optional<std::string> PopText();
// Number of texts on the channel.
size_t TextDepth();
// Pops texts until at most `depth` remain.
void TrimTexts(size_t depth);

// --- Dispatch
// -----------------------------------------------------------------

// Performs one operation: runs and clears the table's BindingHook if it is
// set (cleared before it runs, so that it runs at most once even if it
// dispatches itself), calls the table's DriverEntry with (op, table, args)
// and returns its value unchanged. It checks nothing else: not whether the
// table is open, not the thread, not the code.
// A call that cannot reach a driver fails without crashing: a null table
// posts 37 "File Not Open"; a table without a DriverEntry posts 47 with the
// declaration report "No File Driver Specified". Both return 0 (1 for BOF
// and EOF, as a failing driver would).
DriverValue DispatchOperation(DriverOp op, FileDescriptor* table,
                              OperationArgs args);
// The same with the argument words written in place: {key, position}.
inline DriverValue DispatchOperation(
    DriverOp op, FileDescriptor* table,
    std::initializer_list<ArgWord> words = {}) {
  return DispatchOperation(op, table,
                           OperationArgs(words.begin(), words.size()));
}

// --- Operation calls
// ---------------------------------------------------------- Each returns the
// driver's value (0 for operations without one). Keyed calls hand the driver
// the key's owning table, with the key as the first word.

DriverValue Open(FileDescriptor* table, int32_t mode);  // OPEN
DriverValue Close(FileDescriptor* table);               // CLOSE

// DESTROY: does nothing for a null table. Otherwise remembers the table's
// DestroyHook, dispatches DESTROY with `word`, then, if there was a hook,
// stores it back into the descriptor and calls it with (DESTROY, table, the
// same arguments). Last, the calling thread forgets the table's number
// (fileaccess/thread_table_numbers.h).
void Destroy(FileDescriptor* table, int32_t word);

DriverValue RecordsFile(FileDescriptor* table);  // RECORDSfile: the count
DriverValue SetFile(FileDescriptor* table);      // SETfile
DriverValue SetFileKey(KeyDescriptor* key);      // SETfilekey
DriverValue SetFilePtr(FileDescriptor* table, int32_t position);   // SETfileptr
DriverValue SetKey(KeyDescriptor* key);                            // SETkey
DriverValue SetKeyKey(KeyDescriptor* key, KeyDescriptor* second);  // SETkeykey
DriverValue SetKeyPtr(KeyDescriptor* key, int32_t position);       // SETkeyptr
DriverValue SetKeyKeyPtr(KeyDescriptor* key, int32_t position);  // SETkeykeyptr
// RESETfile / RESETkey with the position as a text argument.
DriverValue ResetFile(FileDescriptor* table, std::string position);
DriverValue ResetKey(KeyDescriptor* key, std::string position);
// POSITIONfile / POSITIONkey: the text result ("" when the driver gave none).
std::string PositionFile(FileDescriptor* table);
std::string PositionKey(KeyDescriptor* key);
DriverValue Next(FileDescriptor* table);                          // NEXT
DriverValue Previous(FileDescriptor* table);                      // PREVIOUS
DriverValue GetFileKey(KeyDescriptor* key);                       // GETfilekey
DriverValue GetFilePtr(FileDescriptor* table, int32_t position);  // GETfileptr
DriverValue Put(FileDescriptor* table);                           // PUT
// REGETfile with the position as a text argument.
DriverValue RegetFile(FileDescriptor* table, std::string position);
DriverValue HoldFile(FileDescriptor* table);                      // HOLDfile
DriverValue HoldFileSec(FileDescriptor* table, int32_t seconds);  // HOLDfilesec
DriverValue Watch(FileDescriptor* table);                         // WATCH
DriverValue LockFile(FileDescriptor* table);                      // LOCKfile
DriverValue Unlock(FileDescriptor* table);                        // UNLOCK
DriverValue Stream(FileDescriptor* table);                        // STREAM
DriverValue Flush(FileDescriptor* table);                         // FLUSH
DriverValue StartTran(FileDescriptor* table, int32_t word);       // STARTRAN
DriverValue EndTran(FileDescriptor* table, int32_t word);         // ENDTRAN
DriverValue Commit(FileDescriptor* table);                        // COMMIT
DriverValue Rollback(FileDescriptor* table);                      // ROLLBACK
DriverValue BuildEvent(FileDescriptor* table);                    // BUILDevent

}  // namespace fileaccess

#endif  // FILEACCESS_DISPATCH_H_
