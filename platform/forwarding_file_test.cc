/*
 * Checks that the forwarding wrappers reach the real file system. Each call made through a wrapper
 * must leave effects that a plain handle from DefaultFileSystem can see: the file size, lock
 * conflicts, refused and successful deletions, and the mode of a new file. The files live in a
 * scoped temporary directory.
 */
#include "platform/forwarding_file.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/scoped_umask.h"

namespace platform {
namespace {

// kOpenOrCreate lets the first open create the file in the empty directory.
constexpr FileOpenOptions kReadWrite{FileAccess::kReadWrite,
                                     FileShare::kDenyNone,
                                     FileDisposition::kOpenOrCreate};

// Each call of a wrapped real file must reach the same call of the target
// with the same arguments: what it did shows through a second, plain handle.
TEST(ForwardingFileTest, EveryCallReachesTheTarget) {
  ScopedTempDir dir;
  ForwardingFileSystem fs(DefaultFileSystem());
  EXPECT_EQ(fs.target(), DefaultFileSystem());
  const std::string name = dir.Name("f");

  std::unique_ptr<File> opened;
  ASSERT_EQ(fs.Open(name, kReadWrite, &opened), kErrNone);
  File* const target = opened.get();
  ForwardingFile file(std::move(opened));
  EXPECT_EQ(file.target(), target);

  size_t written = 0;
  // Six bytes at offset 3 make the file 9 bytes long. SetSize(7) then cuts it to three zero bytes
  // and "abcd", so the read at 4 gets only "bcd": three of the eight bytes asked, because it stops
  // at end of file.
  ASSERT_EQ(file.WriteAt(3, "abcdef", 6, &written), kErrNone);
  EXPECT_EQ(written, 6u);
  ASSERT_EQ(file.SetSize(7), kErrNone);
  ASSERT_EQ(file.Flush(), kErrNone);
  uint64_t size = 0;
  ASSERT_EQ(file.GetSize(&size), kErrNone);
  EXPECT_EQ(size, 7u);
  char buf[8] = {};
  size_t got = 0;
  ASSERT_EQ(file.ReadAt(4, buf, sizeof buf, &got), kErrNone);
  EXPECT_EQ(std::string(buf, got), "bcd");

  std::unique_ptr<File> other;
  ASSERT_EQ(DefaultFileSystem()->Open(name, kReadWrite, &other), kErrNone);
  ASSERT_EQ(other->GetSize(&size), kErrNone);
  EXPECT_EQ(size, 7u);
  // The lock covers bytes 100 to 109, so another handle in this same process conflicts at 109 but
  // not at 110.
  ASSERT_EQ(file.LockRange(100, 10), kErrNone);
  EXPECT_EQ(other->LockRange(109, 1), kErrLockViolation);
  EXPECT_EQ(other->LockRange(110, 1), kErrNone);
  // Only the exact range locked before can be released; half of it is refused.
  EXPECT_EQ(file.UnlockRange(100, 5), kErrNotLocked);
  ASSERT_EQ(file.UnlockRange(100, 10), kErrNone);
  EXPECT_EQ(other->LockRange(100, 10), kErrNone);
}

TEST(ForwardingFileTest, FileSystemCallsReachTheTarget) {
  ScopedTempDir dir;
  ForwardingFileSystem fs(DefaultFileSystem());
  const std::string name = dir.Name("f");
  std::unique_ptr<File> file;
  // Default options mean kOpenExisting, so the missing file is not created.
  EXPECT_EQ(fs.Open(name, {}, &file), kErrFileNotFound);
  ASSERT_EQ(fs.Open(name, kReadWrite, &file), kErrNone);
  EXPECT_EQ(fs.Delete(name), kErrSharingViolation);
  file.reset();
  EXPECT_EQ(fs.Delete(name), kErrNone);
  EXPECT_EQ(DefaultFileSystem()->Open(name, {}, &file), kErrFileNotFound);

  {
    // Every open option reaches the target.
    const ScopedUmask permissive(0);
    // With the umask at zero, a 0600 mode can only come from owner_only reaching the target.
    FileOpenOptions owner_only = kReadWrite;
    owner_only.owner_only = true;
    ASSERT_EQ(fs.Open(name, owner_only, &file), kErrNone);
#ifndef _WIN32  // Windows files have no POSIX modes
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    file.reset();
    EXPECT_EQ(fs.Delete(name), kErrNone);
  }

  std::string temp_name;
  ASSERT_EQ(fs.CreateTempFile(&file, &temp_name), kErrNone);
  ASSERT_NE(file, nullptr);
  size_t written = 0;
  ASSERT_EQ(file->WriteAt(0, "xy", 2, &written), kErrNone);
  std::unique_ptr<File> again;
  // The temporary handle takes part in no sharing check, so a second open of its name succeeds
  // while it is still open.
  ASSERT_EQ(DefaultFileSystem()->Open(temp_name, {}, &again), kErrNone);
  uint64_t size = 0;
  ASSERT_EQ(again->GetSize(&size), kErrNone);
  EXPECT_EQ(size, 2u);
  again.reset();
  file.reset();
  EXPECT_EQ(fs.Delete(temp_name), kErrNone);
}

}  // namespace
}  // namespace platform
