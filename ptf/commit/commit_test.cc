// The commit, the access check and recovery, with stations in this process
// (each PtfFile has its own handle, so their locks conflict as between
// processes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/commit/testing/test_station.h"
#include "ptf/commit/transaction_marker.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/testing/fail_code.h"

namespace ptf {
namespace {

using testing::TestStation;
namespace mode = testing::station_mode;

std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& name, int64_t position,
                const std::vector<uint8_t>& bytes) {
  std::fstream out(name, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(position);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

PtfHeader HeaderOf(const std::vector<uint8_t>& bytes) {
  return LoadHeader(std::span(bytes).first(kHeaderSize));
}

class CommitTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestStation> NewStation(uint32_t open_mode,
                                          platform::FileSystem* fs = nullptr,
                                          const std::string& name = "") {
    auto station = std::make_unique<TestStation>(
        fs != nullptr ? fs : platform::DefaultFileSystem(), &protocol_, &tree_);
    EXPECT_EQ(station->Open(name.empty() ? name_ : name, open_mode), 0);
    return station;
  }

  // A file holding generation 1, committed by a station that is gone.
  void MakeGenerationOne(const std::string& name = "") {
    EXPECT_EQ(NewStation(mode::kCreate, nullptr, name)->CommitGeneration(1), 0);
  }

  // `station` writes generation `gen` (and `extra`), stages the commit and
  // dies before finishing it: its handle closes without another write.
  void StageAndDie(std::unique_ptr<TestStation> station, uint32_t gen,
                   const PtfRecord* extra = nullptr) {
    ASSERT_TRUE(station->BeginWrite());
    testing::WriteGeneration(station->file, gen);
    if (extra != nullptr) {
      testing::InsertTestRecord(station->file, extra->view().key(),
                                extra->view().data());
    }
    ASSERT_EQ(protocol_.Stage(station->file), 0);
  }

  PtfHeader DiskHeader() { return HeaderOf(ReadBytes(name_)); }

  platform::ScopedTempDir dir_;
  std::string name_ = dir_.Name("data.ptf");
  PtfTreeHooks tree_;
  CommitProtocol protocol_{platform::DefaultFileSystem(), &tree_};
};

TEST_F(CommitTest, CommitIsSeenByAnotherStation) {
  auto writer = NewStation(mode::kCreate);
  ASSERT_EQ(writer->CommitGeneration(1), 0);
  auto reader = NewStation(mode::kRead);
  EXPECT_EQ(reader->Read(), 1u);

  const PtfHeader before = DiskHeader();
  ASSERT_EQ(writer->CommitGeneration(2), 0);
  const PtfHeader after = DiskHeader();
  EXPECT_EQ(after.log_start, after.log_end);
  EXPECT_EQ(after.log_start, DataEnd(after));
  EXPECT_EQ(after.change_count, before.change_count + 2);
  EXPECT_EQ(reader->Read(), 2u);
  EXPECT_EQ(writer->Read(), 2u);
}

TEST_F(CommitTest, CacheSurvivesUntilAnotherStationCommits) {
  MakeGenerationOne();
  auto reader = NewStation(mode::kRead);
  ASSERT_EQ(reader->Read(), 1u);
  PtfPageCache& cache = reader->file.cache();
  const PtfPage* root = cache.Find(reader->file.header.root_page);
  ASSERT_NE(root, nullptr);

  // Access periods without commits in between keep the pages.
  ASSERT_EQ(reader->Read(), 1u);
  EXPECT_EQ(cache.Find(reader->file.header.root_page), root);

  // Another station's commit empties the cache at the next access.
  ASSERT_EQ(NewStation(mode::kWrite)->CommitGeneration(2), 0);
  ASSERT_EQ(protocol_.AccessCheck(reader->file, true), 0);
  EXPECT_EQ(cache.clean_count() + cache.dirty_count(), 0u);
  EXPECT_EQ(testing::ReadGeneration(reader->file), 2u);
  protocol_.Release(reader->file);

  // A station's own commit keeps the pages it wrote as clean pages, and
  // its next access period goes on with them.
  auto writer = NewStation(mode::kWrite);
  ASSERT_EQ(writer->CommitGeneration(3), 0);
  PtfPageCache& own = writer->file.cache();
  EXPECT_EQ(own.dirty_count(), 0u);
  const PtfPage* written = own.Find(writer->file.header.root_page);
  ASSERT_NE(written, nullptr);
  EXPECT_FALSE(written->dirty);
  EXPECT_TRUE(written->image.empty());
  EXPECT_EQ(writer->Read(), 3u);
  EXPECT_EQ(own.Find(writer->file.header.root_page), written);
  EXPECT_EQ(reader->Read(), 3u);
  // Then another station's commit empties it.
  ASSERT_EQ(NewStation(mode::kWrite)->CommitGeneration(4), 0);
  ASSERT_EQ(protocol_.AccessCheck(writer->file, true), 0);
  EXPECT_EQ(own.clean_count() + own.dirty_count(), 0u);
  EXPECT_EQ(testing::ReadGeneration(writer->file), 4u);
  protocol_.Release(writer->file);
}

TEST_F(CommitTest, CrashAfterStageIsReadThroughTheLogAndReplayed) {
  MakeGenerationOne();
  // Stations that read generation 1 before the crash and keep its header.
  auto old_reader = NewStation(mode::kRead);
  auto old_writer = NewStation(mode::kWrite);
  ASSERT_EQ(old_reader->Read(), 1u);
  ASSERT_EQ(old_writer->Read(), 1u);

  StageAndDie(NewStation(mode::kWrite), 2);
  const std::vector<uint8_t> staged = ReadBytes(name_);
  const PtfHeader armed = HeaderOf(staged);
  ASSERT_NE(armed.log_start, armed.log_end);
  // The armed header is that of the old state with the log bounds.
  EXPECT_EQ(armed.change_count, old_reader->file.header.change_count);

  // Readers read the new state through the log and change nothing.
  auto reader = NewStation(mode::kRead);
  EXPECT_EQ(reader->Read(), 2u);
  EXPECT_EQ(old_reader->Read(), 2u);
  EXPECT_EQ(ReadBytes(name_), staged);

  // A writer, even one whose header looked current, replays the log.
  ASSERT_TRUE(old_writer->BeginWrite());
  const PtfHeader replayed = DiskHeader();
  EXPECT_EQ(replayed.log_start, replayed.log_end);
  EXPECT_EQ(replayed.change_count, armed.change_count + 2);
  EXPECT_EQ(testing::ReadGeneration(old_writer->file), 2u);
  protocol_.EndWrite(old_writer->file);

  EXPECT_EQ(NewStation(mode::kRead)->Read(), 2u);
  EXPECT_EQ(reader->Read(), 2u);
  EXPECT_EQ(old_writer->CommitGeneration(3), 0);
  EXPECT_EQ(reader->Read(), 3u);
}

// Pending logs that are not complete: the old state stands for readers
// (which change nothing) and the next writer abandons the log.
TEST_F(CommitTest, IncompleteLogIsAbandoned) {
  struct Case {
    const char* what;
    // Damages the staged file whose armed header is `armed`.
    std::function<void(const std::string&, const PtfHeader&)> damage;
  };
  const Case cases[] = {
      {"header copy missing",
       [](const std::string& name, const PtfHeader& armed) {
         std::filesystem::resize_file(name, armed.log_end - kHeaderSize);
       }},
      {"first block cut short",
       [](const std::string& name, const PtfHeader& armed) {
         std::filesystem::resize_file(name, armed.log_start + kUnitSize);
       }},
      {"block of length zero",
       [](const std::string& name, const PtfHeader& armed) {
         WriteBytes(name, armed.log_start + page_offset::kStoredSize, {0, 0});
       }},
      {"header copy with other bounds",
       [](const std::string& name, const PtfHeader& armed) {
         WriteBytes(name, armed.log_end - kHeaderSize + header_offset::kLogEnd,
                    {0, 0, 0, 0});
       }},
      {"block home inside the log",
       [](const std::string& name, const PtfHeader& armed) {
         std::vector<uint8_t> home(4);
         StoreLe32(home.data(), armed.log_start);
         WriteBytes(name, armed.log_start + page_offset::kHomePosition, home);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(name_);
    MakeGenerationOne();
    const int64_t old_data_end = DataEnd(DiskHeader());
    StageAndDie(NewStation(mode::kWrite), 2);
    const PtfHeader armed = DiskHeader();
    c.damage(name_, armed);
    const std::vector<uint8_t> damaged = ReadBytes(name_);

    EXPECT_EQ(NewStation(mode::kRead)->Read(), 1u);
    EXPECT_EQ(ReadBytes(name_), damaged);

    auto writer = NewStation(mode::kWrite);
    ASSERT_TRUE(writer->BeginWrite());
    const PtfHeader settled = DiskHeader();
    EXPECT_EQ(settled.log_start, settled.log_end);
    EXPECT_EQ(settled.log_start, old_data_end);
    EXPECT_EQ(settled.change_count, armed.change_count + 1);
    EXPECT_EQ(testing::ReadGeneration(writer->file), 1u);
    protocol_.EndWrite(writer->file);
    EXPECT_EQ(writer->CommitGeneration(3), 0);
    EXPECT_EQ(NewStation(mode::kRead)->Read(), 3u);
  }
}

// A pending log with a transaction marker counts as committed only when its
// control file exists and no longer holds the transaction's id record.
TEST_F(CommitTest, TransactionMarkerDecidesThePendingLog) {
  enum class Control { kMissing, kHoldsId, kOtherId };
  struct Case {
    const char* what;
    Control control;
    bool placeholder;  // the marker names the default control file
    uint32_t expected;
  };
  const Case cases[] = {
      {"control file missing", Control::kMissing, false, 1},
      {"id record present", Control::kHoldsId, false, 1},
      {"id record gone", Control::kOtherId, false, 2},
      {"default control file, id present", Control::kHoldsId, true, 1},
      {"default control file, id gone", Control::kOtherId, true, 2},
      {"default control file missing", Control::kMissing, true, 1},
  };
  constexpr uint32_t kId = 0x01020304;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedTempDir dir;
    const std::string data = dir.Name("data.ptf");
    const std::string control =
        c.placeholder ? DefaultTcfName(data) : dir.Name("other.tcf");
    if (c.control != Control::kMissing) {
      auto station = NewStation(mode::kCreate, nullptr, control);
      ASSERT_TRUE(station->BeginWrite());
      const auto key =
          ControlRecordKey(c.control == Control::kHoldsId ? kId : kId + 1);
      testing::InsertTestRecord(station->file, key, {});
      ASSERT_EQ(protocol_.Commit(station->file), 0);
      protocol_.EndWrite(station->file);
    }
    MakeGenerationOne(data);
    const std::vector<uint8_t> marker_data = EncodeMarker(
        {kId, c.placeholder ? std::string(kDefaultTcfPlaceholder) : control});
    PtfRecord marker{marker_data, 0, 0};
    marker.bytes.insert(marker.bytes.begin(), kMarkerKey.begin(),
                        kMarkerKey.end());
    marker.key_length = kMarkerKey.size();
    StageAndDie(NewStation(mode::kWrite, nullptr, data), 2, &marker);

    EXPECT_EQ(NewStation(mode::kRead, nullptr, data)->Read(), c.expected);
    auto writer = NewStation(mode::kWrite, nullptr, data);
    ASSERT_TRUE(writer->BeginWrite());
    EXPECT_EQ(testing::ReadGeneration(writer->file), c.expected);
    std::vector<uint8_t> found;
    EXPECT_EQ(tree_.FindData(writer->file, kMarkerKey, &found),
              c.expected == 2);
    protocol_.EndWrite(writer->file);
    const PtfHeader settled = HeaderOf(ReadBytes(data));
    EXPECT_EQ(settled.log_start, settled.log_end);
  }
}

// A control file whose own pending log carries a marker naming itself is
// damaged; the check of a data file that names it still ends.
TEST_F(CommitTest, MarkedControlFileDoesNotRecurse) {
  constexpr uint32_t kId = 77;
  const std::string control = dir_.Name("ctl.tcf");
  const std::vector<uint8_t> marker_data = EncodeMarker({kId, control});
  PtfRecord marker{marker_data, 0, 0};
  marker.bytes.insert(marker.bytes.begin(), kMarkerKey.begin(),
                      kMarkerKey.end());
  marker.key_length = kMarkerKey.size();

  MakeGenerationOne(control);
  StageAndDie(NewStation(mode::kWrite, nullptr, control), 2, &marker);
  MakeGenerationOne();
  StageAndDie(NewStation(mode::kWrite), 2, &marker);
  // The control file's log counts as unfinished: it holds generation 1
  // without the id, so the data file's transaction had ended.
  EXPECT_EQ(NewStation(mode::kRead)->Read(), 2u);
}

// Every sharing kind recovers a staged commit at its next open.
TEST_F(CommitTest, EverySharingModeReplaysAfterACrash) {
  namespace om = open_mode;
  for (const uint32_t share :
       {om::kShareDenyNone, om::kShareDenyWrite, om::kShareDenyAll}) {
    SCOPED_TRACE(share);
    std::filesystem::remove(name_);
    const uint32_t rw = om::kAccessReadWrite | share;
    ASSERT_EQ(NewStation(rw | om::kCreate)->CommitGeneration(1), 0);
    StageAndDie(NewStation(rw), 2);
    auto station = NewStation(rw);
    ASSERT_TRUE(station->BeginWrite());
    EXPECT_EQ(testing::ReadGeneration(station->file), 2u);
    protocol_.EndWrite(station->file);
    const PtfHeader settled = DiskHeader();
    EXPECT_EQ(settled.log_start, settled.log_end);
    EXPECT_EQ(station->CommitGeneration(3), 0);
    EXPECT_EQ(station->Read(), 3u);
  }
}

TEST_F(CommitTest, TruncateAtCloseFailsWhenTheFileIsNoLongerPtf) {
  MakeGenerationOne();
  auto station = NewStation(mode::kWrite);
  protocol_.Release(station->file);
  WriteBytes(name_, header_offset::kMagic, {0, 0, 0, 0});
  EXPECT_EQ(
      testing::FailCodeOf([&] { protocol_.TruncateAtClose(station->file); }),
      fail::kTruncateAccess);
}

TEST_F(CommitTest, TruncateAtCloseCutsOnlyWhatNoStateNeeds) {
  MakeGenerationOne();
  auto station = NewStation(mode::kWrite);
  ASSERT_EQ(station->CommitGeneration(2), 0);
  const PtfHeader committed = DiskHeader();
  ASSERT_GT(static_cast<int64_t>(ReadBytes(name_).size()),
            DataEnd(committed));  // the last log is still there
  protocol_.TruncateAtClose(station->file);
  protocol_.Release(station->file);
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(name_).size()), DataEnd(committed));
  EXPECT_EQ(NewStation(mode::kRead)->Read(), 2u);

  // A committed log pending on disk stays, even for a station that could
  // write the file but only reads it.
  StageAndDie(NewStation(mode::kWrite), 3);
  const size_t staged_size = ReadBytes(name_).size();
  auto reader = NewStation(mode::kWrite);
  protocol_.TruncateAtClose(reader->file);
  EXPECT_EQ(testing::ReadGeneration(reader->file), 3u);
  protocol_.Release(reader->file);
  EXPECT_EQ(ReadBytes(name_).size(), staged_size);
  EXPECT_EQ(NewStation(mode::kRead)->Read(), 3u);
}

// A station that opened the file for reading only leaves it byte for byte
// as it was at close, stale bytes past its data included.
TEST_F(CommitTest, TruncateAtCloseLeavesAReadOnlyFileAlone) {
  MakeGenerationOne();
  std::vector<uint8_t> bytes = ReadBytes(name_);
  const PtfHeader header = DiskHeader();
  // Stale bytes past the data (and past the last commit's log).
  bytes.resize(bytes.size() + 4096, 0xA5);
  {
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  for (const uint32_t mode :
       {mode::kRead, open_mode::kAccessRead | open_mode::kShareDenyWrite}) {
    SCOPED_TRACE(mode);
    auto reader = NewStation(mode);
    EXPECT_EQ(reader->Read(), 1u);
    protocol_.TruncateAtClose(reader->file);
    protocol_.Release(reader->file);
    EXPECT_EQ(ReadBytes(name_), bytes);
  }
  // A station that may write cuts them.
  auto writer = NewStation(mode::kWrite);
  protocol_.TruncateAtClose(writer->file);
  protocol_.Release(writer->file);
  EXPECT_EQ(static_cast<int64_t>(ReadBytes(name_).size()), DataEnd(header));
}

// A failed or short write, or a failed flush, during a commit: either the
// commit fails and the old state stays on disk, or it succeeds (the fault
// hit the finish of an armed log) and the new state is there. The station
// goes on working either way.
TEST_F(CommitTest, WriteFaultsLeaveOldOrNewStateAndTheEngineGoesOn) {
  enum class Fault { kFailWrite, kShortWrite, kFailFlush };
  for (const Fault fault :
       {Fault::kFailWrite, Fault::kShortWrite, Fault::kFailFlush}) {
    bool failed_some = false;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "fault " << static_cast<int>(fault) << " at " << n);
      std::filesystem::remove(name_);
      platform::FaultInjector faults;
      platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
      auto station = NewStation(mode::kCreate, &fs);
      ASSERT_EQ(station->CommitGeneration(1), 0);
      ASSERT_TRUE(station->BeginWrite());
      testing::WriteGeneration(station->file, 2);
      const uint64_t writes = faults.writes();
      const uint64_t flushes = faults.flushes();
      int expected_error = 0;
      switch (fault) {
        case Fault::kFailWrite:
          faults.FailWrite(n);
          // 339 "Handle Disk Full": the OS error as a result code.
          expected_error = ResultOfOsError(platform::kErrHandleDiskFull);
          break;
        case Fault::kShortWrite:
          faults.ShortWrite(n, 100, platform::kErrNone);
          expected_error = file_error::kAccessDenied;
          break;
        case Fault::kFailFlush:
          faults.FailFlush(n);
          expected_error = ResultOfOsError(platform::kErrWriteFault);
          break;
      }
      const int rc = protocol_.Commit(station->file);
      protocol_.EndWrite(station->file);
      const bool fired = fault == Fault::kFailFlush
                             ? faults.flushes() - flushes >= uint64_t(n)
                             : faults.writes() - writes >= uint64_t(n);
      faults.Reset();
      if (!fired) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(NewStation(mode::kRead)->Read(), 2u);
        break;
      }
      if (rc != 0) {
        failed_some = true;
        EXPECT_EQ(rc, expected_error);
      }
      EXPECT_EQ(NewStation(mode::kRead)->Read(), rc == 0 ? 2u : 1u);
      EXPECT_EQ(station->Read(), rc == 0 ? 2u : 1u);
      EXPECT_EQ(station->CommitGeneration(3), 0);
      EXPECT_EQ(NewStation(mode::kRead)->Read(), 3u);
    }
    EXPECT_TRUE(failed_some);
  }
}

TEST(TransactionMarkerTest, NamesAndRecords) {
  const struct {
    const char* data_file;
    const char* tcf;
  } names[] = {
      {"/srv/data/mcb.ptf", "/srv/data/ptf.tcf"},
      {"mcb.ptf", "ptf.tcf"},
      {"/top.ptf", "/ptf.tcf"},
      {"dir/sub/", "dir/sub/ptf.tcf"},
      {"C:\\data\\mcb.ptf", "ptf.tcf"},  // a backslash is no separator here
  };
  for (const auto& n : names) EXPECT_EQ(DefaultTcfName(n.data_file), n.tcf);

  const TransactionMarker marker{0xA1B2C3D4, kDefaultTcfPlaceholder};
  const std::vector<uint8_t> data = EncodeMarker(marker);
  ASSERT_EQ(data.size(), 4u + 10u + 1u);
  EXPECT_EQ(data[0], 0xD4);  // little-endian id
  EXPECT_EQ(data.back(), 0);
  EXPECT_EQ(DecodeMarker(data), marker);
  EXPECT_EQ(ControlFileOf(marker, "/x/y.ptf"), "/x/ptf.tcf");
  // The placeholder is compared exactly.
  EXPECT_EQ(ControlFileOf({1, "c:\\ptf.tcf"}, "/x/y.ptf"), "c:\\ptf.tcf");
  EXPECT_EQ(ControlRecordKey(0x01020304), (std::array<uint8_t, 4>{4, 3, 2, 1}));
  const std::vector<uint8_t> short_data = {1, 2, 3};
  EXPECT_FALSE(DecodeMarker(short_data).has_value());
  const std::vector<uint8_t> no_zero = {1, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(DecodeMarker(no_zero), (TransactionMarker{1, "ab"}));
}

}  // namespace
}  // namespace ptf
