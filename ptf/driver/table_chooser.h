// The choice of a file and table by the user, for a table without a usable
// name: OPEN and SHARE call on it when the table has no name, or when
// opening it fails with 2, 3, 5 or 36 (and opening it for reading alone
// fails the same way).
//
// The file dialog asks for the file and, in its entry, the owner password;
// when the file holds two or more tables the list dialog offers them. The
// choice is tested by opening the table for reading and closing it again;
// only a choice that opens is kept (the table's name, and the password
// when one was given, then stay in force over the declaration's).
#ifndef PTF_DRIVER_TABLE_CHOOSER_H_
#define PTF_DRIVER_TABLE_CHOOSER_H_

#include "platform/dialogs.h"
#include "ptf/driver/driver_table.h"

namespace ptf {

inline constexpr char kChooseFileTitle[] = "Open PTF File";
inline constexpr char kChooseFileFilter[] =
    "PTF Files (*.ptf)|*.PTF|All Files (*.*)|*.*";
inline constexpr char kChooseFileExtension[] = "PTF";
inline constexpr char kChoosePasswordLabel[] = "Password";
inline constexpr size_t kChoosePasswordLimit = 255;
inline constexpr char kChooseTableTitle[] = "Select PTF Table";
inline constexpr char kChooseTablePrompt[] = "Table &Name";

// Whether an open that failed with `code` lets the user choose another file.
bool ChoiceMayHelp(int code);

enum class ChoiceOutcome {
  // No dialog was shown: the table's own name opens for reading, or fails
  // in a way another file would not mend.
  kNotNeeded,
  kChosen,     // a new name was chosen, opens, and is kept
  kCancelled,  // a dialog was cancelled (or there are none); nothing changed
  kFailed,     // the choice does not open (see `error`); nothing changed
};

struct Choice {
  ChoiceOutcome outcome = ChoiceOutcome::kCancelled;
  int error = 0;  // kFailed: the error of listing or opening the choice
};

// Runs the chooser for the closed `table`. Null dialogs count as
// cancelled.
Choice ChooseFileAndTable(DriverTable& table, platform::FileDialog* files,
                          platform::ListDialog* lists);

}  // namespace ptf

#endif  // PTF_DRIVER_TABLE_CHOOSER_H_
