// A program that opens, through the driver, a table declared without a
// name, so that the driver asks the user to choose a file and table. Its
// driver context is the process's environment with the terminal's dialogs.
// It prints the outcome: "OPEN <code> <text>", and after a successful open
// the table's name and row count ("NAME <name>", "ROWS <count>").
#include <cstdio>
#include <string>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/table/testing/test_declaration.h"

namespace {

// Read only, others may read and write.
constexpr int32_t kReadOnlyDenyNone = 0x40;

std::string NameOf(fileaccess::FileDescriptor* table) {
  const size_t depth = fileaccess::TextDepth();
  fileaccess::DispatchOperation(fileaccess::DriverOp::kNAME, table);
  std::string name = fileaccess::PopText().value_or(std::string());
  fileaccess::TrimTexts(depth);
  return name;
}

}  // namespace

int main() {
  platform::TerminalDialogs dialogs;
  platform::EventQueue events;
  ptf::ExpressionFilterEvaluator filters;
  ptf::DriverContext context({&ptf::DefaultEngine(), &events, &filters,
                              platform::DefaultConsole(), &dialogs, &dialogs});
  ptf::ScopedDriverContext scope(&context);

  // No record declared: the table's stored layout is taken from the file.
  ptf::testing::TestDeclaration declaration({}, /*attributes=*/0);
  fileaccess::FileDescriptor* table = declaration.Descriptor("");
  table->driver_entry = &ptf::PtfDriverEntry;

  fileaccess::Open(table, kReadOnlyDenyNone);
  const int code = fileaccess::ERRORCODE();
  std::printf("OPEN %d %s\n", code,
              std::string(fileaccess::Clip(fileaccess::ERROR())).c_str());
  if (code == 0) {
    std::printf("NAME %s\n", NameOf(table).c_str());
    const auto rows = fileaccess::RecordsFile(table);
    std::printf("ROWS %ld\n", static_cast<long>(rows));
  }
  std::fflush(stdout);
  fileaccess::Destroy(table, 0);
  return code == 0 ? 0 : 1;
}
