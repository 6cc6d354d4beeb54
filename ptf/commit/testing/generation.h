// The generation pattern of the commit tests: a file holds the records of
// one generation number, whose count, lengths and bytes all derive from the
// number, so a file that mixes two commits is always detected.
//
// Every generation deletes the records of the one before and inserts its
// own through the engine's record tree, so commits split pages, free pages
// (moving others into their slots), change page sizes and move pages
// between size classes.
#ifndef PTF_COMMIT_TESTING_GENERATION_H_
#define PTF_COMMIT_TESTING_GENERATION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ptf/store/ptf_file.h"
#include "ptf/store/record.h"

namespace ptf::testing {

// The records of generation `gen` in key order: keys "k00000".., data
// whose length and bytes depend on `gen`.
std::vector<PtfRecord> GenerationRecords(uint32_t gen);

// Replaces every record of `file` but the empty-key record by those of
// generation `gen`. The file must be in write mode and checked.
void WriteGeneration(PtfFile& file, uint32_t gen);

// Every record of `file` after the empty-key record, in key order.
std::vector<PtfRecord> AllRecords(PtfFile& file);

// The generation `file` holds, or nothing (with the reason in *why when
// given) when its records are not exactly one generation's. A transaction
// marker record is ignored.
std::optional<uint32_t> ReadGeneration(PtfFile& file,
                                       std::string* why = nullptr);

// Inserts a record with `key` and `data` (write mode).
void InsertTestRecord(PtfFile& file, std::span<const uint8_t> key,
                      std::span<const uint8_t> data);

}  // namespace ptf::testing

#endif  // PTF_COMMIT_TESTING_GENERATION_H_
