// The multi-file transaction at the engine level: stations in this process
// (each PtfFile has its own handle), and crashes in a forked child that
// stops at a point of the commit without writing anything more.
#include "ptf/driver/transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/testing/generation.h"
#include "ptf/commit/testing/test_station.h"
#include "ptf/commit/transaction_marker.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using testing::TestStation;
namespace mode = testing::station_mode;
using Point = PtfTransaction::CommitPoint;

std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.Name("one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.Name("two").c_str(), 0755), 0);
  }

  std::unique_ptr<TestStation> Station(PtfEngine& engine,
                                       const std::string& name,
                                       uint32_t open_mode = mode::kWrite) {
    auto station =
        std::make_unique<TestStation>(platform::DefaultFileSystem(),
                                      &engine.protocol(), &engine.tree_hooks());
    EXPECT_EQ(station->Open(name, open_mode), 0);
    return station;
  }

  // A file holding generation 1, committed by a station that is gone.
  void MakeFile(const std::string& name) {
    PtfEngine engine;
    EXPECT_EQ(Station(engine, name, mode::kCreate)->CommitGeneration(1), 0);
  }

  // The generation a new reader finds, 0 when it finds none.
  uint32_t Generation(const std::string& name) {
    PtfEngine engine;
    return Station(engine, name, mode::kRead)->Read().value_or(0);
  }

  // The marker a new reader finds.
  std::optional<TransactionMarker> Marker(const std::string& name) {
    PtfEngine engine;
    auto reader = Station(engine, name, mode::kRead);
    std::vector<uint8_t> data;
    if (engine.protocol().AccessCheck(reader->file, true) != 0) return {};
    const bool found =
        engine.tree_hooks().FindData(reader->file, kMarkerKey, &data);
    engine.protocol().Release(reader->file);
    if (!found) return {};
    return DecodeMarker(data);
  }

  // Whether control file `name` holds the id record of `id`.
  bool HoldsId(const std::string& name, uint32_t id) {
    PtfEngine engine;
    auto reader = Station(engine, name, mode::kRead);
    std::vector<uint8_t> data;
    EXPECT_EQ(engine.protocol().AccessCheck(reader->file, true), 0);
    const bool found =
        engine.tree_hooks().FindData(reader->file, ControlRecordKey(id), &data);
    engine.protocol().Release(reader->file);
    return found;
  }

  // The files of a transaction: both in directory "one", or one in each.
  std::vector<std::string> Files(bool two_directories) {
    return {dir_.Name("one/a.ptf"),
            dir_.Name(two_directories ? "two/b.ptf" : "one/b.ptf")};
  }

  // In `engine`, joins `files` to `tx` and writes generation `gen` into
  // each; the stations stay open in *stations.
  void JoinAndWrite(PtfEngine& engine, PtfTransaction& tx,
                    const std::vector<std::string>& files, uint32_t gen,
                    std::vector<std::unique_ptr<TestStation>>* stations) {
    for (const std::string& name : files) {
      stations->push_back(Station(engine, name));
      tx.Join(stations->back()->file);
    }
    for (auto& s : *stations) {
      ASSERT_EQ(engine.protocol().AccessCheck(s->file, true), 0);
      testing::WriteGeneration(s->file, gen);
    }
  }

  platform::ScopedTempDir dir_;
};

TEST_F(TransactionTest, CommitWritesEveryFileAndRollbackNone) {
  for (bool two_directories : {false, true}) {
    SCOPED_TRACE(two_directories ? "two directories" : "one directory");
    const std::vector<std::string> files = Files(two_directories);
    for (const std::string& name : files) MakeFile(name);
    PtfEngine engine;
    PtfTransaction tx(&engine);

    {
      std::vector<std::unique_ptr<TestStation>> stations;
      const std::vector<uint8_t> before = ReadBytes(files[1]);
      JoinAndWrite(engine, tx, files, 2, &stations);
      tx.Abort();
      for (auto& s : stations) EXPECT_EQ(s->Read(), 1u);
      EXPECT_EQ(ReadBytes(files[1]), before);
    }
    {
      std::vector<std::unique_ptr<TestStation>> stations;
      JoinAndWrite(engine, tx, files, 3, &stations);
      // Until COMMIT nothing reaches another station.
      EXPECT_EQ(Generation(files[0]), 1u);
      EXPECT_EQ(tx.Commit(), 0);
      EXPECT_TRUE(engine.protocol().transaction_files().empty());
      for (auto& s : stations) {
        EXPECT_FALSE(s->file.in_transaction());
        EXPECT_EQ(s->Read(), 3u);
      }
    }
    for (const std::string& name : files) EXPECT_EQ(Generation(name), 3u);

    // Both markers name one control file, whose id record is gone.
    const auto marker = Marker(files[0]);
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(Marker(files[1]), marker);
    const std::string first_control = dir_.Name("one/ptf.tcf");
    if (two_directories) {
      char real[PATH_MAX];
      ASSERT_NE(realpath(first_control.c_str(), real), nullptr);
      EXPECT_EQ(marker->control_file, real);
      EXPECT_TRUE(Exists(dir_.Name("two/ptf.tcf")));
    } else {
      EXPECT_EQ(marker->control_file, kDefaultTcfPlaceholder);
    }
    EXPECT_FALSE(HoldsId(first_control, marker->id));
    for (const std::string& name : files) std::remove(name.c_str());
  }
}

TEST_F(TransactionTest, OneChangedFileCommitsAloneWithoutControlFile) {
  const std::vector<std::string> files = Files(false);
  for (const std::string& name : files) MakeFile(name);
  PtfEngine engine;
  PtfTransaction tx(&engine);
  auto a = Station(engine, files[0]);
  auto b = Station(engine, files[1]);
  tx.Join(a->file);
  tx.Join(b->file);
  ASSERT_EQ(engine.protocol().AccessCheck(a->file, true), 0);
  testing::WriteGeneration(a->file, 2);
  EXPECT_EQ(tx.Commit(), 0);
  EXPECT_EQ(Generation(files[0]), 2u);
  EXPECT_EQ(Generation(files[1]), 1u);
  EXPECT_FALSE(Exists(dir_.Name("one/ptf.tcf")));
  EXPECT_FALSE(Marker(files[0]).has_value());
  // The files left write mode with the transaction.
  EXPECT_TRUE(a->file.read_mode());
  EXPECT_TRUE(b->file.read_mode());
}

TEST_F(TransactionTest, IdsHeldByTheControlFileAreSkipped) {
  const std::vector<std::string> files = Files(false);
  for (const std::string& name : files) MakeFile(name);
  // Another transaction's records for the next seconds.
  const uint32_t now = TransactionIdNow();
  {
    PtfEngine engine;
    auto control = Station(engine, dir_.Name("one/ptf.tcf"), mode::kCreate);
    ASSERT_TRUE(control->BeginWrite());
    for (uint32_t id = now - 2; id <= now + 30; ++id) {
      testing::InsertTestRecord(control->file, ControlRecordKey(id), {});
    }
    ASSERT_EQ(engine.protocol().Commit(control->file), 0);
    engine.protocol().EndWrite(control->file);
  }
  PtfEngine engine;
  PtfTransaction tx(&engine);
  std::vector<std::unique_ptr<TestStation>> stations;
  JoinAndWrite(engine, tx, files, 2, &stations);
  ASSERT_EQ(tx.Commit(), 0);
  const auto marker = Marker(files[0]);
  ASSERT_TRUE(marker.has_value());
  EXPECT_GT(marker->id, now + 30);
  EXPECT_LT(marker->id, now + 60);
  EXPECT_TRUE(HoldsId(dir_.Name("one/ptf.tcf"), now + 30));
  EXPECT_FALSE(HoldsId(dir_.Name("one/ptf.tcf"), marker->id));
}

TEST_F(TransactionTest, TheHundredAndFirstControlFileFails) {
  PtfEngine engine;
  PtfTransaction tx(&engine);
  std::vector<std::unique_ptr<TestStation>> stations;
  for (size_t i = 0; i <= PtfTransaction::kMaxControlFiles; ++i) {
    const std::string directory = dir_.Name("d" + std::to_string(i));
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    stations.push_back(Station(engine, directory + "/f.ptf", mode::kCreate));
    const int code =
        testing::FailCodeOf([&] { tx.Join(stations.back()->file); });
    EXPECT_EQ(code, i < PtfTransaction::kMaxControlFiles
                        ? 0
                        : fail::kTooManyControlFiles);
  }
  // Files of a registered directory join without registering again.
  stations.push_back(Station(engine, dir_.Name("d0/g.ptf"), mode::kCreate));
  EXPECT_EQ(testing::FailCodeOf([&] { tx.Join(stations.back()->file); }), 0);
  tx.Abort();
  EXPECT_TRUE(engine.protocol().transaction_files().empty());
}

TEST_F(TransactionTest, AFileThatGoesLeavesTheTransaction) {
  const std::vector<std::string> files = Files(false);
  for (const std::string& name : files) MakeFile(name);
  PtfEngine engine;
  PtfTransaction tx(&engine);
  std::vector<std::unique_ptr<TestStation>> stations;
  JoinAndWrite(engine, tx, files, 2, &stations);
  stations.pop_back();  // b's file goes with its changes
  ASSERT_EQ(engine.protocol().transaction_files().size(), 1u);
  EXPECT_EQ(tx.Commit(), 0);
  EXPECT_EQ(Generation(files[0]), 2u);
  EXPECT_EQ(Generation(files[1]), 1u);
}

// A crash at each point of a commit of two files, in one directory and in
// two: stopped in a child process that writes nothing more, the files hold
// both old or both new states for every later station.
TEST_F(TransactionTest, ACrashLeavesEveryFileOldOrEveryFileNew) {
  for (bool two_directories : {false, true}) {
    for (Point point : {Point::kStaged, Point::kDecided}) {
      SCOPED_TRACE(std::string(two_directories ? "two directories, "
                                               : "one directory, ") +
                   (point == Point::kStaged ? "staged" : "decided"));
      const std::vector<std::string> files = Files(two_directories);
      for (const std::string& name : files) MakeFile(name);

      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        PtfEngine engine;
        PtfTransaction tx(&engine);
        tx.at_point_for_testing = [point](Point at) {
          if (at == point) _exit(0);
        };
        std::vector<std::unique_ptr<TestStation>> stations;
        JoinAndWrite(engine, tx, files, 2, &stations);
        tx.Commit();
        _exit(3);  // the point was never reached
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);

      // Both logs are armed on disk.
      for (const std::string& name : files) {
        const std::vector<uint8_t> bytes = ReadBytes(name);
        const PtfHeader header =
            LoadHeader(std::span(bytes).first(kHeaderSize));
        EXPECT_NE(header.log_start, header.log_end) << name;
      }
      const uint32_t expected = point == Point::kStaged ? 1 : 2;
      // Readers read the outcome; a writer settles it and goes on.
      for (const std::string& name : files) {
        EXPECT_EQ(Generation(name), expected) << name;
      }
      for (const std::string& name : files) {
        PtfEngine engine;
        auto writer = Station(engine, name);
        EXPECT_EQ(writer->Read(), expected);
        EXPECT_EQ(writer->CommitGeneration(4), 0);
      }
      for (const std::string& name : files) EXPECT_EQ(Generation(name), 4u);
      for (const std::string& name : files) std::remove(name.c_str());
    }
  }
}

}  // namespace
}  // namespace ptf
