// A record tree of at most two levels for tests of the commit layer: a
// root index page whose index records point to leaves, each page holding a
// SortedRecordSet. It implements the hooks the commit layer needs (page
// moves, finding a record) and is just enough to build, change and read
// files with several pages of varying size.
//
// Also the generation pattern of the crash tests: every record of a file
// written by WriteGeneration carries data derived from one generation
// number, so a mix of two commits is always detected.
#ifndef PTF_COMMIT_TESTING_FLAT_TREE_H_
#define PTF_COMMIT_TESTING_FLAT_TREE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ptf/commit/tree_hooks.h"
#include "ptf/store/ptf_file.h"
#include "ptf/store/record.h"

namespace ptf::testing {

class FlatTree : public RecordTreeHooks {
 public:
  void MovePage(PtfFile& file, int32_t from, int32_t to) override;
  bool FindData(PtfFile& file, std::span<const uint8_t> key,
                std::vector<uint8_t>* data) override;
  std::unique_ptr<RecordSetFactory> NewRecordSets() override;

  // Gives a new file (checked, write mode, no pages yet) a root index page
  // and one leaf per entry of `leaves` (each sorted, the first leaf's first
  // record the empty-key record, the leaves in ascending key order), all
  // with temporary numbers and dirty.
  static void Build(PtfFile& file, std::vector<std::vector<PtfRecord>> leaves);

  // Inserts `record` into its leaf, replacing a record with the same key.
  static void Put(PtfFile& file, const PtfRecord& record);

  // Every record in key order, the empty-key record included.
  static std::vector<PtfRecord> ReadAll(PtfFile& file);
};

PtfRecord MakeTestRecord(std::string_view key, std::span<const uint8_t> data);

// --- The generation pattern -------------------------------------------------
inline constexpr int kPatternLeaves = 12;
inline constexpr int kPatternRecordsPerLeaf = 8;

// The records of generation `gen`: keys "k00000".., data whose length and
// bytes depend on `gen` (so that pages change their size class from one
// generation to the next).
std::vector<PtfRecord> GenerationRecords(uint32_t gen);

// Builds the pattern of generation `gen` in a new file.
void BuildGeneration(PtfFile& file, uint32_t gen);

// Rewrites every record of the pattern with generation `gen`.
void WriteGeneration(PtfFile& file, uint32_t gen);

// The generation all records of `file` carry, or nothing (with the reason
// in *why when given) when they are not exactly one generation's records.
// A transaction marker record is ignored.
std::optional<uint32_t> ReadGeneration(PtfFile& file,
                                       std::string* why = nullptr);

}  // namespace ptf::testing

#endif  // PTF_COMMIT_TESTING_FLAT_TREE_H_
