// COPY and RENAME: a table copied or renamed into the file and table that
// text A names, or a whole data file copied or moved (ptf/table/
// table_copy.h).
#include <string>

#include "fileaccess/error_texts.h"
#include "ptf/driver/handlers.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_copy.h"

namespace ptf::handlers {

namespace {

int CopyOrRename(OperationCall& c, CopyKind kind) {
  if (!c.text_a || c.text_a->empty()) return fileaccess::kErrInvalidFilename;
  // The declaration's name variable may have changed since the attach.
  TakeDeclaredTexts(c.table);
  return CopyTable(c.table, *c.text_a, kind);
}

}  // namespace

int Copy(OperationCall& c) { return CopyOrRename(c, CopyKind::kCopy); }

int Rename(OperationCall& c) { return CopyOrRename(c, CopyKind::kRename); }

}  // namespace ptf::handlers
