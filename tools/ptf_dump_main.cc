// ptf-dump FILE [TABLE] [--csv | --json] [--password P]
//
// Shows what a PTF data file holds, without changing it: with FILE alone
// the list of its tables; with a TABLE the table's stored definition
// (fields, keys, memos) and every row with its memos. --csv prints the rows
// as CSV, --json the definition and the rows as JSON. The file is opened
// for reading only, and other programs may keep using it meanwhile.
// --password gives the owner password of an enciphered file.
//
// Exit code 0 when everything was shown, 1 when the file or the table could
// not be read (the reason on standard error), 2 for a wrong command line.
// When reading stops at a damaged part of the file, the rows shown so far
// are closed off as a complete CSV table or JSON document, and the reason
// goes to standard error with exit code 1.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fileaccess/error_texts.h"
#include "ptf/table/ptf_table.h"
#include "tools/dump_writer.h"
#include "tools/stored_table.h"

namespace {

using ptf::tools::DumpFormat;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: ptf-dump FILE [TABLE] [--csv | --json] [--password P]\n"
    "  FILE alone:  lists the tables of the file\n"
    "  FILE TABLE:  shows the table's stored definition and its rows\n"
    "  --csv        rows as CSV (with FILE alone: the list as CSV)\n"
    "  --json       definition and rows as JSON\n"
    "  --password   the owner password of an enciphered file\n"
    "The file is only read, never changed.\n";

int Fail(const std::string& message) {
  std::cerr << "ptf-dump: " << message << "\n";
  return kExitFailed;
}

// What ptf-dump reads: a file, with its owner password when it has one.
struct Source {
  std::string file;
  std::string password;
};

// Why `source` cannot be read before it is opened (a directory, an empty
// file...); empty when the engine is to judge it. `shape` and `size` are
// kept for the reason of a failed open.
std::string LookAt(ptf::PtfEngine* engine, const Source& source,
                   ptf::tools::FileShape* shape, uint64_t* size) {
  *shape = ptf::tools::ShapeOf(*engine, source.file, size);
  return ptf::tools::ShapeProblem(*shape);
}

int ListTables(ptf::PtfEngine* engine, const Source& source,
               DumpFormat format) {
  const std::string& file = source.file;
  ptf::tools::FileShape shape;
  uint64_t size = 0;
  if (const std::string problem = LookAt(engine, source, &shape, &size);
      !problem.empty()) {
    return Fail("cannot read " + file + ": " + problem);
  }
  std::vector<std::string> names;
  int fail_code = 0;
  const int rc = ptf::tools::ListStoredTables(engine, file, source.password,
                                              &names, &fail_code);
  if (rc != 0) {
    return Fail("cannot read " + file + ": " +
                ptf::tools::OpenErrorText(rc, fail_code, shape, size,
                                          !source.password.empty()));
  }
  std::vector<ptf::tools::TableSummary> tables;
  for (const std::string& name : names) {
    ptf::tools::TableSummary summary;
    summary.name = ptf::tools::AnsiToUtf8(name);
    ptf::tools::StoredTable table(engine, source.password);
    int error = table.Open(file, name);
    if (error == 0) error = table.RowCount(&summary.rows);
    if (error != 0) {
      summary.error = ptf::tools::StoredErrorText(error, table.fail_code());
    } else {
      const ptf::PtfTable& t = table.table();
      summary.record_length = t.record_length;
      summary.fields = t.fields.size();
      summary.keys = t.keys.size();
      summary.memos = t.memos.size();
    }
    tables.push_back(std::move(summary));
  }
  ptf::tools::WriteTableList(std::cout, format, file, tables);
  return kExitOk;
}

int DumpTable(ptf::PtfEngine* engine, const Source& source,
              const std::string& name, DumpFormat format) {
  const std::string& file = source.file;
  ptf::tools::FileShape shape;
  uint64_t size = 0;
  if (const std::string problem = LookAt(engine, source, &shape, &size);
      !problem.empty()) {
    return Fail("cannot open table " + name + " in " + file + ": " + problem);
  }
  ptf::tools::StoredTable table(engine, source.password);
  int rc = table.Open(file, name);
  if (rc == fileaccess::kErrFileNotFound &&
      shape != ptf::tools::FileShape::kMissing) {
    return Fail("cannot open table " + name + " in " + file + ": " +
                ptf::tools::StoredErrorText(rc, 0) + " (run ptf-dump " + file +
                " to list its tables)");
  }
  if (rc != 0) {
    return Fail("cannot open table " + name + " in " + file + ": " +
                ptf::tools::OpenErrorText(rc, table.fail_code(), shape, size,
                                          !source.password.empty()));
  }
  uint32_t count = 0;
  if (rc = table.RowCount(&count); rc != 0) {
    return Fail("cannot count the rows of " + name + ": " +
                ptf::tools::StoredErrorText(rc, table.fail_code()));
  }
  ptf::tools::TableWriter writer(std::cout, format, file, table.table(), count);
  writer.Begin();
  for (;;) {
    rc = table.Next();
    if (rc != 0) break;
    writer.Row(table.record_number(), table.row());
  }
  // The rows shown so far stay a complete document (CSV table, JSON) also
  // when reading stops early; the reason goes to standard error.
  writer.End();
  if (rc != fileaccess::kErrRecordNotAvailable) {
    std::cout.flush();
    return Fail("cannot read the rows of " + name + " after " +
                std::to_string(writer.rows_written()) + " of " +
                std::to_string(count) + ": " +
                ptf::tools::StoredErrorText(rc, table.fail_code()));
  }
  if (rc = table.Close(); rc != 0) {
    return Fail("cannot close " + name + ": " +
                ptf::tools::StoredErrorText(rc, table.fail_code()));
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  Source source;
  bool password_given = false;
  DumpFormat format = DumpFormat::kText;
  bool format_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kExitOk;
    }
    if (arg == "--csv" || arg == "--json") {
      const DumpFormat wanted =
          arg == "--csv" ? DumpFormat::kCsv : DumpFormat::kJson;
      if (format_given && wanted != format) {
        std::cerr << "ptf-dump: give --csv or --json, not both\n" << kUsage;
        return kExitUsage;
      }
      format = wanted;
      format_given = true;
    } else if (arg == "--password") {
      if (i + 1 >= argc || password_given) {
        std::cerr << "ptf-dump: give --password once, with the password\n"
                  << kUsage;
        return kExitUsage;
      }
      source.password = argv[++i];
      password_given = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "ptf-dump: unknown option " << arg << "\n" << kUsage;
      return kExitUsage;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2 || positional[0].empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::ios::sync_with_stdio(false);
  source.file = positional[0];
  ptf::PtfEngine engine;
  const int rc = positional.size() == 1
                     ? ListTables(&engine, source, format)
                     : DumpTable(&engine, source, positional[1], format);
  std::cout.flush();
  if (rc == kExitOk && !std::cout) {
    std::cerr << "ptf-dump: cannot write the output\n";
    return kExitFailed;
  }
  return rc;
}
