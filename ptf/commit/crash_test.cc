// Crashes and power failures during a commit. Every crash leaves a file
// that the next station reads and recovers to either the old or the new
// state, never a mix.
//
// PTF_CRASH_ITERATIONS raises the number of SIGKILLs of the randomized
// campaign (default 12).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/fault_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/commit/testing/crash_file_system.h"
#include "ptf/commit/testing/station_process.h"
#include "ptf/commit/testing/test_station.h"
#include "ptf/store/header.h"
#include "ptf/store/layout.h"
#include "ptf/store/space.h"

namespace ptf {
namespace {

using testing::CrashFileSystem;
using testing::SimulatedCrash;
using testing::StationProcess;
using testing::TestStation;
namespace mode = testing::station_mode;

int EnvCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

class CrashTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestStation> NewStation(uint32_t open_mode,
                                          platform::FileSystem* fs) {
    auto station = std::make_unique<TestStation>(fs, &protocol_, &tree_);
    EXPECT_EQ(station->Open(name_, open_mode), 0);
    return station;
  }

  // What the next stations find after a crash: a reader and then a writer
  // must agree on one whole generation, which the writer settles on disk.
  std::optional<uint32_t> Recover() {
    platform::FileSystem* fs = platform::DefaultFileSystem();
    std::string why;
    const std::optional<uint32_t> read =
        NewStation(mode::kRead, fs)->Read(&why);
    EXPECT_TRUE(read.has_value()) << "reader found a mix: " << why;
    auto writer = NewStation(mode::kWrite, fs);
    if (!writer->BeginWrite()) return std::nullopt;
    const std::optional<uint32_t> written =
        testing::ReadGeneration(writer->file, &why);
    EXPECT_EQ(written, read) << why;
    protocol_.EndWrite(writer->file);
    return written;
  }

  // The header at position 0 of the file.
  PtfHeader DiskHeader() {
    std::ifstream in(name_, std::ios::binary);
    std::array<uint8_t, kHeaderSize> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    EXPECT_EQ(in.gcount(), kHeaderSize);
    return LoadHeader(bytes);
  }

  platform::ScopedTempDir dir_;
  std::string name_ = dir_.Name("data.ptf");
  PtfTreeHooks tree_;
  CommitProtocol protocol_{platform::DefaultFileSystem(), &tree_};
};

// The process stops at every write and flush of a commit in turn: once as
// a crash (what was written stays), once as a power failure (only what was
// flushed stays). The outcome is generation 1 until the armed log is
// durable and generation 2 from then on.
TEST_F(CrashTest, EveryWriteAndFlushOfACommit) {
  for (const bool power_loss : {false, true}) {
    bool seen_old = false;
    bool seen_new = false;
    int old_count = 0;
    int new_count = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << (power_loss ? "power loss" : "crash") << " at " << n);
      std::filesystem::remove(name_);
      platform::FaultInjector faults;
      platform::FaultFileSystem fault_fs(platform::DefaultFileSystem(),
                                         &faults);
      CrashFileSystem crash_fs(&fault_fs);
      auto station = NewStation(mode::kCreate, &crash_fs);
      ASSERT_EQ(station->CommitGeneration(1), 0);
      ASSERT_TRUE(station->BeginWrite());
      testing::WriteGeneration(station->file, 2);
      crash_fs.CrashAt(n);
      try {
        ASSERT_EQ(protocol_.Commit(station->file), 0);
      } catch (const SimulatedCrash&) {
      }
      station.reset();
      if (!crash_fs.crashed()) {
        // n is past the commit's last write or flush.
        EXPECT_EQ(Recover(), 2u);
        break;
      }
      if (power_loss) {
        ASSERT_EQ(faults.SimulatePowerLoss(), 0);
      }
      const std::optional<uint32_t> gen = Recover();
      ASSERT_TRUE(gen == 1u || gen == 2u);
      if (gen == 1u) {
        EXPECT_FALSE(seen_new) << "the old state came back after the new";
        seen_old = true;
        ++old_count;
      } else {
        seen_new = true;
        ++new_count;
      }
      // The recovered file works on.
      auto next = NewStation(mode::kWrite, platform::DefaultFileSystem());
      ASSERT_EQ(next->CommitGeneration(3), 0);
      EXPECT_EQ(next->Read(), 3u);
    }
    EXPECT_TRUE(seen_old);
    EXPECT_TRUE(seen_new);
    std::printf(
        "%s at each of %d writes and flushes: old state %d times, "
        "new state %d times\n",
        power_loss ? "power loss" : "crash", old_count + new_count, old_count,
        new_count);
  }
}

// Counts the flushes made through the files it opens.
class FlushCounter final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int Open(const std::string& name, const platform::FileOpenOptions& options,
           std::unique_ptr<platform::File>* file) override {
    std::unique_ptr<platform::File> base;
    const int rc = target()->Open(name, options, &base);
    if (rc == 0) *file = std::make_unique<Counting>(std::move(base), this);
    return rc;
  }
  int flushes = 0;

 private:
  class Counting final : public platform::ForwardingFile {
   public:
    Counting(std::unique_ptr<platform::File> base, FlushCounter* fs)
        : ForwardingFile(std::move(base)), fs_(*fs) {}
    int Flush() override {
      ++fs_.flushes;
      return ForwardingFile::Flush();
    }

   private:
    FlushCounter& fs_;
  };
};

// A station that holds the file deny-write leaves each commit's disarm to
// the next flush: three flushes a commit and one more when it lets the
// file go. A shared file keeps four.
TEST_F(CrashTest, CommitsOfAStationHoldingTheFileFlushThreeTimes) {
  struct Case {
    uint32_t mode;
    int per_commit;
    int at_close;
  };
  std::vector<uintmax_t> sizes;
  for (const Case& c :
       {Case{mode::kDenyWrite, 3, 1}, Case{mode::kWrite, 4, 0}}) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(name_);
    NewStation(mode::kCreate, platform::DefaultFileSystem())
        ->CommitGeneration(1);
    FlushCounter counter(platform::DefaultFileSystem());
    auto station = NewStation(c.mode, &counter);
    for (uint32_t gen = 2; gen <= 20; ++gen) {
      const int before = counter.flushes;
      ASSERT_EQ(station->CommitGeneration(gen), 0);
      EXPECT_EQ(counter.flushes - before, c.per_commit);
    }
    // The logs of the commits do not pile up beyond the data: a log
    // whose disarm is pending is kept, but the next one goes before it
    // when it fits, so the file holds a few logs at most (each commit here
    // rewrites every record, and a log is about half the data).
    sizes.push_back(std::filesystem::file_size(name_));
    const int before = counter.flushes;
    station->file.Destroy();
    EXPECT_EQ(counter.flushes - before, c.at_close);
    station.reset();
    EXPECT_EQ(Recover(), 20u);
  }
  EXPECT_LE(sizes[0], 2 * sizes[1])
      << "held alone " << sizes[0] << " bytes, shared " << sizes[1];
}

// A station holding the file keeps growth room between the regions, never
// more than one unit in kGrowthRoomShare of those in use, and compacts the
// regions before it lets the file go; a shared file is compacted at every
// commit. A station that only reads a file with growth room leaves it so.
TEST_F(CrashTest, GrowthRoomIsBoundedAndCompactedBeforeTheFileIsGivenUp) {
  struct Case {
    uint32_t mode;
    bool keeps_room;
  };
  for (const Case& c :
       {Case{mode::kDenyWrite, true}, Case{mode::kWrite, false}}) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(name_);
    NewStation(mode::kCreate, platform::DefaultFileSystem())
        ->CommitGeneration(1);
    auto station = NewStation(c.mode, platform::DefaultFileSystem());
    int with_room = 0;
    for (uint32_t gen = 2; gen <= 30; ++gen) {
      ASSERT_EQ(station->CommitGeneration(gen), 0);
      const PtfHeader disk = DiskHeader();
      EXPECT_EQ(disk, station->file.header);
      // Beyond the bound, the regions are compacted (and the rules' own
      // layout may leave more, gaps smaller than a page of the class).
      EXPECT_TRUE(FreeUnits(disk) * kGrowthRoomShare <= UsedUnits(disk) ||
                  RegionsCompact(disk))
          << "generation " << gen;
      if (!RegionsCompact(disk)) ++with_room;
    }
    if (c.keeps_room) {
      EXPECT_GT(with_room, 0);
    } else {
      EXPECT_EQ(with_room, 0);
    }
    // The generation left as the station was stopped (no close): valid,
    // and another station only reading it leaves it as it is.
    station.reset();
    const PtfHeader left = DiskHeader();
    {
      auto reader = NewStation(mode::kDenyWrite, platform::DefaultFileSystem());
      EXPECT_EQ(reader->Read(), 30u);
      protocol_.TruncateAtClose(reader->file);
      reader->file.Destroy();
    }
    EXPECT_EQ(DiskHeader().region_start, left.region_start);
    EXPECT_EQ(DiskHeader().region_end, left.region_end);
    // A station that commits compacts before it closes; the cut leaves
    // nothing past the data.
    station = NewStation(c.mode, platform::DefaultFileSystem());
    ASSERT_EQ(station->CommitGeneration(31), 0);
    protocol_.TruncateAtClose(station->file);
    const PtfHeader closed = DiskHeader();
    EXPECT_TRUE(RegionsCompact(closed));
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(name_)),
              DataEnd(closed));
    station->file.Destroy();
    station.reset();
    EXPECT_EQ(Recover(), 31u);
  }
}

// The process stops at every write and flush of a sequence of commits by a
// station holding the file deny-write, and of its close: as a crash, as a
// power failure, and as a power failure after the disk wrote everything
// since the last flush but the header (the disarm left to the next flush
// is lost while the next commit's log reached the disk). The file holds the
// generation of the last commit that returned, or of the one under way,
// and works on.
TEST_F(CrashTest, EveryWriteAndFlushOfCommitsWithTheDisarmLeftToTheNext) {
  // Generations 6 to 8 after 5: the commit of 6 keeps growth room.
  constexpr uint32_t kFirst = 5;
  constexpr uint32_t kLast = 8;
  enum class Stop { kCrash, kPowerLoss, kHeaderLost };
  int growth_room_commits = 0;
  int left_with_growth_room = 0;
  for (const Stop stop : {Stop::kCrash, Stop::kPowerLoss, Stop::kHeaderLost}) {
    int newer = 0;
    left_with_growth_room = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "stop " << static_cast<int>(stop) << " at " << n);
      std::filesystem::remove(name_);
      ASSERT_EQ(NewStation(mode::kCreate, platform::DefaultFileSystem())
                    ->CommitGeneration(kFirst),
                0);
      platform::FaultInjector faults;
      platform::FaultFileSystem fault_fs(platform::DefaultFileSystem(),
                                         &faults);
      CrashFileSystem crash_fs(&fault_fs);
      auto station = NewStation(mode::kDenyWrite, &crash_fs);
      uint32_t returned = kFirst;
      crash_fs.CrashAt(n);
      try {
        for (uint32_t gen = kFirst + 1; gen <= kLast; ++gen) {
          ASSERT_EQ(station->CommitGeneration(gen), 0);
          returned = gen;
          if (!RegionsCompact(station->file.header)) ++growth_room_commits;
        }
        // The close of a table: the regions are compacted in a commit of
        // their own, then the file is cut.
        protocol_.TruncateAtClose(station->file);
        station->file.Destroy();
      } catch (const SimulatedCrash&) {
      }
      station.reset();
      if (!crash_fs.crashed()) {
        EXPECT_EQ(Recover(), kLast);
        EXPECT_TRUE(RegionsCompact(DiskHeader()))
            << "a complete run leaves the regions compact";
        break;
      }
      if (stop == Stop::kPowerLoss) {
        ASSERT_EQ(faults.SimulatePowerLoss(), 0);
      } else if (stop == Stop::kHeaderLost) {
        ASSERT_EQ(faults.SimulatePowerLossLosing(
                      [](uint64_t pos, uint64_t) { return pos < kHeaderSize; }),
                  0);
      }
      const std::optional<uint32_t> gen = Recover();
      ASSERT_TRUE(gen.has_value());
      EXPECT_TRUE(*gen == returned || *gen == returned + 1)
          << "generation " << *gen << " after " << returned << " returned";
      if (*gen > returned) ++newer;
      if (!RegionsCompact(DiskHeader())) ++left_with_growth_room;
      // The next writer follows the file's rules exactly (a station holding
      // the file with the placement switched to the rules): it works on
      // over any growth room left and compacts at its commit.
      CommitProtocol rules(platform::DefaultFileSystem(), &tree_);
      rules.held_file_gaps = RegionGaps::kCompact;
      TestStation next(platform::DefaultFileSystem(), &rules, &tree_);
      ASSERT_EQ(next.Open(name_, mode::kDenyWrite), 0);
      ASSERT_EQ(next.CommitGeneration(9), 0);
      EXPECT_EQ(next.Read(), 9u);
      EXPECT_TRUE(RegionsCompact(DiskHeader()));
    }
    // Some stops fall after a commit's log was armed but before it returned.
    EXPECT_GT(newer, 0);
    std::printf("stop %d: %d stops left the file with growth room\n",
                static_cast<int>(stop), left_with_growth_room);
  }
  // The commits kept growth room between the regions, and stops came
  // while the file held it: the campaign went through those paths.
  EXPECT_GT(growth_room_commits, 0);
  EXPECT_GT(left_with_growth_room, 0);
}

class StationTest : public CrashTest {
 protected:
  std::unique_ptr<StationProcess> Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {name_};
    all.insert(all.end(), args.begin(), args.end());
    auto p = std::make_unique<StationProcess>(PTF_COMMIT_STATION, all);
    EXPECT_TRUE(p->started());
    return p;
  }

  // Runs a station command that answers one line and ends.
  std::string Ask(const std::vector<std::string>& args) {
    auto p = Start(args);
    const std::optional<std::string> line = p->ReadLine();
    p->CloseInput();
    p->Wait();
    return line.value_or("<no answer>");
  }
};

// Stations commit generation after generation and are killed at random
// moments: half of the kills at any moment, half shortly after a commit
// has started. After each kill a reader and a writer find one whole
// generation: the last one the station reported, or the one it was
// committing. Meanwhile a reader in this process watches the generations go
// by.
TEST_F(StationTest, KilledWhileCommitting) {
  const int kills = EnvCount("PTF_CRASH_ITERATIONS", 12);
  ASSERT_EQ(Ask({"build", "0"}), "ok");
  std::mt19937 random(20240613);
  uint32_t next = 1;
  auto watcher = NewStation(mode::kRead, platform::DefaultFileSystem());
  uint32_t watched = 0;
  int kept_old = 0;
  int kept_new = 0;  // kills after which the commit under way stood
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(::testing::Message() << "kill " << kill);
    auto station = Start({"loop", std::to_string(next)});
    uint32_t reported = next - 1;
    const auto take = [&](const std::string& line) {
      ASSERT_EQ(line.rfind("error", 0), std::string::npos) << line;
      if (line.rfind("commit ", 0) != 0) {
        reported = static_cast<uint32_t>(std::stoul(line));
      }
    };
    // Let it commit a few generations, reading alongside.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(2000 + random() % 60000);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string why;
      const std::optional<uint32_t> gen = watcher->Read(&why);
      ASSERT_TRUE(gen.has_value()) << "reader during commits: " << why;
      EXPECT_GE(*gen, watched);
      watched = *gen;
    }
    if (kill % 2 == 1) {
      // Into a commit: wait for one to start, then a little longer.
      for (;;) {
        const std::optional<std::string> line = station->ReadLine();
        ASSERT_TRUE(line.has_value());
        take(*line);
        if (line->rfind("commit ", 0) == 0) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
    station->Kill();
    while (const std::optional<std::string> line = station->ReadLine(0)) {
      take(*line);
    }
    const std::optional<uint32_t> gen = Recover();
    ASSERT_TRUE(gen.has_value());
    EXPECT_TRUE(*gen == reported || *gen == reported + 1)
        << "found " << *gen << " after " << reported << " was reported";
    (*gen == reported ? kept_old : kept_new) += 1;
    next = *gen + 1;
    // The station in another process sees the same.
    EXPECT_EQ(Ask({"read"}), std::to_string(*gen));
  }
  std::printf(
      "%d kills over %u generations: the commit under way was lost %d "
      "times and stood %d times\n",
      kills, next - 1, kept_old, kept_new);
}

// A committing station waits until every reader has given back its slot.
TEST_F(StationTest, ReadersBlockACommitUntilTheyRelease) {
  ASSERT_EQ(Ask({"build", "1"}), "ok");
  auto reader = Start({"hold-read"});
  ASSERT_EQ(reader->ReadLine(), "held");

  auto writer = NewStation(mode::kWrite, platform::DefaultFileSystem());
  ASSERT_TRUE(writer->BeginWrite());
  testing::WriteGeneration(writer->file, 2);
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread commit([&] {
    rc = protocol_.Commit(writer->file);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  reader->WriteLine("release");
  EXPECT_EQ(reader->ReadLine(), "released");
  commit.join();
  EXPECT_EQ(rc, 0);
  protocol_.EndWrite(writer->file);
  EXPECT_EQ(Ask({"read"}), "2");
}

// Nested locks of one station take only the first id's byte; the byte is
// freed with the last unlock, whatever id that names.
TEST_F(StationTest, NestedLockIdsTakeOnlyTheFirstByte) {
  ASSERT_EQ(Ask({"build", "1"}), "ok");
  auto station = NewStation(mode::kWrite, platform::DefaultFileSystem());
  PtfFile& file = station->file;
  ASSERT_EQ(protocol_.LockId(file, nullptr, 7), 0);
  ASSERT_EQ(protocol_.LockId(file, nullptr, 9), 0);
  EXPECT_EQ(file.lock_count, 2u);
  EXPECT_EQ(Ask({"lock", "9"}), "0");  // never taken: only counted
  EXPECT_EQ(Ask({"lock", "7"}), std::to_string(platform::kErrLockViolation));

  EXPECT_FALSE(protocol_.UnlockId(file, 7));
  EXPECT_EQ(Ask({"lock", "7"}), std::to_string(platform::kErrLockViolation));
  EXPECT_TRUE(protocol_.UnlockId(file, 9));
  EXPECT_EQ(Ask({"lock", "7"}), "0");

  // A lock another station holds is refused after three attempts.
  auto holder = Start({"lock", "5"});
  ASSERT_EQ(holder->ReadLine(), "0");
  EXPECT_EQ(protocol_.LockId(file, nullptr, 5), platform::kErrLockViolation);
  EXPECT_EQ(file.lock_count, 0u);
}

}  // namespace
}  // namespace ptf
