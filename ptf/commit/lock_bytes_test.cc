// Lock attempts and the locks of an access period, with a second handle of
// the same file standing for another station.
#include "ptf/commit/lock_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/commit/testing/test_station.h"

namespace ptf {
namespace {

using testing::TestStation;
namespace mode = testing::station_mode;
namespace lb = lock_bytes;

class RecordingTrace : public LockTrace {
 public:
  bool enabled() const override { return on; }
  void Write(std::string_view line) override { lines.emplace_back(line); }
  bool on = true;
  std::vector<std::string> lines;
};

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewStation(mode::kCreate)->CommitGeneration(1), 0);
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    ASSERT_EQ(platform::DefaultFileSystem()->Open(name_, options, &other_), 0);
  }

  std::unique_ptr<TestStation> NewStation(uint32_t open_mode) {
    auto station = std::make_unique<TestStation>(platform::DefaultFileSystem(),
                                                 &protocol_, &tree_);
    EXPECT_EQ(station->Open(name_, open_mode), 0);
    return station;
  }

  platform::ScopedTempDir dir_;
  std::string name_ = dir_.Name("data.ptf");
  PtfTreeHooks tree_;
  CommitProtocol protocol_{platform::DefaultFileSystem(), &tree_};
  std::unique_ptr<platform::File> other_;  // another station's handle
};

TEST_F(LockTest, AttemptWithoutWaitingTriesThreeTimesAndTraces) {
  auto station = NewStation(mode::kWrite);
  PtfOsFile& os = station->file.os_file;
  ASSERT_EQ(other_->LockRange(lb::kBase + lb::kWriterByte, 1), 0);
  RecordingTrace trace;
  EXPECT_EQ(LockAttempt(os, LockTarget::kWriterByte, false, &trace),
            platform::kErrLockViolation);
  EXPECT_EQ(trace.lines,
            std::vector<std::string>(3, "LockFile failed with error 33"));

  trace.on = false;
  trace.lines.clear();
  EXPECT_EQ(LockAttempt(os, LockTarget::kWriterByte, false, &trace),
            platform::kErrLockViolation);
  EXPECT_TRUE(trace.lines.empty());

  // A write access cannot start while another station writes.
  protocol_.BeginWrite(station->file);
  EXPECT_EQ(protocol_.AccessCheck(station->file, false),
            access_result::kLockNotObtained);
  EXPECT_FALSE(station->file.access_held());

  ASSERT_EQ(other_->UnlockRange(lb::kBase + lb::kWriterByte, 1), 0);
  EXPECT_EQ(LockAttempt(os, LockTarget::kWriterByte, false, &trace), 0);
  Unlock(os, LockTarget::kWriterByte);
}

TEST_F(LockTest, ReaderSlotMovesOnWhenTaken) {
  auto station = NewStation(mode::kRead);
  PtfFile& file = station->file;
  protocol_.Release(file);  // the open's access period
  const uint32_t slot = 1022;
  file.os_file.set_reader_slot(slot);
  ASSERT_EQ(other_->LockRange(lb::kBase + slot, 1), 0);
  ASSERT_EQ(protocol_.AccessCheck(file, false), 0);
  EXPECT_EQ(file.os_file.reader_slot(), 0u);  // (1022 + 1) mod 1023
  // The slot taken is held until the access period ends.
  EXPECT_NE(other_->LockRange(lb::kBase + 0, 1), 0);
  protocol_.Release(file);
  EXPECT_EQ(other_->LockRange(lb::kBase + 0, 1), 0);
}

TEST_F(LockTest, CommitAllSlotsLockKeepsReadersOutButNotTheWriterByte) {
  auto reader = NewStation(mode::kRead);
  auto writer = NewStation(mode::kWrite);
  protocol_.Release(reader->file);  // the access periods of the opens
  protocol_.Release(writer->file);
  ASSERT_EQ(
      other_->LockRange(lb::kBase + lb::kAllSlotsOffset, lb::kAllSlotsLength),
      0);
  EXPECT_EQ(protocol_.AccessCheck(reader->file, false),
            access_result::kLockNotObtained);
  EXPECT_FALSE(reader->file.access_held());

  protocol_.BeginWrite(writer->file);
  EXPECT_EQ(protocol_.AccessCheck(writer->file, false), 0);
  protocol_.EndWrite(writer->file);
}

// Counts what a wait reports; the other station lets go of its lock after
// `release_after` failed attempts.
class CountingWaits : public platform::WaitObserver {
 public:
  void StillWaiting() override {
    ++still_waiting;
    if (still_waiting == release_after && release) release();
  }
  void WaitEnded() override { ++ended; }
  int release_after = 0;
  std::function<void()> release;
  int still_waiting = 0;
  int ended = 0;
};

// A wait for another station's lock is reported after every failed attempt
// and once when it ends; a lock had at once, or an attempt that does not
// wait, reports nothing.
TEST_F(LockTest, WaitsForAnotherStationAreReportedToTheObserver) {
  CountingWaits waits;
  CommitProtocol protocol(platform::DefaultFileSystem(), &tree_, &waits);
  TestStation reader(platform::DefaultFileSystem(), &protocol, &tree_);
  ASSERT_EQ(reader.Open(name_, mode::kRead), 0);
  protocol.Release(reader.file);
  EXPECT_EQ(waits.still_waiting, 0);
  EXPECT_EQ(waits.ended, 0);

  // Another station commits (holds the all-slots lock) for five attempts.
  ASSERT_EQ(
      other_->LockRange(lb::kBase + lb::kAllSlotsOffset, lb::kAllSlotsLength),
      0);
  waits.release_after = 5;
  waits.release = [&] {
    other_->UnlockRange(lb::kBase + lb::kAllSlotsOffset, lb::kAllSlotsLength);
  };
  EXPECT_EQ(protocol.AccessCheck(reader.file, /*wait=*/true), 0);
  EXPECT_EQ(waits.still_waiting, 5);
  EXPECT_EQ(waits.ended, 1);
  protocol.Release(reader.file);

  // Not waiting: three attempts, nothing reported.
  ASSERT_EQ(other_->LockRange(lb::kBase + lb::kWriterByte, 1), 0);
  EXPECT_EQ(LockAttempt(reader.file.os_file, LockTarget::kWriterByte,
                        /*wait=*/false, nullptr, &waits),
            platform::kErrLockViolation);
  EXPECT_EQ(waits.still_waiting, 5);
  EXPECT_EQ(waits.ended, 1);
}

TEST_F(LockTest, LocksOfAFileWithoutHandleAlwaysSucceed) {
  PtfFile file(platform::DefaultFileSystem(), &protocol_,
               tree_.NewRecordSets());
  EXPECT_EQ(LockAttempt(file.os_file, LockTarget::kAllSlots, false, nullptr),
            0);
  EXPECT_EQ(protocol_.LockId(file, nullptr, 3), 0);
  EXPECT_TRUE(protocol_.UnlockId(file, 3));
}

TEST_F(LockTest, UnlockAllEndsTheAccessPeriodAndForgetsChanges) {
  auto station = NewStation(mode::kWrite);
  PtfFile& file = station->file;
  ASSERT_EQ(protocol_.LockId(file, nullptr, 4), 0);
  ASSERT_TRUE(station->BeginWrite());
  testing::WriteGeneration(station->file, 2);
  protocol_.UnlockAll(file, 4);
  EXPECT_FALSE(file.access_held());
  EXPECT_FALSE(file.changed());
  EXPECT_EQ(file.lock_count, 0u);
  // Nothing of this station is locked any more.
  EXPECT_EQ(other_->LockRange(lb::kBase + lb::kWriterByte, 1), 0);
  EXPECT_EQ(other_->LockRange(lb::kBase + LockIdOffset(4), 1), 0);
  EXPECT_EQ(NewStation(mode::kRead)->Read(), 1u);
}

}  // namespace
}  // namespace ptf
