/*
 * Renders a CheckReport either as readable lines or as one JSON object, as WriteCheckReport
 * selects, passing every file, table and problem text through AnsiToUtf8 first. The problem total
 * counts both the listed problems and those the report only counted, so the summary line and
 * problem_count can be larger than the number of problem entries written.
 */
#include "tools/check_writer.h"

#include <string>

#include "tools/dump_writer.h"
#include "tools/field_values.h"

namespace ptf::tools {
namespace {

// Listed problems plus the ones only counted, e.g. 3 listed and 5 not listed gives 8.
uint64_t ProblemCount(const CheckReport& report) {
  return report.problems.size() + report.problems_not_listed;
}

void WriteText(std::ostream& out, const CheckReport& report) {
  out << "ptf-check: " << AnsiToUtf8(report.file) << "\n";
  for (const CheckProblem& p : report.problems) {
    out << AnsiToUtf8(p.where) << ": " << AnsiToUtf8(p.text) << "\n";
  }
  if (report.problems_not_listed > 0) {
    out << "... and " << report.problems_not_listed
        << " more problems not listed\n";
  }
  out << report.tables.size() << " tables, " << report.pages << " pages, "
      << report.records << " records";
  for (const CheckReport::Table& t : report.tables) {
    // The first table opens the parenthesis and each later one gets a comma, found by comparing
    // addresses; the closing parenthesis below is written only when some table was printed.
    out << (&t == &report.tables.front() ? " (" : ", ") << AnsiToUtf8(t.name)
        << ": " << t.rows << " rows";
  }
  if (!report.tables.empty()) out << ")";
  out << "\n";
  if (report.consistent()) {
    out << "consistent\n";
  } else {
    // The word is singular only when the total is exactly one.
    out << ProblemCount(report)
        << (ProblemCount(report) == 1 ? " problem" : " problems") << "\n";
  }
}

void WriteJson(std::ostream& out, const CheckReport& report) {
  out << "{\"file\": " << JsonQuoted(AnsiToUtf8(report.file))
      << ", \"consistent\": " << (report.consistent() ? "true" : "false")
      << ", \"pending_log\": " << JsonQuoted(PendingLogName(report.pending_log))
      << ", \"pages\": " << report.pages << ", \"records\": " << report.records
      << ",\n \"tables\": [";
  for (const CheckReport::Table& t : report.tables) {
    out << (&t == &report.tables.front() ? "" : ", ")
        << "{\"name\": " << JsonQuoted(AnsiToUtf8(t.name))
        << ", \"number\": " << t.number << ", \"rows\": " << t.rows << "}";
  }
  out << "],\n \"problem_count\": " << ProblemCount(report)
      << ",\n \"problems\": [";
  for (const CheckProblem& p : report.problems) {
    // Each problem starts on its own indented line; with no problems the array is written as [].
    out << (&p == &report.problems.front() ? "\n  " : ",\n  ")
        << "{\"where\": " << JsonQuoted(AnsiToUtf8(p.where))
        << ", \"problem\": " << JsonQuoted(AnsiToUtf8(p.text)) << "}";
  }
  out << "]}\n";
}

}  // namespace

void WriteCheckReport(std::ostream& out, CheckFormat format,
                      const CheckReport& report) {
  // Every format other than kJson, kText included, gets the text form.
  if (format == CheckFormat::kJson) {
    WriteJson(out, report);
  } else {
    WriteText(out, report);
  }
}

}  // namespace ptf::tools
