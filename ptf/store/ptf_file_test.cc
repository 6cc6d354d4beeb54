/*
 * Tests PtfFile's open, merge, destroy and number issuing against an in-memory file system and the
 * HeaderOnlyAccess protocol, whose fail_with field makes the access check fail and whose releases
 * and commits fields count calls. Each test plants its file bytes first, usually a header
 * serialized with StoreHeader that is valid, damaged or not a PTF header at all, and then opens
 * it. One test repeats the open paths on the machine's own file system in a temporary directory.
 * The last test checks the message texts of PtfFail.
 */
#include "ptf/store/ptf_file.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_temp_dir.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/page_image.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/store/testing/header_only_access.h"
#include "ptf/store/testing/memory_file_system.h"

namespace ptf {
namespace {

using testing::FailCodeOf;
using testing::HeaderOnlyAccess;
using testing::MemoryFileSystem;

std::vector<uint8_t> HeaderBytes(const PtfHeader& header) {
  std::vector<uint8_t> bytes(kHeaderSize);
  StoreHeader(header, bytes);
  return bytes;
}

// A header that passes the open checks: region 1 ends at 1, and every size class from 2 to
// kMaxSizeClass starts and ends at 1. The counter 0x1234 makes the byte order of the stored
// counter visible.
PtfHeader ValidHeader() {
  PtfHeader h;
  h.magic = kMagic;
  h.change_count = 4;
  h.root_page = 0;
  h.last_number = {0, 0, 0x12, 0x34};
  h.region_end[1] = 1;
  for (int k = 2; k <= kMaxSizeClass; ++k) {
    h.region_start[k] = h.region_end[k] = 1;
  }
  return h;
}

class PtfFileTest : public ::testing::Test {
 protected:
  MemoryFileSystem fs_;
  HeaderOnlyAccess access_;
};

TEST_F(PtfFileTest, InitState) {
  // A fixed clock makes the reader slot the same on every run.
  PtfFile file(&fs_, &access_, nullptr, [] { return 1030u; });
  EXPECT_EQ(file.header.block_size, 512);
  EXPECT_EQ(file.state().header, HeaderState::kReload);
  EXPECT_FALSE(file.os_file.is_open());
  EXPECT_EQ(file.os_file.reader_slot(), 7u);
  // Temporary page numbers start at -1 and go down by one on each call.
  EXPECT_EQ(file.NextTemporaryPage(), -1);
  EXPECT_EQ(file.NextTemporaryPage(), -2);
}

TEST_F(PtfFileTest, HeaderRoundTrip) {
  PtfHeader h = ValidHeader();
  h.log_start = 0x1234;
  h.log_end = 0x5678;
  h.reserved = 0xBEEF;
  h.root_page = 77;
  // Negative and unusual values check that each field, signed ones too, survives the round trip.
  h.change_count = -3;
  const std::vector<uint8_t> bytes = HeaderBytes(h);
  EXPECT_EQ(LoadLe32(bytes.data() + 14), kMagic);
  // The low byte 0x34 lands at the end of the counter's four bytes, so the counter is stored
  // big-endian.
  EXPECT_EQ(bytes[23], 0x34);                       // big-endian counter
  EXPECT_EQ(LoadLe32(bytes.data() + 272 + 4), 1u);  // RegionEnd[1]
  EXPECT_EQ(LoadHeader(bytes), h);
  // The header starts like a page image: home 0, then its length.
  EXPECT_EQ(ImageHomePosition(bytes), 0u);
  EXPECT_EQ(ImageStoredSize(bytes), 512);
}

TEST_F(PtfFileTest, NewEmptyFileOpens) {
  PtfFile file(&fs_, &access_);
  // The file does not exist yet; mode 0x102 is not below 16, so no deny none is added, and its
  // share bits are 0, so the file counts as shared.
  EXPECT_EQ(file.Open("new.ptf", 0x102, ""), 0);
  EXPECT_TRUE(file.open_ok());
  EXPECT_EQ(file.open_mode, 0x102u);
  EXPECT_TRUE(file.read_mode());
  EXPECT_EQ(file.state().header, HeaderState::kCurrent);
  EXPECT_TRUE(file.shared());
  EXPECT_FALSE(file.deny_write());
  // An empty file is new, and its data ends right after the 512-byte header.
  EXPECT_EQ(DataEnd(file.header), 512);
}

TEST_F(PtfFileTest, FilesWithoutMagicAreInvalidDataFiles) {
  // Lengths below 512 are too short to hold a header, and 512 and 2048 bytes of 0x41 carry no
  // magic value. Every one of them ends as 36.
  for (size_t length : {1, 100, 511, 512, 2048}) {
    fs_.SetBytes("x.ptf", std::vector<uint8_t>(length, 0x41));
    PtfFile file(&fs_, &access_);
    EXPECT_EQ(file.Open("x.ptf", 0x40, ""), 36) << length;
    EXPECT_FALSE(file.open_ok());
    EXPECT_FALSE(file.os_file.is_open());
    // The name stays recorded even though the handle was closed.
    EXPECT_EQ(file.os_file.name(), "x.ptf");
  }
  fs_.SetBytes("y.ptf", HeaderBytes(ValidHeader()));
  PtfFile file(&fs_, &access_);
  // Share bits 0x20 mean deny write, so the file is not shared.
  EXPECT_EQ(file.Open("y.ptf", 0x22, ""), 0);
  EXPECT_EQ(file.header, ValidHeader());
  EXPECT_TRUE(file.deny_write());
  EXPECT_FALSE(file.shared());
  fs_.SetBytes("z.ptf", HeaderBytes(ValidHeader()));
  PtfFile plain(&fs_, &access_);
  EXPECT_EQ(plain.Open("z.ptf", 0x02, ""), 0);  // below 16: deny none added
  // Mode 0x02 is below 16, so 0x40 is added; its share bits are still 0, which makes the file
  // shared.
  EXPECT_EQ(plain.open_mode, 0x42u);
  EXPECT_TRUE(plain.shared());
}

TEST_F(PtfFileTest, DamagedRegionTableFails) {
  PtfHeader h = ValidHeader();
  h.region_end[3] = 2;  // below its start
  fs_.SetBytes("r.ptf", HeaderBytes(h));
  PtfFile file(&fs_, &access_);
  // A damaged region table is raised as a PtfFail during the open, not returned as a code.
  EXPECT_EQ(FailCodeOf([&] { file.Open("r.ptf", 0x40, ""); }),
            fail::kRegionTableBad);
}

TEST_F(PtfFileTest, OpenPathErrors) {
  fs_.AddDirectory("/d");
  PtfFile file(&fs_, &access_);
  // A missing file gives 2, and a missing directory gives 3.
  EXPECT_EQ(file.Open("/d/missing.ptf", 0x40, ""), 2);
  EXPECT_EQ(file.Open("/none/a.ptf", 0x40, ""), 3);
  fs_.SetBytes("/d/held.ptf", HeaderBytes(ValidHeader()));
  PtfFile holder(&fs_, &access_);
  ASSERT_EQ(holder.Open("/d/held.ptf", 0x12, ""), 0);  // deny all
  // While holder keeps the file with deny all, a second open fails with 5, with or without the
  // 0x100 bit.
  EXPECT_EQ(file.Open("/d/held.ptf", 0x40, ""), 5);
  EXPECT_EQ(file.Open("/d/held.ptf", 0x140, ""), 5);
  EXPECT_FALSE(file.open_ok());
}

TEST_F(PtfFileTest, OwnerPasswordEnciphersTheFile) {
  {
    PtfFile writer(&fs_, &access_);
    ASSERT_EQ(writer.Open("c.ptf", 0x142, "owner"), 0);
    const std::vector<uint8_t> header = HeaderBytes(ValidHeader());
    // The plain header is written through the OS file. Each 64-byte chunk on disk must differ from
    // it, so every chunk was enciphered.
    writer.os_file.WriteAt(0, header.data(), header.size());
    const std::vector<uint8_t> disk = fs_.Bytes("c.ptf");
    for (size_t at = 0; at < disk.size(); at += 64) {
      EXPECT_FALSE(std::equal(disk.begin() + at, disk.begin() + at + 64,
                              header.begin() + at));
    }
  }
  PtfFile reader(&fs_, &access_);
  EXPECT_EQ(reader.Open("c.ptf", 0x40, "owner"), 0);
  EXPECT_EQ(reader.header, ValidHeader());
  PtfFile stranger(&fs_, &access_);
  EXPECT_EQ(stranger.Open("c.ptf", 0x40, ""), 36);
  PtfFile guesser(&fs_, &access_);
  // A missing password or one that differs only in case deciphers to bytes without magic, which is
  // reported as 36.
  EXPECT_EQ(guesser.Open("c.ptf", 0x40, "Owner"), 36);
}

TEST_F(PtfFileTest, AccessCheckFailureClosesTheFile) {
  fs_.SetBytes("a.ptf", HeaderBytes(ValidHeader()));
  PtfFile file(&fs_, &access_);
  // The check fails with 5. Open must close the handle, and 5 stays 5 because only 1 is turned
  // into 36.
  access_.fail_with = 5;
  EXPECT_EQ(file.Open("a.ptf", 0x40, ""), 5);
  EXPECT_FALSE(file.os_file.is_open());
  EXPECT_FALSE(file.open_ok());
}

TEST_F(PtfFileTest, MergeWidensTheMode) {
  // Traces: 0x42 and 0x00 give 0x42, because 0x00 becomes 0x40, the differing access bits widen to
  // read/write, and the shares are equal. 0x20 and 0x30 are both deny-type shares that differ, so
  // the result is deny all, 0x10. 0x12 and 0x20 give read/write plus deny all, 0x12.
  struct Case {
    uint32_t first, second, merged;
  } cases[] = {
      {0x42, 0x00, 0x42},  // read-only beside read/write deny none
      {0x40, 0x22, 0x22},  // deny none takes the other's share
      {0x22, 0x22, 0x22},
      {0x20, 0x30, 0x10},  // two different denials: deny all
      {0x12, 0x20, 0x12},
  };
  for (const Case& c : cases) {
    fs_.SetBytes("m.ptf", HeaderBytes(ValidHeader()));
    PtfFile file(&fs_, &access_);
    ASSERT_EQ(file.Open("m.ptf", c.first, ""), 0);
    const bool shared = file.shared();
    const bool deny_write = file.deny_write();
    EXPECT_EQ(file.Merge(c.second), 0);
    EXPECT_EQ(file.open_mode, c.merged)
        << std::hex << c.first << " " << c.second;
    EXPECT_TRUE(file.os_file.is_open());
    // Merge never changes the sharing flags set at the first open.
    EXPECT_EQ(file.shared(), shared);
    EXPECT_EQ(file.deny_write(), deny_write);
  }
}

TEST_F(PtfFileTest, FailedMergeKeepsTheOldHandle) {
  fs_.SetBytes("m.ptf", HeaderBytes(ValidHeader()));
  PtfFile file(&fs_, &access_);
  ASSERT_EQ(file.Open("m.ptf", 0x40, ""), 0);
  PtfFile other(&fs_, &access_);
  ASSERT_EQ(other.Open("m.ptf", 0x42, ""), 0);  // a writer elsewhere
  // Deny write cannot be had while another handle writes.
  EXPECT_EQ(file.Merge(0x20), 5);
  // The failed reopen restored the old mode and the handle, so the first table keeps its file.
  EXPECT_EQ(file.open_mode, 0x40u);
  EXPECT_TRUE(file.os_file.is_open());
}

TEST_F(PtfFileTest, DestroyReleasesCommitsAndCloses) {
  PtfFile file(&fs_, &access_);
  ASSERT_EQ(file.Open("z.ptf", 0x142, ""), 0);
  // A cached page shows that Destroy drops the cache.
  file.cache().FetchPage(-1);
  file.Destroy();
  EXPECT_EQ(access_.releases, 1);
  EXPECT_EQ(access_.commits, 1);
  EXPECT_FALSE(file.os_file.is_open());
  EXPECT_EQ(file.cache().Find(-1), nullptr);
}

TEST_F(PtfFileTest, IssueNumber) {
  PtfFile file(&fs_, &access_);
  ASSERT_EQ(file.Open("n.ptf", 0x142, ""), 0);
  EXPECT_EQ(FailCodeOf([&] { IssueNumber(file); }), fail::kIssueNumberReadMode);
  // The test protocol switches the file to write mode, so IssueNumber passes its read-mode check.
  HeaderOnlyAccess::SetMode(file, AccessMode::kWrite);

  SetLastNumber(file, {0, 0, 0, 0xFF});
  // 0x000000FF plus 1 carries into the third byte.
  EXPECT_EQ(IssueNumber(file), (std::array<uint8_t, 4>{0, 0, 1, 0}));
  EXPECT_TRUE(file.changed());
  EXPECT_EQ(IssueNumber(file), (std::array<uint8_t, 4>{0, 0, 1, 1}));
  EXPECT_EQ(file.header.last_number, (std::array<uint8_t, 4>{0, 0, 1, 1}));

  SetLastNumber(file, {0xFD, 0xFF, 0xFF, 0xFE});
  EXPECT_EQ(IssueNumber(file),
            (std::array<uint8_t, 4>{0xFD, 0xFF, 0xFF, 0xFF}));
  // 0xFDFFFFFF plus 1 would give high byte 0xFE, so the call fails and the counter stays as it
  // was.
  EXPECT_EQ(FailCodeOf([&] { IssueNumber(file); }), fail::kNumbersExhausted);
  EXPECT_EQ(file.header.last_number,
            (std::array<uint8_t, 4>{0xFD, 0xFF, 0xFF, 0xFF}));
  // A damaged counter at the top never wraps around to 0.
  SetLastNumber(file, {0xFF, 0xFF, 0xFF, 0xFF});
  // The high-byte check fires before the addition, so 0xFFFFFFFF plus 1 is never computed.
  EXPECT_EQ(FailCodeOf([&] { IssueNumber(file); }), fail::kNumbersExhausted);

  SetLastNumber(file, {0, 0, 0, 1});
  access_.fail_with = 5;
  // A failing access check is raised as kIssueNumberAccess, not returned.
  EXPECT_EQ(FailCodeOf([&] { IssueNumber(file); }), fail::kIssueNumberAccess);
}

// The same open paths on the machine's own file system.
TEST(PtfFileOnDisk, OpenPathsAndTheirErrors) {
  platform::ScopedTempDir dir;
  const std::string base = dir.path();
  const std::string name = dir.Name("A.PTF");
  HeaderOnlyAccess access;
  platform::FileSystem* fs = platform::DefaultFileSystem();
  {
    PtfFile file(fs, &access);
    EXPECT_EQ(file.Open(name, 0x40, ""), 2);
    EXPECT_EQ(file.Open(base + "/nodir/A.PTF", 0x40, ""), 3);
    // The 0x100 bit creates the file, and deny all then refuses the two opens of second with 5.
    ASSERT_EQ(file.Open(name, 0x112, ""), 0);  // created, deny all
    EXPECT_EQ(file.state().header, HeaderState::kCurrent);
    PtfFile second(fs, &access);
    EXPECT_EQ(second.Open(name, 0x40, ""), 5);
    EXPECT_EQ(second.Open(name, 0x140, ""), 5);
  }
  {
    PtfFile file(fs, &access);
    EXPECT_EQ(file.Open(name, 0x42, ""), 0);  // an empty file is new
  }
}

TEST(PtfFailText, MessageRules) {
  EXPECT_EQ(PtfFail::Message(false), "");
  EXPECT_EQ(PtfFail::Message(true), "Possible data corruption in file");
  // A 300-character replacement is cut to 219 characters.
  EXPECT_EQ(PtfFail::Message(true, std::string(300, 'x')).size(), 219u);
  const PtfFail f(1602);
  EXPECT_EQ(f.code(), 1602);
  EXPECT_EQ(f.DriverCodeText(), "1602");
  EXPECT_EQ(PtfFail::DriverText(""), "PTF File Driver Error");
  EXPECT_EQ(PtfFail::DriverText("Possible data corruption in file"),
            "Possible data corruption in file");
  EXPECT_EQ(f.FatalText("Possible data corruption in file"),
            "Possible data corruption in file (1602)");
}

}  // namespace
}  // namespace ptf
