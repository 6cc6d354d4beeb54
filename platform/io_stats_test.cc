#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"

namespace platform {
namespace {

// The counts grow with the handles' work, and a process with PTF_IO_STATS
// set writes its counts to that file when it exits.
TEST(IoStatsTest, CountsFlushesAndWritesAndReportsThemAtExit) {
  ScopedTempDir dir;
  std::unique_ptr<File> file;
  FileOpenOptions options;
  options.access = FileAccess::kReadWrite;
  options.disposition = FileDisposition::kCreateAlways;
  ASSERT_EQ(DefaultFileSystem()->Open(dir.Name("data"), options, &file), 0);

  const IoStats before = GetIoStats();
  const std::string bytes(100, 'x');
  size_t written = 0;
  ASSERT_EQ(file->WriteAt(0, bytes.data(), 100, &written), 0);
  ASSERT_EQ(file->WriteAt(4096, bytes.data(), 28, &written), 0);
  ASSERT_EQ(file->Flush(), 0);
  const IoStats after = GetIoStats();
  EXPECT_EQ(after.writes, before.writes + 2);
  EXPECT_EQ(after.bytes_written, before.bytes_written + 128);
  EXPECT_EQ(after.flushes, before.flushes + 1);
  EXPECT_GT(after.flush_nanoseconds, before.flush_nanoseconds);

  // A child that inherits these counts, adds one write and one flush and
  // ends through exit() reports exactly that.
  const std::string report = dir.Name("report");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("PTF_IO_STATS", report.c_str(), 1);
    size_t n = 0;
    const bool ok =
        file->WriteAt(200, bytes.data(), 10, &n) == 0 && file->Flush() == 0;
    std::exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  IoStats reported;
  ASSERT_EQ(ReadIoStats(report, &reported), 0);
  EXPECT_EQ(reported.writes, after.writes + 1);
  EXPECT_EQ(reported.bytes_written, after.bytes_written + 10);
  EXPECT_EQ(reported.flushes, after.flushes + 1);
  EXPECT_GT(reported.flush_nanoseconds, after.flush_nanoseconds);

  // This process has no PTF_IO_STATS; a file that is not a report is
  // refused.
  std::FILE* junk = std::fopen(dir.Name("junk").c_str(), "w");
  ASSERT_NE(junk, nullptr);
  std::fputs("flushes 3\nwrites many\n", junk);
  std::fclose(junk);
  EXPECT_EQ(ReadIoStats(dir.Name("junk"), &reported), kErrInvalidData);
  EXPECT_EQ(ReadIoStats(dir.Name("missing"), &reported), kErrFileNotFound);
}

}  // namespace
}  // namespace platform
