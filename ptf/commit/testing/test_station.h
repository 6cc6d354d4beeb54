// Test helper: one station's view of a PTF file in the tests of the commit
// layer, writing and reading the generation pattern (generation.h) through
// the engine's record tree. Each PtfFile has its own handle, so two
// TestStations in one process lock against each other like two processes.
#ifndef PTF_COMMIT_TESTING_TEST_STATION_H_
#define PTF_COMMIT_TESTING_TEST_STATION_H_

#include <optional>
#include <string>

#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/testing/generation.h"

namespace ptf::testing {

namespace station_mode {
namespace om = open_mode;
inline constexpr uint32_t kCreate =
    om::kCreate | om::kAccessReadWrite | om::kShareDenyNone;
inline constexpr uint32_t kWrite = om::kAccessReadWrite | om::kShareDenyNone;
inline constexpr uint32_t kRead = om::kAccessRead | om::kShareDenyNone;
// Held by one station: others may only read it.
inline constexpr uint32_t kDenyWrite =
    om::kAccessReadWrite | om::kShareDenyWrite;
}  // namespace station_mode

class TestStation {
 public:
  TestStation(platform::FileSystem* fs, CommitProtocol* protocol,
              RecordTreeHooks* tree)
      : file(fs, protocol, tree->NewRecordSets()), protocol(*protocol) {}

  int Open(const std::string& name, uint32_t mode) {
    return file.Open(name, mode, "");
  }

  // Starts a write: write mode and the access check. False when the check
  // fails.
  bool BeginWrite() {
    protocol.BeginWrite(file);
    return protocol.AccessCheck(file, /*wait=*/true) == 0;
  }

  // A whole write operation: BeginWrite, generation `gen`, Commit, EndWrite.
  // Returns the commit's result (-1 when the access check failed).
  int CommitGeneration(uint32_t gen) {
    if (!BeginWrite()) return -1;
    WriteGeneration(file, gen);
    const int rc = protocol.Commit(file);
    protocol.EndWrite(file);
    return rc;
  }

  // A read access: the generation the file holds (nothing, with the reason
  // in *why, when it is not one generation's records).
  std::optional<uint32_t> Read(std::string* why = nullptr) {
    if (protocol.AccessCheck(file, /*wait=*/true) != 0) {
      if (why != nullptr) *why = "access check failed";
      return std::nullopt;
    }
    std::optional<uint32_t> gen = ReadGeneration(file, why);
    protocol.Release(file);
    return gen;
  }

  PtfFile file;
  CommitProtocol& protocol;
};

}  // namespace ptf::testing

#endif  // PTF_COMMIT_TESTING_TEST_STATION_H_
