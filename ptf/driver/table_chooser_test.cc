// The file and table chooser of OPEN, with scripted dialogs handed in
// through the driver's context, on real files in a temporary directory.
#include "ptf/driver/table_chooser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/testing/declared_table.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FieldType;
using fileaccess::FileDescriptor;

constexpr int32_t kOpenMode = 0x42;
constexpr char kPassword[] = "secret";

class ScriptedFileDialog final : public platform::FileDialog {
 public:
  std::optional<platform::FileDialogAnswer> ChooseFile(
      const platform::FileDialogRequest& request) override {
    asked.push_back(request);
    return answer;
  }
  std::optional<platform::FileDialogAnswer> answer;
  std::vector<platform::FileDialogRequest> asked;
};

class ScriptedListDialog final : public platform::ListDialog {
 public:
  std::optional<size_t> ChooseItem(
      const platform::ListDialogRequest& request) override {
    asked.push_back(request);
    return answer;
  }
  std::optional<size_t> answer;
  std::vector<platform::ListDialogRequest> asked;
};

// A declared table with one LONG field; `attributes` and `owner` as given.
struct Table : ptf::testing::DeclaredTable {
  explicit Table(const std::string& name,
                 uint8_t attributes = fileaccess::kTableCreate,
                 const char* owner = nullptr)
      : DeclaredTable({ptf::testing::Field(FieldType::kLong, 4, "T:ID")},
                      attributes) {
    Declare(name);
    if (owner != nullptr) fd->owner = fileaccess::TextRef::Nul(owner);
  }
};

class ChooserTest : public ::testing::Test {
 protected:
  ChooserTest()
      : context_({&engine_, &events_, &filters_, platform::DefaultConsole(),
                  &files_, &lists_}),
        scope_(&context_) {}

  void SetUp() override {
    fileaccess::ClearError();
    two_tables_ = dir_.Name("TWO.PTF");
    Fill(two_tables_ + "\\!ONE", 1);
    Fill(two_tables_ + "\\!TWO", 2);
    one_table_ = dir_.Name("ONE.PTF");
    Fill(one_table_ + "\\!ONLY", 3);
  }

  // Creates table `name` with `rows` rows.
  static void Fill(const std::string& name, int32_t rows,
                   uint8_t attributes = fileaccess::kTableCreate,
                   const char* owner = nullptr) {
    Table t(name, attributes, owner);
    DispatchOperation(DriverOp::kCREATE, t.fd);
    ASSERT_EQ(ERRORCODE(), 0) << name << ": " << fileaccess::ERROR();
    fileaccess::Open(t.fd, kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0) << name;
    for (int32_t id = 1; id <= rows; ++id) {
      fileaccess::RecordBuffer(*t.fd).SetLong(0, id);
      DispatchOperation(DriverOp::kADD, t.fd);
      ASSERT_EQ(ERRORCODE(), 0);
    }
  }

  static std::string NameOf(FileDescriptor* fd) {
    const size_t depth = fileaccess::TextDepth();
    DispatchOperation(DriverOp::kNAME, fd);
    std::string name = fileaccess::PopText().value_or("<none>");
    fileaccess::TrimTexts(depth);
    return name;
  }

  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  platform::EventQueue events_;
  ExpressionFilterEvaluator filters_;
  ScriptedFileDialog files_;
  ScriptedListDialog lists_;
  DriverContext context_;
  ScopedDriverContext scope_;
  std::string two_tables_;
  std::string one_table_;
};

// A table without a name, or whose file is missing, opens the table the
// user picks: from the list when the file holds several, directly when it
// holds one. The dialogs see the texts of the chooser.
TEST_F(ChooserTest, ChosenTableOpensAndKeepsItsName) {
  struct Case {
    const char* what;
    std::string declared;
    std::string file;
    std::optional<size_t> pick;
    std::string table;
    int32_t rows;
  };
  const Case cases[] = {
      {"no name, two tables", "", two_tables_, 1, "TWO", 2},
      {"missing file, one table", dir_.Name("MISSING.PTF"), one_table_,
       std::nullopt, "ONLY", 3},
      {"missing table, two tables", two_tables_ + "\\!NONE", two_tables_, 0,
       "ONE", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_.asked.clear();
    lists_.asked.clear();
    files_.answer = platform::FileDialogAnswer{c.file, ""};
    lists_.answer = c.pick;
    Table t(c.declared);
    fileaccess::Open(t.fd, kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
    EXPECT_EQ(fileaccess::RecordsFile(t.fd), c.rows);
    EXPECT_EQ(t.Driver().chosen_table_name, c.table);
    fileaccess::PushText("29463");  // the chosen table name
    DispatchOperation(DriverOp::kGET_PROPERTY, t.fd, {0});
    EXPECT_EQ(fileaccess::PopText(), c.table);
    EXPECT_NE(NameOf(t.fd).find("\\!" + c.table), std::string::npos);

    ASSERT_EQ(files_.asked.size(), 1u);
    const platform::FileDialogRequest& file = files_.asked[0];
    EXPECT_EQ(file.title, "Open PTF File");
    EXPECT_EQ(file.filter, "PTF Files (*.ptf)|*.PTF|All Files (*.*)|*.*");
    EXPECT_EQ(file.default_extension, "PTF");
    EXPECT_EQ(file.entry_limit, 255u);
    if (c.pick) {
      ASSERT_EQ(lists_.asked.size(), 1u);
      EXPECT_EQ(lists_.asked[0].title, "Select PTF Table");
      EXPECT_EQ(lists_.asked[0].prompt, "Table &Name");
      EXPECT_EQ(lists_.asked[0].items,
                (std::vector<std::string>{"ONE", "TWO"}));
    } else {
      EXPECT_TRUE(lists_.asked.empty());
    }

    // The name is kept: closed and opened again, no dialog is shown.
    fileaccess::Close(t.fd);
    files_.answer.reset();
    fileaccess::Open(t.fd, kOpenMode);
    EXPECT_EQ(ERRORCODE(), 0);
    EXPECT_EQ(files_.asked.size(), 1u);
  }
}

// Cancelling either dialog leaves the table as it was and OPEN fails as it
// would have without the chooser; a choice that does not open changes
// nothing either, and OPEN gives its error.
// A table whose own name opens never shows a dialog.
TEST_F(ChooserTest, CancelledOrFailedChoiceChangesNothing) {
  const std::string not_ptf = dir_.Name("GARBAGE.PTF");
  std::ofstream(not_ptf) << std::string(700, 'x');
  struct Case {
    const char* what;
    std::string declared;
    std::optional<platform::FileDialogAnswer> file;
    std::optional<size_t> pick;
    int expected;
  };
  const std::string missing = dir_.Name("MISSING.PTF");
  const Case cases[] = {
      {"no name, file dialog cancelled", "", std::nullopt, std::nullopt, 45},
      {"missing file, list cancelled", missing,
       platform::FileDialogAnswer{two_tables_, ""}, std::nullopt, 2},
      // A choice that does not open reports its own failure.
      {"missing file, chosen file not PTF", missing,
       platform::FileDialogAnswer{not_ptf, ""}, std::nullopt, 36},
      {"no name, chosen file missing", "",
       platform::FileDialogAnswer{dir_.Name("NOWHERE.PTF"), ""}, std::nullopt,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_.answer = c.file;
    lists_.answer = c.pick;
    Table t(c.declared);
    fileaccess::Open(t.fd, kOpenMode);
    EXPECT_EQ(ERRORCODE(), c.expected);
    EXPECT_EQ(t.Driver().chosen_table_name, "");
    EXPECT_EQ(t.Driver().overrides, 0u);
    EXPECT_EQ(t.Driver().name, c.declared);
  }

  files_.asked.clear();
  Table named(two_tables_ + "\\!TWO");
  fileaccess::Open(named.fd, kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_TRUE(files_.asked.empty());
}

// The entry of the file dialog, unless blank, is the owner password the
// choice opens with.
TEST_F(ChooserTest, EntryBecomesTheOwnerPassword) {
  const std::string secret = dir_.Name("SECRET.PTF");
  Fill(secret, 2, fileaccess::kTableCreate | fileaccess::kTableEncrypt,
       kPassword);

  files_.answer = platform::FileDialogAnswer{secret, "   "};
  {
    Table blank("");
    fileaccess::Open(blank.fd, kOpenMode);
    EXPECT_NE(ERRORCODE(), 0);
    EXPECT_EQ(blank.Driver().owner, "");
    EXPECT_EQ(blank.Driver().name, "");
  }
  files_.answer = platform::FileDialogAnswer{secret, kPassword};
  Table t("");
  fileaccess::Open(t.fd, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
  EXPECT_EQ(t.Driver().owner, kPassword);
  EXPECT_EQ(fileaccess::RecordsFile(t.fd), 2);
}

// Without dialogs (the process's own context) every choice is cancelled.
TEST(ChooserWithoutDialogsTest, NullDialogsCancel) {
  PtfEngine engine;
  DriverTable table(&engine, nullptr);
  const Choice choice = ChooseFileAndTable(table, nullptr, nullptr);
  EXPECT_EQ(choice.outcome, ChoiceOutcome::kCancelled);
  EXPECT_TRUE(table.name.empty());
}

}  // namespace
}  // namespace ptf
