/*
 * Lets the user pick a file and table when a table's name does not open for a reason another file
 * could mend. ChooseFileAndTable first test-opens the current name. It then asks the file dialog
 * for a file and an optional owner password, lists that file's tables, and asks the list dialog
 * only when there are two or more. Last, it test-opens the resulting name. Once the file dialog
 * has answered, every cancellation or failure puts back the name, owner and overrides.
 */
#include "ptf/driver/table_chooser.h"

#include <string>
#include <vector>

#include "fileaccess/error_texts.h"
#include "ptf/table/table_directory.h"
#include "ptf/table/table_open.h"

namespace ptf {

namespace {

// Read only, others may read and write: the test open and the listing.
constexpr uint32_t kTestOpenMode = 0x40;

// Opens the table for reading and closes it again.
int TestOpen(DriverTable& t) {
  // The close runs even when the open failed, and the open's error wins over the close's.
  return GuardDamage(t, [&] {
    const int opened = OpenTable(&t, kTestOpenMode);
    const int closed = CloseTable(&t);
    return opened != 0 ? opened : closed;
  });
}

bool IsBlank(const std::string& text) {
  // Only spaces count as blank; a tab or any other character makes the text non-blank.
  return text.find_first_not_of(' ') == std::string::npos;
}

// The table names of the file `file`, opened for reading with `owner`.
int ListTables(DriverTable& t, const std::string& file,
               std::vector<std::string>* names) {
  std::string physical;
  std::string table_name;
  // The table part of the split is not used, since every table of the physical file is listed.
  if (const int rc = SplitName(*t.engine, file, &physical, &table_name);
      rc != 0) {
    return rc;
  }
  OpenFileList& list = t.engine->FilesFor(t);
  OpenFileEntry* entry = nullptr;
  const int opened =
      list.Acquire(t.engine, physical, kTestOpenMode, t.owner, &entry);
  // Releases the acquired entry on each return, including the early failure return, whenever
  // Acquire set it.
  struct Release {
    OpenFileList& list;
    OpenFileEntry* entry;
    ~Release() {
      if (entry != nullptr) list.Release(entry);
    }
  } release{list, entry};
  if (opened != 0) return opened;
  *names = ListTableNames(*entry->file);
  return 0;
}

}  // namespace

bool ChoiceMayHelp(int code) {
  return code == fileaccess::kErrFileNotFound ||
         code == fileaccess::kErrPathNotFound ||
         code == fileaccess::kErrAccessDenied ||
         code == fileaccess::kErrInvalidDataFile;
}

Choice ChooseFileAndTable(DriverTable& t, platform::FileDialog* files,
                          platform::ListDialog* lists) {
  if (!t.name.empty()) {
    const int rc = TestOpen(t);
    // A name that opens, or an error outside ChoiceMayHelp's set, needs no dialog; an empty name
    // skips the test and goes straight to the dialog.
    if (rc == 0 || !ChoiceMayHelp(rc)) return {ChoiceOutcome::kNotNeeded, 0};
  }
  if (files == nullptr) return {ChoiceOutcome::kCancelled, 0};
  platform::FileDialogRequest request;
  request.title = kChooseFileTitle;
  request.filter = kChooseFileFilter;
  request.default_extension = kChooseFileExtension;
  request.entry_label = kChoosePasswordLabel;
  request.entry_limit = kChoosePasswordLimit;
  request.entry_hidden = true;
  const std::optional<platform::FileDialogAnswer> answer =
      files->ChooseFile(request);
  if (!answer) return {ChoiceOutcome::kCancelled, 0};

  // What the choice replaces, put back unless it opens.
  const std::string name = t.name;
  const std::string owner = t.owner;
  const uint32_t overrides = t.overrides;
  // Restores the three saved fields and passes the outcome through, so each failure path can
  // return undo({...}).
  const auto undo = [&](Choice choice) {
    t.name = name;
    t.owner = owner;
    t.overrides = overrides;
    return choice;
  };
  // A blank entry keeps the declared owner and leaves kOwner unset.
  if (!IsBlank(answer->entry)) {
    t.owner = answer->entry;
    t.overrides |= TableOverride::kOwner;
  }

  std::vector<std::string> tables;
  if (const int rc = ListTables(t, answer->file, &tables); rc != 0) {
    return undo({ChoiceOutcome::kFailed, rc});
  }
  // With no tables listed the file name is used alone; a single table is taken without asking.
  std::string table(kUnnamedTable);
  if (tables.size() == 1) {
    table = tables.front();
  } else if (tables.size() >= 2) {
    if (lists == nullptr) return undo({ChoiceOutcome::kCancelled, 0});
    const std::optional<size_t> picked =
        lists->ChooseItem({kChooseTableTitle, kChooseTablePrompt, tables});
    // A pick past the end of the list is treated as a cancel instead of indexing out of range.
    if (!picked || *picked >= tables.size()) {
      return undo({ChoiceOutcome::kCancelled, 0});
    }
    table = tables[*picked];
  }
  // For file X.PTF and table TWO, the name becomes X.PTF followed by kTableSeparator and TWO;
  // kUnnamedTable leaves the bare file name.
  t.name = table == kUnnamedTable
               ? answer->file
               : answer->file + std::string(kTableSeparator) + table;
  t.overrides |= TableOverride::kName;
  // The test open uses the new name and owner together; if it fails, both are undone and its error
  // is reported.
  if (const int rc = TestOpen(t); rc != 0) {
    return undo({ChoiceOutcome::kFailed, rc});
  }
  // Set only after the test open succeeds, so a failed choice leaves chosen_table_name as it was.
  t.chosen_table_name = table;
  return {ChoiceOutcome::kChosen, 0};
}

}  // namespace ptf
