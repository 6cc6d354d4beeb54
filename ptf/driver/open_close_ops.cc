// OPEN, SHARE, CREATE, CLOSE, DESTROY and REMOVE.
#include "fileaccess/descriptors.h"
#include "fileaccess/error_texts.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_options.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/rules.h"
#include "ptf/driver/table_chooser.h"
#include "ptf/records/record_ops.h"
#include "ptf/table/table_attach.h"
#include "ptf/table/table_open.h"

namespace ptf::handlers {

namespace {

// The open record's mode for an OPEN with mode 0.
constexpr uint32_t kOpenRecordModeZero = 0x40;

void SetBit(uint32_t& word, uint32_t bits, bool on) {
  word = on ? word | bits : word & ~bits;
}

// After a successful CLOSE or DESTROY the descriptor's open record says the
// table is closed.
void MarkClosed(OperationCall& c) {
  if (c.descriptor->open_record != nullptr) c.descriptor->open_record->mode = 0;
}

// Closes the table and gives back the memory blocks its BLOBs handed out.
// A table whose deferred build is being carried out (an operation reaching
// it from the build's progress notifications) stays open: the build still
// works on it.
int CloseAndRelease(DriverTable& t) {
  if ((t.state & TableState::kBuildRunning) != 0) {
    return fileaccess::kErrBuildInProgress;
  }
  const int rc = CloseTable(&t);
  ReleaseBlobHandles(t);
  return rc;
}

// The file and table chooser with the dialogs of the driver's context.
Choice Choose(OperationCall& c) {
  return ChooseFileAndTable(*c.table, c.context->file_dialog(),
                            c.context->list_dialog());
}

}  // namespace

// OPEN and SHARE: the declaration's name is read again (its variable may
// have changed), the driver string's switches applied, then the file and
// the table opened; a failure closes the table again. A table without a
// name, or whose file or table cannot be found or read, lets the user
// choose a file and table (the context's dialogs) before it gives up; a
// choice that does not open gives its own error.
int Open(OperationCall& c) {
  DriverTable& t = *c.table;
  const int32_t mode = c.words.Int(0);
  TakeDeclaredTexts(&t);
  if (t.name.empty()) {
    const Choice choice = Choose(c);
    if (choice.outcome == ChoiceOutcome::kFailed) return choice.error;
  }
  if (t.name.empty()) return fileaccess::kErrInvalidFilename;
  // While a table of the process is redirected no table opens here.
  if (c.context->redirection().any()) return fileaccess::kErrFileSystemError;
  if ((mode & fileaccess::kOpenAccessMask) == fileaccess::kOpenWriteOnly) {
    return fileaccess::kErrAccessDenied;
  }
  ApplyDriverString(t);
  const auto open = [&] {
    return GuardDamage(t, [&] {
      const int opened = OpenTable(&t, static_cast<uint32_t>(mode));
      if (opened != 0) CloseTable(&t);
      return opened;
    });
  };
  int rc = open();
  if (ChoiceMayHelp(rc)) {
    // A choice that fails reports why; a cancelled one leaves the failure.
    const Choice choice = Choose(c);
    if (choice.outcome == ChoiceOutcome::kChosen) rc = open();
    if (choice.outcome == ChoiceOutcome::kFailed) rc = choice.error;
  }
  if (rc != 0) return rc;
  t.open_mode = static_cast<uint32_t>(mode);
  SetBit(t.state, TableState::kExclusive,
         (mode & (fileaccess::kOpenShareDenyAll |
                  fileaccess::kOpenShareDenyWrite)) != 0);
  SetBit(t.state, TableState::kWritable,
         (mode & fileaccess::kOpenAccessMask) != 0);
  fileaccess::EnsureOpenRecord(c.descriptor)->mode =
      mode == 0 ? kOpenRecordModeZero : static_cast<uint32_t>(mode);
  return 0;
}

// CREATE makes the table and closes it again: the operation rules leave a
// created table closed, to be opened by OPEN.
int Create(OperationCall& c) {
  DriverTable& t = *c.table;
  if ((t.attributes & TableAttr::kCreate) == 0) {
    return fileaccess::kErrNoCreateAttribute;
  }
  TakeDeclaredTexts(&t);
  return GuardDamage(t, [&] {
    const int created = CreateTable(&t);
    const int closed = CloseTable(&t);
    return created != 0 ? created : closed;
  });
}

int Close(OperationCall& c) {
  if (c.table == nullptr) return 0;
  const int rc = CloseAndRelease(*c.table);
  if (rc == 0) MarkClosed(c);
  return rc;
}

// DESTROY closes the table; the frame frees it afterwards. Without a table
// the descriptor's open record goes.
int Destroy(OperationCall& c) {
  if (c.table == nullptr) {
    fileaccess::FreeOpenRecord(c.descriptor);
    return 0;
  }
  const int rc = CloseAndRelease(*c.table);
  if (rc == 0) MarkClosed(c);
  return rc;
}

int Remove(OperationCall& c) {
  TakeDeclaredTexts(c.table);
  return RemoveTable(c.table);
}

}  // namespace ptf::handlers

namespace ptf {

DriverTable::~DriverTable() { ReleaseBlobHandles(*this); }

}  // namespace ptf
