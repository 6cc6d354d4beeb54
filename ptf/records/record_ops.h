// The engine's record operations on an open table: positioning (SET,
// RESET), reading (NEXT, PREVIOUS, GET, REGET), the current position
// (POSITION, POINTER, BOF, EOF, SKIP), counts (RECORDS, BYTES), writing
// (ADD, APPEND, PUT, DELETE, EMPTY), row holding (HOLD, RELEASE, WATCH,
// NOMEMO), table locking (LOCK, UNLOCK), the write-back policy (STREAM,
// FLUSH, INVIEW, ENDVIEW and the housekeeping after every operation) and
// the BLOB operations.
//
// The driver frame maps each DriverOp onto one function here. Every
// function returns 0 or an error code of the file access layer
// (fileaccess/error_texts.h); values come back through out-parameters and
// texts travel as plain bytes (std::string, std::string_view, spans): the
// frame converts them to and from its channels. A broken internal rule (a
// damaged file) is a PtfFail that unwinds to the frame's landing point;
// every row lock taken on the way is given back before it leaves.
//
// The frame's rules refuse most operations on a table that is not open
// before they get here; should one arrive all the same, every operation
// that needs the table's file answers 37 "File Not Open" (BOF and EOF with
// their flag true) and changes nothing. The SETs, RESETs, POSITIONs,
// POINTER, HOLD, WATCH, NOMEMO, STREAM and INVIEW do not need the file.
// NEXT and PREVIOUS before any SET or RESET answer 33. Operations that read
// rows fill the table's record buffer, and the memo buffers and BLOB blocks of
// the row (unless NOMEMO was requested). Keys are the table's PtfKeys (the
// frame takes them from the KeyDescriptors). The record number of a row is
// the pointer of the file access layer; a position is the byte string that
// POSITION returns.
//
// A typical read loop, as the frame runs it:
//   SetKeyKey(table, key);                  // SET(key, key)
//   while (Next(table) == 0) { ...; AfterOperation(table, kNEXT, ...); }
#ifndef PTF_RECORDS_RECORD_OPS_H_
#define PTF_RECORDS_RECORD_OPS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fileaccess/driver_interface.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// --- Positioning -----------------------------------------------------------
// The SETs and RESETs only set the position; the next NEXT or PREVIOUS
// finds the row. They always return 0. A pointer of 0 or less makes
// SETfileptr act as SETfile and SETkeyptr as SETkey. The SETs that start
// from key fields take them from the record buffer as it is now.

int SetFile(PtfTable& table);                                      // SETfile
int SetFilePointer(PtfTable& table, int32_t pointer);              // SETfileptr
int SetFileKey(PtfTable& table, PtfKey& key);                      // SETfilekey
int SetKey(PtfTable& table, PtfKey& key);                          // SETkey
int SetKeyKey(PtfTable& table, PtfKey& key);                       // SETkeykey
int SetKeyPointer(PtfTable& table, PtfKey& key, int32_t pointer);  // SETkeyptr
// SETkeykeyptr: from the key fields and the pointer (equal values of a DUP
// key start at that record number).
int SetKeyKeyPointer(PtfTable& table, PtfKey& key, int32_t pointer);

// RESETfile: continue in record order from the position (4 bytes, a
// POSITIONfile result). RESETkey: continue in key order from the position
// (a POSITIONkey result of `key`). A position of another length is read as
// far as it goes, the rest taken as zero bytes.
int ResetFile(PtfTable& table, std::span<const uint8_t> position);
int ResetKey(PtfTable& table, PtfKey& key, std::span<const uint8_t> position);

// --- Stepping --------------------------------------------------------------

// The next (previous) row of the sequence set by the last SET or RESET,
// read into the record buffer. Returns 0; 33 "Record Not Available" past
// the end (the position stays where it was); 43 "Record Is Already Held"
// when HOLD was requested and the row stays held elsewhere beyond the hold
// limit. Rows whose index entry names no row are passed over.
int Next(PtfTable& table);
int Previous(PtfTable& table);

// Moves `count` rows forward (backward when negative) without reading
// them, stopping silently at the end. Always 0.
int Skip(PtfTable& table, int32_t count);

// Whether no row lies behind (BOF) / ahead (EOF) of the position; the
// position does not change. Always 0.
int Bof(PtfTable& table, bool* at_bof);
int Eof(PtfTable& table, bool* at_eof);

// --- Reading ---------------------------------------------------------------

// GETfilekey: the row whose value of `key` equals the record buffer's (for
// a DUP key the lowest record number of that value). 0, 35 "Record Not
// Found" or 43.
int GetFileKey(PtfTable& table, PtfKey& key);
// GETfileptr and GETkeyptr (the key is not used): the row with record
// number `pointer`. 0, 35 or 43.
int GetFilePointer(PtfTable& table, int32_t pointer);
// REGETfile: the row of a POSITIONfile result; REGETkey: the row of a
// POSITIONkey result of `key`, accepted only when its entry still holds
// that value. 0, 35 or 43.
int RegetFile(PtfTable& table, std::span<const uint8_t> position);
int RegetKey(PtfTable& table, PtfKey& key, std::span<const uint8_t> position);

// --- The current position --------------------------------------------------

// POSITIONfile: the current record number as stored (4 bytes).
// POSITIONkey: those 4 bytes, then `key`'s value encoded from the row as
// last read or written (not the record buffer). The result is also kept in
// the table's position buffer. Always 0.
int PositionFile(PtfTable& table, std::string* position);
int PositionKey(PtfTable& table, PtfKey& key, std::string* position);

// POINTERfile and POINTERkey: the current record number, 0 when none.
// Always 0.
int Pointer(PtfTable& table, uint32_t* pointer);

// --- Counts ----------------------------------------------------------------

// RECORDSfile (and COUNTRECORDS): the table's row count. Always 0.
int RecordsFile(PtfTable& table, uint32_t* count);
// RECORDSkey: the key's entry count (fewer than the rows for an OPT key).
// Always 0.
int RecordsKey(PtfTable& table, PtfKey& key, uint32_t* count);
// BYTES: the size of the physical file; 37 "File Not Open" without one.
int Bytes(PtfTable& table, int64_t* size);

// --- Writing ---------------------------------------------------------------

// ADD: stores the record buffer as a new row with a new record number, its
// key entries and its memos; the row becomes current. 0, 5 "Access Denied"
// (the rows' status record is missing), 40 "Creates Duplicate Key" (nothing
// stored; the record number is used up).
int Add(PtfTable& table);
// APPEND: ADD without key maintenance; the keys' rebuild marks make a later
// BUILD add the entries.
int Append(PtfTable& table);

// PUT: rewrites the current row from the record buffer and its memos (only
// changed memo chunks are written; an unchanged row image rewrites neither
// the row nor its keys), then writes back as after an operation (not while
// streaming). 0, 5 (the row is held elsewhere), 33 (no current row, or it
// is gone), 40, 89 "Record Changed By Another Station" (WATCH). On an error
// the stored row, keys and memos are as they were. The row lock of a HOLD
// is given back in every case. The position does not move.
int Put(PtfTable& table, bool streaming = false);
// PUTfileptr: PUT of the row with record number `pointer`.
int PutFilePointer(PtfTable& table, int32_t pointer, bool streaming = false);

// DELETE: removes the current row, its key entries and its memo chunks.
// 0 or 33 (no current row, the row is gone, or it is held elsewhere).
int Delete(PtfTable& table);

// EMPTY: removes every row, key entry and memo chunk of the table and
// writes its definition and fresh status records (all counts 0) again.
// Always 0.
int Empty(PtfTable& table);

// DUPLICATE (`key` null: every key of the table) and DUPLICATEkey: whether
// the record buffer's value would duplicate a unique key's entry of another
// row; `current_row` excludes the current row's own entry (the frame's
// RecordCurrent). Always 0.
int Duplicate(PtfTable& table, PtfKey* key, bool current_row, bool* duplicate);

// --- Row holding and table locks -------------------------------------------

// HOLDfile (-1) and HOLDfilesec: the next read locks its row; a row held
// elsewhere is waited for up to `seconds` (-1: without limit). Always 0.
int Hold(PtfTable& table, int32_t seconds);
// RELEASE: gives back the lock of the current row. Always 0.
int ReleaseRow(PtfTable& table);
// WATCH: the next read remembers its row and text memos, and a later PUT
// fails with 89 when another station changed them. Always 0.
int Watch(PtfTable& table);
// NOMEMO: the next read leaves the memos alone, and a PUT after it does not
// write them. Always 0.
int Nomemo(PtfTable& table);

// LOCKfile: locks the table against other stations' LOCKs and HOLDs of the
// same number; 0 or 32 "File Is Already Locked" (the frame repeats it).
int Lock(PtfTable& table);
// UNLOCK: gives the table lock back. Always 0.
int Unlock(PtfTable& table);

// --- Write-back --------------------------------------------------------------

// Pages a streaming file may hold changed, and operations it may defer,
// before the housekeeping writes back all the same.
inline constexpr uint32_t kStreamMaxChangedPages = 40;
inline constexpr uint32_t kStreamMaxDeferred = 5000;

// STREAM: nothing in the engine (the frame marks the table streaming and
// passes that to the housekeeping). Always 0.
int Stream(PtfTable& table);
// FLUSH: commits the file's changes and ends its write mode. The commit's
// result.
int Flush(PtfTable& table);
// INVIEW: sets the view mark unless `streaming`. Always 0.
int InView(PtfTable& table, bool streaming);
// ENDVIEW: when the view mark is set, clears it and does what FLUSH does.
int EndView(PtfTable& table);

// The housekeeping after every operation on a table (the frame's end of
// operation): when the table's file is open and neither (`streaming` with
// fewer than kStreamMaxChangedPages changed pages and fewer than
// kStreamMaxDeferred operations deferred) nor `build_running`, the deferred
// count is reset and the file committed and its write mode ended;
// otherwise the operation is counted as deferred. Then, after ADD, APPEND,
// DELETE, the GETs, NEXT, PREVIOUS, PUT, PUTfileptr and the REGETs, every
// BLOB's touched flag is cleared. Returns 0 or the commit's result; 0 when
// the file is not open.
int AfterOperation(PtfTable& table, fileaccess::DriverOp op, bool streaming,
                   bool build_running = false);

// --- BLOBs -----------------------------------------------------------------
// `blob` is the 1-based memo number the frame passes. A number that names
// no memo of the table, or a MEMO rather than a BLOB, gives 80
// "Unsupported File Driver Function".

// Property numbers of BLOB_GET_PROP and BLOB_SET_PROP.
inline constexpr uint32_t kBlobPropHandle = 31894;
inline constexpr uint32_t kBlobPropTouched = 31899;
inline constexpr uint32_t kBlobPropSize = 31929;
// The largest BLOB.
inline constexpr uint32_t kMaxBlobSize = 671088640;

// BLOB_SIZE: the BLOB's size in bytes.
int BlobSize(PtfTable& table, uint32_t blob, uint32_t* size);
// BLOB_YIELD: bytes first..last (0-based, inclusive), clipped to the size;
// empty when last < first or first lies beyond the size. Sets touched.
int BlobYield(PtfTable& table, uint32_t blob, int32_t first, int32_t last,
              std::string* bytes);
// BLOB_TAKE: stores last - first + 1 bytes (none when last < first) taken
// from `bytes` (zeros beyond its end) at offset first, growing the BLOB
// when needed. 80 when it cannot grow that large or first is negative
// (nothing stored).
int BlobTake(PtfTable& table, uint32_t blob, int32_t first, int32_t last,
             std::string_view bytes);
// BLOB_SET_PROP: Size (touched; resize, 0 frees), Handle (touched; 0 frees,
// else the contents become a copy of that memory block; see
// ptf/records/memory_handles.h); other properties change nothing. The
// value is read as a decimal number, characters that are not digits being
// skipped. 80 when the BLOB cannot be made that large.
int BlobSetProperty(PtfTable& table, uint32_t blob, uint32_t property,
                    std::string_view value);
// BLOB_GET_PROP: decimal text of Touched (0 or 1), Size, Handle (0 when the
// BLOB has no block); "0" for any other property.
int BlobGetProperty(PtfTable& table, uint32_t blob, uint32_t property,
                    std::string* value);
// Frees the memory blocks handed out through the Handle property of the
// table's BLOBs. The frame calls it when a table is closed or destroyed;
// the handles are invalid afterwards.
void ReleaseBlobHandles(PtfTable& table);

// Set BLOB contents: resize to bytes.size() and copy them in; touched. 80
// when it cannot grow.
int SetBlobContents(PtfTable& table, uint32_t blob,
                    std::span<const uint8_t> bytes);

}  // namespace ptf

#endif  // PTF_RECORDS_RECORD_OPS_H_
