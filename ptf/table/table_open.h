// Open, create, close and remove of an attached table.
//
// The driver frame calls these inside an operation: a PtfFail raised here
// (a damaged file) lands in the frame, which marks the table damaged and
// then closes it. When OpenTable or CreateTable return an error after the
// physical file was opened (the table is then marked open), the caller
// closes the table again with CloseTable. Changes made by open and create
// (create writes the name record, the definition and the status records)
// stay pending until the end of the operation writes them back
// (EndTableAccess, or the frame's write-back rule).
//
//   PtfTable table(&engine);
//   if (AttachTable(&table, descriptor) != 0) ...;
//   int rc = CreateTable(&table);           // or OpenTable(&table, 0x22)
//   if (table.is_open()) rc2 = EndTableAccess(table);
//   if (rc != 0) CloseTable(&table);
//   ...
//   CloseTable(&table);
#ifndef PTF_TABLE_TABLE_OPEN_H_
#define PTF_TABLE_TABLE_OPEN_H_

#include <cstdint>

#include "ptf/store/ptf_fail.h"
#include "ptf/table/ptf_table.h"

namespace ptf {

// The open mode of CREATE: create path, read and write, deny none.
inline constexpr uint32_t kCreateTableMode = 0x142;
// The open mode of REMOVE: read and write, deny none.
inline constexpr uint32_t kRemoveTableMode = 0x42;

// Opens the table for OPEN and SHARE with `mode` (access bits 0x03, share
// bits 0x70): splits the name, opens the physical file through the shared
// list of open files, finds the table, compares the stored definition with
// the declaration (or loads it when the table declares no record and no
// memo), makes its cursors and reads its character-set record. Returns 0,
// 5 for write-only access, 45 for an invalid name, 2 when the file holds no
// such table, 47 for a declaration that differs from the stored definition,
// or the error of opening the file.
int OpenTable(PtfTable* table, uint32_t mode);

// Creates the table (mode kCreateTableMode, the file made when missing), an
// existing table of that name being replaced: new table number, name
// record, definition, index status records of the rows and of every key,
// and a character-set record holding the engine's current tables and the
// table's OEM attribute. Returns 0, 45 or the error of opening the file.
int CreateTable(PtfTable* table);

// The open sequence for REMOVE and RENAME: as OpenTable, and once the table
// has been found and its definition accepted, its name record and its
// character-set record are deleted (write mode).
int OpenTableReplacing(PtfTable* table, uint32_t mode);

// Closes an open table (nothing when it is not open): drops the position
// and the row images, writes the file's changes (Commit, then truncation at
// close) or, for a damaged table, gives up its locks and changes
// (UnlockAll); frees the cursors, the private record sets of dynamic
// indexes and the stored character-set tables; releases the physical file
// from the shared list; clears the table number. Returns the result of
// writing the changes. A PtfFail while writing is raised again once
// everything is freed.
int CloseTable(PtfTable* table);

// REMOVE: opens the table replacing (with `mode`); deletes every record of
// the table; then, when no other table name remains in the file, deletes
// the physical file once the table is closed. The table is closed in every
// case: after a PtfFail it is marked damaged (damage_code) and closed without
// writing before the failure goes on. Returns 0 or the error of the open or
// of writing the changes.
int RemoveTable(PtfTable* table, uint32_t mode = kRemoveTableMode);

// The damage policy, the one way a PtfFail (a damaged file) met while a
// table works leaves the table: the table keeps the failure's code as its
// damage code and is closed without writing (CloseTable of a damaged table:
// its uncommitted changes and locks are given up). A second failure while
// closing is dropped: the first one is the one reported. Never throws.
void MarkDamaged(PtfTable& table, int32_t code) noexcept;

// Runs `fn`; a PtfFail raised by it marks `table` damaged (MarkDamaged)
// and goes on to the caller's landing point.
template <class Fn>
decltype(auto) GuardDamage(PtfTable& table, Fn&& fn) {
  try {
    return fn();
  } catch (const PtfFail& failure) {
    MarkDamaged(table, failure.code());
    throw;
  }
}

// The end of an operation that writes back: Commit, then EndWrite of the
// table's file. Returns the commit's result; 0 when the file is not open.
int EndTableAccess(PtfTable& table);

}  // namespace ptf

#endif  // PTF_TABLE_TABLE_OPEN_H_
