// ptf-check FILE [--password P] [--json]
//
// Checks a PTF data file without changing it and lists every inconsistency
// it finds: the header and region table, a pending commit log, every page
// and the record tree, the table directory, each table's definition, rows
// against their index status counts, index entries against rows, memo and
// BLOB chunks. The file is opened for reading only; a pending commit log is
// reported, never recovered.
//
// Exit code 0 when the file is consistent, 1 with the list of problems (or
// when the file cannot be opened), 2 for a wrong command line.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ptf/table/ptf_table.h"
#include "tools/check_writer.h"
#include "tools/file_check.h"
#include "tools/stored_table.h"

namespace {

constexpr int kExitConsistent = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: ptf-check FILE [--password P] [--json]\n"
    "  Checks the PTF file FILE and lists every inconsistency found.\n"
    "  --password P  the owner password of an enciphered file\n"
    "  --json        the report as JSON\n"
    "The file is only read, never changed. Exit code 0: consistent;\n"
    "1: problems found (or the file cannot be read); 2: wrong command line.\n";

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "ptf-check: " << message << "\n";
  std::cerr << kUsage;
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string password;
  bool password_given = false;
  ptf::tools::CheckFormat format = ptf::tools::CheckFormat::kText;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kExitConsistent;
    }
    if (arg == "--json") {
      format = ptf::tools::CheckFormat::kJson;
    } else if (arg == "--password") {
      if (i + 1 >= argc) return Usage("--password needs a value");
      if (password_given) return Usage("--password given twice");
      password = argv[++i];
      password_given = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 1 || positional[0].empty()) return Usage("");

  std::ios::sync_with_stdio(false);
  ptf::PtfEngine engine;
  ptf::tools::CheckReport report;
  const int rc =
      ptf::tools::CheckFile(&engine, positional[0], password, &report);
  if (rc != 0) {
    std::cerr << "ptf-check: cannot read " << positional[0] << ": "
              << ptf::tools::StoredErrorText(rc, 0) << "\n";
    return kExitProblems;
  }
  ptf::tools::WriteCheckReport(std::cout, format, report);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "ptf-check: cannot write the output\n";
    return kExitProblems;
  }
  return report.consistent() ? kExitConsistent : kExitProblems;
}
