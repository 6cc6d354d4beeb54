/*
 * Checks the open-mode and error mappings against fixed tables, then drives PtfOsFile on an
 * in-memory file system that can fail opens, reads and writes on request. The cases cover mapped
 * open failures, create-or-replace, the 64-byte block rule and short reads, the sticky write
 * error, read-only files, encipherment on disk, the reader slot and deletion.
 */
#include "ptf/store/os_file.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/testing/fail_code.h"
#include "ptf/store/testing/memory_file_system.h"

namespace ptf {
namespace {

using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;
using testing::FailCodeOf;
using testing::MemoryFileSystem;

// 0x140 has share bits 0x40, which the create path masks to 0, so it shares fully. 0x300 adds
// kReplace, so those rows create always.
TEST(OpenModes, CreatePathOptions) {
  struct Case {
    uint32_t mode;
    FileAccess access;
    FileShare share;
    FileDisposition disposition;
  } cases[] = {
      {0x100 | 0x40, FileAccess::kRead, FileShare::kDenyNone,
       FileDisposition::kOpenOrCreate},
      {0x100 | 0x10, FileAccess::kRead, FileShare::kDenyAll,
       FileDisposition::kOpenOrCreate},
      {0x100 | 0x02, FileAccess::kReadWrite, FileShare::kDenyNone,
       FileDisposition::kOpenOrCreate},
      {0x100 | 0x22, FileAccess::kReadWrite, FileShare::kDenyWrite,
       FileDisposition::kOpenOrCreate},
      {0x300 | 0x11, FileAccess::kReadWrite, FileShare::kDenyAll,
       FileDisposition::kCreateAlways},
      {0x300 | 0x32, FileAccess::kReadWrite, FileShare::kDenyAll,
       FileDisposition::kCreateAlways},
  };
  for (const Case& c : cases) {
    const auto o = CreatePathOptions(c.mode);
    EXPECT_EQ(o.access, c.access) << std::hex << c.mode;
    EXPECT_EQ(o.share, c.share) << std::hex << c.mode;
    EXPECT_EQ(o.disposition, c.disposition) << std::hex << c.mode;
  }
}

// 0x33 is access 3, which this path opens read-only, with share 0x30 denying reads. 0x70 is no
// defined share value and denies all.
TEST(OpenModes, OpenPathOptions) {
  struct Case {
    uint32_t mode;
    FileAccess access;
    FileShare share;
  } cases[] = {
      {0x00, FileAccess::kRead, FileShare::kDenyNone},
      {0x11, FileAccess::kWrite, FileShare::kDenyAll},
      {0x22, FileAccess::kReadWrite, FileShare::kDenyWrite},
      {0x33, FileAccess::kRead, FileShare::kDenyRead},
      {0x42, FileAccess::kReadWrite, FileShare::kDenyNone},
      {0x70, FileAccess::kRead, FileShare::kDenyAll},
  };
  for (const Case& c : cases) {
    const auto o = OpenPathOptions(c.mode);
    EXPECT_EQ(o.access, c.access) << std::hex << c.mode;
    EXPECT_EQ(o.share, c.share) << std::hex << c.mode;
    EXPECT_EQ(o.disposition, FileDisposition::kOpenExisting);
  }
}

// The same 67 gives 3 through the open path and 367 through the create path, which renames only a
// sharing violation.
TEST(OpenModes, ErrorMapping) {
  const std::pair<int, int> open_path[] = {
      {32, 5}, {67, 3}, {161, 3}, {123, 45}, {2, 2}, {3, 3}, {5, 5}};
  for (auto [os, mapped] : open_path) EXPECT_EQ(MapOpenPathError(os), mapped);
  const std::pair<int, int> create_path[] = {
      {32, 5}, {123, 45}, {67, 367}, {3, 3}};
  for (auto [os, mapped] : create_path) {
    EXPECT_EQ(MapCreatePathError(os), mapped);
  }
}

class OsFileTest : public ::testing::Test {
 protected:
  MemoryFileSystem fs_;
  // A clock of 2050 gives reader slot 4.
  PtfOsFile file_{&fs_, 2050};
};

TEST_F(OsFileTest, OpenFailuresAreMapped) {
  fs_.AddDirectory("/data");
  // A missing file in an existing directory gives 2, and a missing directory gives 3 on both
  // paths.
  EXPECT_EQ(file_.Open("/data/missing.ptf", 0x42, ""), 2);
  EXPECT_EQ(file_.name(), "/data/missing.ptf");
  EXPECT_EQ(file_.Open("/nodir/a.ptf", 0x42, ""), 3);
  EXPECT_EQ(file_.Open("/nodir/a.ptf", 0x142, ""), 3);
  // The injected errors 123 and 67 check the open path's name mappings to 45 and 3.
  fs_.FailNextOpen("/data/bad?.ptf", 123);
  EXPECT_EQ(file_.Open("/data/bad?.ptf", 0x42, ""), 45);
  fs_.FailNextOpen("//server/share/a.ptf", 67);
  EXPECT_EQ(file_.Open("//server/share/a.ptf", 0x42, ""), 3);
  EXPECT_FALSE(file_.is_open());

  // Another holder denies all: a sharing violation becomes 5 on both paths.
  PtfOsFile holder(&fs_, 0);
  // 0x112 is the create path with read and write access and share 0x10, deny all, so both later
  // opens meet a sharing violation.
  ASSERT_EQ(holder.Open("/data/held.ptf", 0x112, ""), 0);
  EXPECT_EQ(file_.Open("/data/held.ptf", 0x40, ""), 5);
  EXPECT_EQ(file_.Open("/data/held.ptf", 0x142, ""), 5);
  holder.Close();
  EXPECT_EQ(file_.Open("/data/held.ptf", 0x40, ""), 0);
}

TEST_F(OsFileTest, CreatePathCreatesAndReplaces) {
  ASSERT_EQ(file_.Open("new.ptf", 0x142, ""), 0);
  EXPECT_TRUE(fs_.Exists("new.ptf"));
  std::vector<uint8_t> block(128, 0x5A);
  file_.WriteAt(0, block.data(), block.size());
  EXPECT_EQ(file_.Size(), 128);
  // 0x142 has no kReplace, so the existing 128 bytes survive. 0x342 adds it, and the file starts
  // again at 0.
  ASSERT_EQ(file_.Open("new.ptf", 0x142, ""), 0);  // open or create: kept
  EXPECT_EQ(file_.Size(), 128);
  ASSERT_EQ(file_.Open("new.ptf", 0x342, ""), 0);  // replace
  EXPECT_EQ(file_.Size(), 0);
}

TEST_F(OsFileTest, ReadsAndWritesInBlocks) {
  ASSERT_EQ(file_.Open("f.ptf", 0x142, ""), 0);
  std::vector<uint8_t> data(192);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // 100 is not a multiple of 64, so the call fails and nothing is written.
  EXPECT_EQ(FailCodeOf([&] { file_.WriteAt(0, data.data(), 100); }),
            fail::kWriteNotBlocks);
  file_.WriteAt(0, data.data(), data.size());
  std::vector<uint8_t> back(256);
  EXPECT_EQ(FailCodeOf([&] { file_.ReadAt(0, back.data(), 65); }),
            fail::kReadNotBlocks);
  // From position 64 the 192-byte file holds 128 more bytes, so a 256-byte read returns 128.
  EXPECT_EQ(file_.ReadAt(64, back.data(), 256), 128u);  // short at the end
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 128, data.begin() + 64));
  // 64 + 192 = 256 runs past the end at 192, so ReadExact fails.
  EXPECT_EQ(FailCodeOf([&] { file_.ReadExact(64, back.data(), 192); }),
            fail::kShortRead);
  EXPECT_EQ(FailCodeOf([&] { file_.ReadAt(-64, back.data(), 64); }),
            fail::kSeek);
  fs_.FailReads("f.ptf", platform::kErrReadFault);
  EXPECT_EQ(FailCodeOf([&] { file_.ReadAt(0, back.data(), 64); }),
            fail::kReadCall);
  fs_.FailReads("f.ptf", 0);

  file_.Truncate(64);
  EXPECT_EQ(file_.Size(), 64);

  // Without a handle reads give nothing and writes do nothing.
  file_.Close();
  EXPECT_EQ(file_.ReadAt(0, back.data(), 64), 0u);
  // ReadAt returns 0 without a handle, and ReadExact reports that as a short read.
  EXPECT_EQ(FailCodeOf([&] { file_.ReadExact(0, back.data(), 64); }),
            fail::kShortRead);
  file_.WriteAt(0, data.data(), 64);
  EXPECT_EQ(file_.Size(), 0);
  // 0x80000000 is 2^31, where the file's lock bytes begin. Without a handle the lock call reports
  // 0 and locks nothing.
  EXPECT_EQ(file_.LockRange(0x80000000u, 1), 0);
}

TEST_F(OsFileTest, FailedWritesSetTheWriteErrorAndStop) {
  ASSERT_EQ(file_.Open("w.ptf", 0x142, ""), 0);
  std::vector<uint8_t> data(128, 1);
  // The write limit lets only 64 of the 128 bytes reach the file, so the write is short.
  fs_.LimitWrites("w.ptf", 64);
  file_.WriteAt(0, data.data(), 128);
  EXPECT_EQ(file_.write_error(), 5);  // short write
  fs_.LimitWrites("w.ptf", SIZE_MAX);
  file_.WriteAt(256, data.data(), 128);  // skipped while the error is set
  // The file still ends at 64 because the second write never reached it.
  EXPECT_EQ(file_.Size(), 64);
  file_.ClearWriteError();
  fs_.FailWrites("w.ptf", platform::kErrHandleDiskFull);
  file_.WriteAt(0, data.data(), 64);
  EXPECT_EQ(file_.write_error(), 339);  // "Handle Disk Full"
}

// An OS error becomes the file error code of the same meaning where there
// is one, else 300 + the error, never a file code that means something else
// (OS 19 is not a file code, OS 33 is not 33 "Record Not Available").
TEST(ResultOfOsErrorTest, FileCodesOfTheSameMeaningElseThreeHundredPlus) {
  const struct {
    int os_error;
    int result;
  } cases[] = {
      {0, 0},
      {platform::kErrFileNotFound, 2},
      {platform::kErrPathNotFound, 3},
      {platform::kErrTooManyOpenFiles, 4},
      {platform::kErrAccessDenied, 5},
      {platform::kErrNotEnoughMemory, 8},
      {platform::kErrInvalidHandle, 306},
      {platform::kErrWriteProtect, 319},
      {platform::kErrWriteFault, 329},
      {platform::kErrLockViolation, 333},
      {platform::kErrHandleDiskFull, 339},
      {platform::kErrInvalidParameter, 387},
      {platform::kErrInvalidName, 45},  // "Invalid Filename"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResultOfOsError(c.os_error), c.result) << c.os_error;
  }
  // Through the open path, the mappings of names stay as they were.
  EXPECT_EQ(MapOpenPathError(platform::kErrSharingViolation), 5);
  EXPECT_EQ(MapOpenPathError(platform::kErrInvalidName), 45);
  EXPECT_EQ(MapOpenPathError(platform::kErrWriteProtect), 319);
  // The create path passes a full-disk error straight through ResultOfOsError.
  EXPECT_EQ(MapCreatePathError(platform::kErrHandleDiskFull), 339);
}

// A file opened with read access only is never written or cut: a write
// fails with 5 without reaching the file system, a cut does nothing.
TEST_F(OsFileTest, ReadOnlyFileIsNeverWrittenOrCut) {
  ASSERT_EQ(file_.Open("r.ptf", 0x142, ""), 0);
  std::vector<uint8_t> data(128, 7);
  file_.WriteAt(0, data.data(), data.size());
  EXPECT_TRUE(file_.writable());
  const std::vector<uint8_t> before = fs_.Bytes("r.ptf");
  file_.Close();  // so that a reader may deny writes
  // 0x20 and 0x40 are read access on the open path, and 0x03 is access 3, which that path also
  // opens read-only.
  for (const uint32_t mode : {0x20u, 0x40u, 0x03u}) {
    SCOPED_TRACE(mode);
    PtfOsFile reader(&fs_, 0);
    ASSERT_EQ(reader.Open("r.ptf", mode, ""), 0);
    EXPECT_FALSE(reader.writable());
    reader.Truncate(64);
    std::vector<uint8_t> other(64, 9);
    reader.WriteAt(0, other.data(), other.size());
    EXPECT_EQ(reader.write_error(), 5);
    EXPECT_EQ(fs_.Bytes("r.ptf"), before);
  }
}

TEST_F(OsFileTest, EnciphersEveryBlockOnDisk) {
  ASSERT_EQ(file_.Open("c.ptf", 0x142, "secret"), 0);
  EXPECT_TRUE(file_.has_key());
  std::vector<uint8_t> plain(256);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> copy = plain;
  file_.WriteAt(0, plain.data(), plain.size());
  EXPECT_EQ(plain, copy);  // the caller's bytes are unchanged
  const std::vector<uint8_t> disk = fs_.Bytes("c.ptf");
  // Each 64-byte block on disk differs from the plain block at the same place, so every block was
  // enciphered.
  for (size_t at = 0; at < disk.size(); at += 64) {
    EXPECT_FALSE(std::equal(disk.begin() + at, disk.begin() + at + 64,
                            plain.begin() + at))
        << at;
  }
  std::vector<uint8_t> back(256);
  EXPECT_EQ(file_.ReadAt(0, back.data(), 256), 256u);
  EXPECT_EQ(back, plain);
  // A short read is not deciphered: its blocks are incomplete.
  EXPECT_EQ(file_.ReadAt(192, back.data(), 128), 64u);
  // The 64 bytes returned match the disk bytes at 192, so they are still enciphered.
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 64, disk.begin() + 192));
  // Reopened without a password the bytes stay enciphered.
  ASSERT_EQ(file_.Open("c.ptf", 0x40, ""), 0);
  // Open forgets the old key before opening, and an empty password makes no new one.
  EXPECT_FALSE(file_.has_key());
  file_.ReadAt(0, back.data(), 256);
  EXPECT_EQ(back, disk);
}

TEST_F(OsFileTest, ReaderSlotAndDelete) {
  EXPECT_EQ(file_.reader_slot(), 2050u % 1023);
  ASSERT_EQ(file_.Open("d.ptf", 0x142, ""), 0);
  EXPECT_EQ(file_.Delete(), 0);
  EXPECT_FALSE(file_.is_open());
  EXPECT_FALSE(fs_.Exists("d.ptf"));
  // The second delete finds no file, and file not found passes through ResultOfOsError unchanged.
  EXPECT_EQ(file_.Delete(), platform::kErrFileNotFound);
}

}  // namespace
}  // namespace ptf
