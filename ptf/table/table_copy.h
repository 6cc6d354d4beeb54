// COPY and RENAME of a table, or of a whole data file.
//
// The source is an attached table that is not open; its declared name says
// which table of which file it is. The target name is a file name, with a
// table name after "\!" or without one.
//
// Whole file: when neither name holds a table name (both tables are the
// files' UNNAMED ones) and the target file does not exist yet, the data
// file itself is copied (while holding its access lock, so that no other
// station's commit lands in the middle of the copy) or moved. The target
// is the target name completed with ".PTF", or the source's file name in
// the target when that is an existing directory. An existing target file
// is never replaced (other stations may be using its tables); the
// operation then copies the table into it instead, as it does when the
// whole-file copy fails.
//
// Table: the source table's records are copied into the target file under
// a new table number, their record numbers raised above every number the
// target had issued, and the target committed. RENAME deletes the source's
// records only after the target is committed, so a crash in between leaves
// both copies; a failed commit of the target forgets the source's
// deletions. RENAME within one file only replaces the name record.
#ifndef PTF_TABLE_TABLE_COPY_H_
#define PTF_TABLE_TABLE_COPY_H_

#include <string_view>

#include "ptf/table/ptf_table.h"

namespace ptf {

enum class CopyKind { kCopy, kRename };

// Copies or renames `source` (attached, not open) to `target`. Returns 0;
// 45 "Invalid Filename" for an empty or invalid target; 5 "Access Denied"
// when the target is the source itself or, for RENAME, when the target
// table exists; 36 "Invalid Data File" when the target file is not a PTF
// file; 3 for a target directory that does not exist; the errors of
// opening the source table (2, 47, ...) or of writing the target. On every
// failure both files are as they were. The source table is closed again in
// every case; a PtfFail marks it damaged and goes on to the caller.
int CopyTable(PtfTable* source, std::string_view target, CopyKind kind);

}  // namespace ptf

#endif  // PTF_TABLE_TABLE_COPY_H_
