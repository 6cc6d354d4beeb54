// A sample pair of data files for trying the repair: what a customer's
// files look like after the damaged upgrade.
//
// OldFile holds the table MCB in the layout before the upgrade
// (MCB:21:4:0), its seven memos filled with realistic text (NOTES about
// 1.5 KB, the expressions about 200 bytes, some of them blank). NewFile
// holds MCB in the current layout with the same records, ordinary fields
// equal where the layouts correspond, the seven memos blank and
// MCB:EXPRRESOURCE filled. A few records of NewFile have no partner in
// OldFile, so that the repair skips them. Both files hold a second small
// table, SITES, with a key and a memo, whose rows are added in between the
// MCB rows.
//
// The files are made through the driver (CREATE, OPEN, LOGOUT, ADD or
// APPEND, COMMIT, BUILD through the file access layer's dispatch with
// ptf::PtfDriverEntry), as the product makes them in a bulk load: one file
// after the other in transactions; a small pair has its rows added with
// their keys, a large one its rows appended and its keys built once.
// Everything is derived from the seed: the same seed and row count give
// the same records, key entries and record numbers, whichever way they
// were loaded (only where the pages lie may differ).
#ifndef TOOLS_SAMPLE_PAIR_H_
#define TOOLS_SAMPLE_PAIR_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ptf::tools {

// A failure while making the files; what() says what and why.
class SampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SampleOptions {
  std::string new_file;
  std::string old_file;
  int32_t rows = 1000;  // records of NewFile's MCB
  uint64_t seed = 1;
  bool force = false;  // replace existing files
};

struct SampleSummary {
  std::string new_file;  // the data files as completed (".PTF" added)
  std::string old_file;
  int32_t new_rows = 0;
  int32_t old_rows = 0;
  int32_t sites = 0;                    // rows of SITES in each file
  std::vector<int32_t> missing_in_old;  // RECNO values without a partner
};

// Makes the pair. Refuses (SampleError) when a file exists and `force` is
// not set, when both names are the same file, or when a name holds the
// table separator; with `force` existing files are deleted first.
SampleSummary MakeSamplePair(const SampleOptions& options);

}  // namespace ptf::tools

#endif  // TOOLS_SAMPLE_PAIR_H_
