/*
 * Tests FaultFileSystem over the real default file system in a scratch directory. It checks write
 * and flush rules counted across files, short and gathered writes, and power loss putting each
 * file back to its last successful flush. Files are opened through the fault layer, but results
 * are read straight from DefaultFileSystem. Each check therefore sees what reached the disk, not
 * what the wrapper reports.
 */
#include "platform/fault_file.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/scoped_umask.h"

namespace platform {
namespace {

class FaultFileTest : public ::testing::Test {
 protected:
  // A failed open is a non-fatal expectation, so the helper then returns null and later asserts
  // catch it.
  std::unique_ptr<File> Open(
      const std::string& leaf,
      FileDisposition disposition = FileDisposition::kOpenOrCreate) {
    std::unique_ptr<File> file;
    EXPECT_EQ(
        fs_.Open(dir_.Name(leaf),
                 {FileAccess::kReadWrite, FileShare::kDenyNone, disposition},
                 &file),
        kErrNone);
    return file;
  }

  static int Write(File* file, uint64_t pos, const std::string& data) {
    size_t written = 0;
    return file->WriteAt(pos, data.data(), data.size(), &written);
  }

  // The file's bytes as the real file system sees them.
  std::string OnDisk(const std::string& leaf) {
    std::unique_ptr<File> file;
    // Bypasses fs_, so reading back touches no rule and no write count; a file the base cannot
    // open reads as "<missing>", unlike an empty one.
    if (DefaultFileSystem()->Open(dir_.Name(leaf), {}, &file) != kErrNone) {
      return "<missing>";
    }
    uint64_t size = 0;
    EXPECT_EQ(file->GetSize(&size), kErrNone);
    std::string data(size, '\0');
    size_t got = 0;
    EXPECT_EQ(file->ReadAt(0, data.data(), data.size(), &got), kErrNone);
    data.resize(got);
    return data;
  }

  ScopedTempDir dir_;
  FaultInjector faults_;
  // fs_ copies faults_'s shared state when it is built, so faults_ must be declared before it.
  FaultFileSystem fs_{DefaultFileSystem(), &faults_};
};

TEST_F(FaultFileTest, NthWriteFailsWithTheChosenError) {
  std::unique_ptr<File> file = Open("f");
  ASSERT_NE(file, nullptr);
  // Armed while writes() is 0, so the rule is for write number 2.
  faults_.FailWrite(2);  // disk full by default
  EXPECT_EQ(Write(file.get(), 0, "aaaa"), kErrNone);
  // Clearing the last error first shows that the refused write set it.
  SetLastError(kErrNone);
  // Starting at 99 shows that a refused write resets *written to 0.
  size_t written = 99;
  EXPECT_EQ(file->WriteAt(0, "bbbb", 4, &written), kErrHandleDiskFull);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(LastError(), kErrHandleDiskFull);
  EXPECT_EQ(OnDisk("f"), "aaaa");  // the failed write stored nothing
  EXPECT_EQ(Write(file.get(), 4, "cc"), kErrNone);
  EXPECT_EQ(OnDisk("f"), "aaaacc");
  EXPECT_EQ(faults_.writes(), 3u);

  // Rules count from the arming call: writes() is 3, so n = 1 is the fourth write.
  faults_.FailWrite(1, kErrWriteFault);
  EXPECT_EQ(Write(file.get(), 0, "x"), kErrWriteFault);
}

TEST_F(FaultFileTest, WritesFailFromTheNthOnUntilReset) {
  std::unique_ptr<File> a = Open("a");
  std::unique_ptr<File> b = Open("b");
  // Armed at writes() 0, so write 1 passes and every write numbered 2 or more fails, whichever
  // file it goes to.
  faults_.FailWritesFrom(2);
  EXPECT_EQ(Write(a.get(), 0, "1"), kErrNone);
  // The count runs over every file of the injector.
  EXPECT_EQ(Write(b.get(), 0, "2"), kErrHandleDiskFull);
  EXPECT_EQ(Write(a.get(), 1, "3"), kErrHandleDiskFull);
  faults_.Reset();
  EXPECT_EQ(Write(b.get(), 0, "4"), kErrNone);
  // The write of "3" stored nothing, so a keeps its single byte.
  EXPECT_EQ(OnDisk("a"), "1");
  EXPECT_EQ(OnDisk("b"), "4");
}

// A gathered write is one write to the rules and to a power loss.
TEST_F(FaultFileTest, GatheredWriteCountsAsOneWrite) {
  std::unique_ptr<File> file = Open("f");
  const WritePiece pieces[] = {{"abc", 3}, {"def", 3}};
  size_t written = 0;
  // WriteGatherAt joins both pieces into one six-byte WriteAt, so keeping 4 stores "abcd".
  faults_.ShortWrite(1, 4);
  EXPECT_EQ(file->WriteGatherAt(0, pieces, 2, &written), kErrHandleDiskFull);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(OnDisk("f"), "abcd");
  ASSERT_EQ(file->WriteGatherAt(0, pieces, 2, &written), kErrNone);
  EXPECT_EQ(OnDisk("f"), "abcdef");
  ASSERT_EQ(faults_.SimulatePowerLoss(), kErrNone);
  // The file was created empty on open and never flushed, so both writes are undone down to size
  // 0.
  EXPECT_EQ(OnDisk("f"), "");
}

TEST_F(FaultFileTest, ShortWriteStoresOnlyThePrefix) {
  std::unique_ptr<File> file = Open("f");
  faults_.ShortWrite(1, 3);
  size_t written = 0;
  EXPECT_EQ(file->WriteAt(0, "abcdefgh", 8, &written), kErrHandleDiskFull);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(OnDisk("f"), "abc");
  // A silent short transfer reports success with fewer bytes.
  faults_.ShortWrite(1, 2, kErrNone);
  // Only "xy" lands, at offset 10; success with written 2 is the only sign of the short transfer.
  EXPECT_EQ(file->WriteAt(10, "xyz", 3, &written), kErrNone);
  EXPECT_EQ(written, 2u);
}

TEST_F(FaultFileTest, PowerLossRestoresEveryFileToItsLastFlush) {
  std::unique_ptr<File> file = Open("f");
  ASSERT_EQ(Write(file.get(), 0, "0123456789"), kErrNone);
  ASSERT_EQ(file->Flush(), kErrNone);
  // Overwrite, extend, cut and grow again: all of it must be forgotten.
  ASSERT_EQ(Write(file.get(), 2, "AB"), kErrNone);
  ASSERT_EQ(Write(file.get(), 8, "XYZW"), kErrNone);
  ASSERT_EQ(file->SetSize(4), kErrNone);
  ASSERT_EQ(Write(file.get(), 20, "far"), kErrNone);
  // Undone newest first, the records give size 23, then 4, then 12 with "4567XYZW" at 4, then 10
  // with "89" at 8, then "23" at 2. The result is "0123456789".
  ASSERT_EQ(file->SetSize(30), kErrNone);

  // A second file, written, flushed, changed and already closed.
  {
    std::unique_ptr<File> other = Open("g");
    ASSERT_EQ(Write(other.get(), 0, "kept"), kErrNone);
    ASSERT_EQ(other->Flush(), kErrNone);
    // The undo record keeps g's old size 4 and "kept". It outlives the closed handle because
    // records are kept per file name in the injector.
    ASSERT_EQ(Write(other.get(), 0, "LOST-AND-LONGER"), kErrNone);
  }
  // A third, never flushed: back to what it was when opened (nothing).
  std::unique_ptr<File> fresh = Open("h");
  ASSERT_EQ(Write(fresh.get(), 0, "gone"), kErrNone);
  // A failed flush makes nothing durable.
  std::unique_ptr<File> unlucky = Open("u");
  ASSERT_EQ(Write(unlucky.get(), 0, "base"), kErrNone);
  ASSERT_EQ(unlucky->Flush(), kErrNone);
  ASSERT_EQ(Write(unlucky.get(), 0, "BASE"), kErrNone);
  faults_.FailFlush(1);
  // The undo list is cleared only after the base flush succeeds, so u's record of "base" survives.
  // f, g, h and u are then all unflushed.
  EXPECT_EQ(unlucky->Flush(), kErrWriteFault);
  EXPECT_EQ(faults_.unflushed_files(), 4u);

  EXPECT_EQ(faults_.SimulatePowerLoss(), kErrNone);
  EXPECT_EQ(OnDisk("f"), "0123456789");
  EXPECT_EQ(OnDisk("g"), "kept");
  EXPECT_EQ(OnDisk("h"), "");
  EXPECT_EQ(OnDisk("u"), "base");
  EXPECT_EQ(faults_.unflushed_files(), 0u);

  // The handles died with the power; their sharing claims are gone too.
  char c;
  size_t got;
  EXPECT_EQ(file->ReadAt(0, &c, 1, &got), kErrInvalidHandle);
  EXPECT_EQ(Write(fresh.get(), 0, "x"), kErrInvalidHandle);
  std::unique_ptr<File> exclusive;
  // A deny-all open of f succeeds only because the power loss released every handle the fault
  // layer held on it.
  EXPECT_EQ(
      DefaultFileSystem()->Open(dir_.Name("f"),
                                {FileAccess::kReadWrite, FileShare::kDenyAll,
                                 FileDisposition::kOpenExisting},
                                &exclusive),
      kErrNone);
}

TEST_F(FaultFileTest, PowerLossUndoesTheReplacementOfAFile) {
  {
    std::unique_ptr<File> file = Open("f");
    ASSERT_EQ(Write(file.get(), 0, "durable"), kErrNone);
    ASSERT_EQ(file->Flush(), kErrNone);
  }
  // kCreateAlways first probes the old file and records its seven bytes, since the truncation
  // itself is no FaultFile write.
  std::unique_ptr<File> file = Open("f", FileDisposition::kCreateAlways);
  ASSERT_EQ(Write(file.get(), 0, "new"), kErrNone);
  EXPECT_EQ(OnDisk("f"), "new");
  ASSERT_EQ(faults_.SimulatePowerLoss(), kErrNone);
  EXPECT_EQ(OnDisk("f"), "durable");
}

TEST_F(FaultFileTest, WriteOnlyHandleStillRefusesReads) {
  std::unique_ptr<File> file;
  ASSERT_EQ(fs_.Open(dir_.Name("w"),
                     {FileAccess::kWrite, FileShare::kDenyNone,
                      FileDisposition::kOpenOrCreate},
                     &file),
            kErrNone);
  EXPECT_EQ(Write(file.get(), 0, "abc"), kErrNone);
  char c;
  size_t got;
  // The base handle is read-write so that undo records can read old bytes, yet reads through this
  // write-only handle are still refused.
  EXPECT_EQ(file->ReadAt(0, &c, 1, &got), kErrAccessDenied);
  ASSERT_EQ(faults_.SimulatePowerLoss(), kErrNone);
  EXPECT_EQ(OnDisk("w"), "");
}

TEST_F(FaultFileTest, OwnerOnlyReachesTheBase) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX file modes";
#endif
  // With a zero umask the mode comes from owner_only alone, so 0600 shows the option reached the
  // base despite the widened access.
  const ScopedUmask permissive(0);
  FileOpenOptions options{FileAccess::kWrite, FileShare::kDenyNone,
                          FileDisposition::kOpenOrCreate};
  options.owner_only = true;
  std::unique_ptr<File> file;
  ASSERT_EQ(fs_.Open(dir_.Name("private"), options, &file), kErrNone);
  struct stat st;
  ASSERT_EQ(stat(dir_.Name("private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace platform
