// ptf-sample NEW OLD [--rows N] [--seed S] [--force]
//
// Makes a pair of data files for trying the repair: OLD holds the table MCB
// in the layout before the 21.4.0 upgrade with its memos filled, NEW holds
// MCB in the current layout with the same records and the seven memos the
// damaged upgrade left empty. Both hold a second table, SITES. Existing
// files are only replaced with --force.
//
// Exit code 0 when both files were made, 1 when they could not be, 2 for a
// wrong command line.

#include <charconv>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/sample_pair.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The most rows a sample may have.
constexpr int32_t kMaxRows = 1000000;

constexpr char kUsage[] =
    "Usage: ptf-sample NEW OLD [--rows N] [--seed S] [--force]\n"
    "  NEW      the data file after the damaged upgrade (MCB, current layout)\n"
    "  OLD      the data file from before the upgrade (MCB, layout 21.3.12)\n"
    "  --rows   records of MCB in NEW (default 1000, at most 1000000)\n"
    "  --seed   the seed of the contents (default 1)\n"
    "  --force  replace NEW and OLD when they exist\n";

template <class T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage(const std::string& problem) {
  std::cerr << "ptf-sample: " << problem << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  ptf::tools::SampleOptions options;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kExitOk;
    }
    if (arg == "--force") {
      options.force = true;
    } else if (arg == "--rows" || arg == "--seed") {
      if (i + 1 >= argc) return Usage(std::string(arg) + " needs a number");
      const std::string_view value = argv[++i];
      if (arg == "--rows") {
        if (!ParseNumber(value, &options.rows) || options.rows < 0 ||
            options.rows > kMaxRows) {
          return Usage("--rows takes a number from 0 to " +
                       std::to_string(kMaxRows));
        }
      } else if (!ParseNumber(value, &options.seed)) {
        return Usage("--seed takes a whole number from 0");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      names.emplace_back(arg);
    }
  }
  if (names.size() != 2) return Usage("give the two file names NEW and OLD");
  options.new_file = names[0];
  options.old_file = names[1];

  try {
    const ptf::tools::SampleSummary summary = MakeSamplePair(options);
    std::cout << summary.new_file << ": MCB (current layout) with "
              << summary.new_rows
              << " records, their seven old memos empty; SITES with "
              << summary.sites << " rows\n"
              << summary.old_file << ": MCB (layout 21.3.12) with "
              << summary.old_rows << " records, memos filled; SITES with "
              << summary.sites << " rows\n"
              << summary.missing_in_old.size()
              << " records of NEW have no partner in OLD";
    for (size_t i = 0; i < summary.missing_in_old.size() && i < 10; ++i) {
      std::cout << (i == 0 ? " (RECNO " : ", ") << summary.missing_in_old[i];
    }
    if (summary.missing_in_old.size() > 10) std::cout << ", ...";
    if (!summary.missing_in_old.empty()) std::cout << ")";
    std::cout << "\n";
  } catch (const ptf::tools::SampleError& error) {
    std::cerr << "ptf-sample: " << error.what() << "\n";
    return kExitFailed;
  } catch (const std::exception& error) {
    std::cerr << "ptf-sample: internal error: " << error.what() << "\n";
    return kExitFailed;
  }
  return kExitOk;
}
