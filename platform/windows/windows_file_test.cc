// The Windows file system (CreateFileW and its sharing modes, LockFileEx,
// GetLastError numbers), names outside ASCII, and the attributes a
// directory listing reports.
#include <windows.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/windows/wide_names.h"

namespace platform {
namespace {

FileOpenOptions Options(
    FileAccess access, FileShare share,
    FileDisposition disposition = FileDisposition::kOpenOrCreate) {
  FileOpenOptions options;
  options.access = access;
  options.share = share;
  options.disposition = disposition;
  return options;
}

class WindowsFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<File> Open(const std::string& name, FileAccess access,
                             FileShare share, int* error) {
    std::unique_ptr<File> file;
    *error = fs_->Open(name, Options(access, share), &file);
    return file;
  }

  ScopedTempDir dir_;
  FileSystem* fs_ = DefaultFileSystem();
};

// A second handle against a first one's sharing mode: the system's own
// sharing check, with its error number.
TEST_F(WindowsFileTest, SharingModesAreTheSystems) {
  const std::string name = dir_.Name("shared.dat");
  struct Case {
    FileAccess first_access;
    FileShare first_share;
    FileAccess second_access;
    FileShare second_share;
    int expected;
  } cases[] = {
      {FileAccess::kReadWrite, FileShare::kDenyNone, FileAccess::kReadWrite,
       FileShare::kDenyNone, kErrNone},
      {FileAccess::kReadWrite, FileShare::kDenyAll, FileAccess::kRead,
       FileShare::kDenyNone, kErrSharingViolation},
      {FileAccess::kRead, FileShare::kDenyWrite, FileAccess::kWrite,
       FileShare::kDenyNone, kErrSharingViolation},
      {FileAccess::kRead, FileShare::kDenyWrite, FileAccess::kRead,
       FileShare::kDenyWrite, kErrNone},
      {FileAccess::kReadWrite, FileShare::kDenyNone, FileAccess::kRead,
       FileShare::kDenyWrite, kErrSharingViolation},  // a writer is open
      {FileAccess::kWrite, FileShare::kDenyRead, FileAccess::kRead,
       FileShare::kDenyNone, kErrSharingViolation},
  };
  for (const Case& c : cases) {
    int error = 0;
    auto first = Open(name, c.first_access, c.first_share, &error);
    ASSERT_EQ(error, kErrNone);
    auto second = Open(name, c.second_access, c.second_share, &error);
    EXPECT_EQ(error, c.expected) << static_cast<int>(c.first_share) << " then "
                                 << static_cast<int>(c.second_share);
    EXPECT_EQ(second != nullptr, c.expected == kErrNone);
    if (c.expected != kErrNone) {
      EXPECT_EQ(LastError(), c.expected);
    }
  }
  // An open handle keeps the file from being deleted or replaced.
  int error = 0;
  auto held = Open(name, FileAccess::kRead, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  EXPECT_EQ(fs_->Delete(name), kErrSharingViolation);
  held.reset();
  EXPECT_EQ(fs_->Delete(name), kErrNone);
  EXPECT_EQ(fs_->Delete(name), kErrFileNotFound);
}

TEST_F(WindowsFileTest, OpenErrorsAreTheSystemsNumbers) {
  std::unique_ptr<File> file;
  EXPECT_EQ(fs_->Open(dir_.Name("none.dat"), FileOpenOptions(), &file),
            kErrFileNotFound);
  EXPECT_EQ(fs_->Open(dir_.Name("nodir/none.dat"), FileOpenOptions(), &file),
            kErrPathNotFound);
  EXPECT_EQ(fs_->Open(dir_.path(), FileOpenOptions(), &file), kErrAccessDenied);
  EXPECT_EQ(fs_->Open("", FileOpenOptions(), &file), kErrInvalidName);
  EXPECT_EQ(fs_->Open(std::string(kMaxPathName, 'a'), FileOpenOptions(), &file),
            kErrInvalidName);
  EXPECT_EQ(file, nullptr);
}

// Locks above 2^31 (where the engine keeps its lock bytes) belong to the
// handle: a second handle of this process conflicts with them, and the range
// is free again once the first handle lets go.
TEST_F(WindowsFileTest, LocksBelongToTheHandle) {
  const std::string name = dir_.Name("locks.dat");
  int error = 0;
  auto a = Open(name, FileAccess::kReadWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  auto b = Open(name, FileAccess::kReadWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  const uint64_t high = (uint64_t{1} << 31) + 1023;
  ASSERT_EQ(a->LockRange(high, 1), kErrNone);
  EXPECT_EQ(b->LockRange(high, 1), kErrLockViolation);
  EXPECT_EQ(LastError(), kErrLockViolation);
  EXPECT_EQ(a->LockRange(high, 2), kErrLockViolation);  // overlaps its own
  EXPECT_EQ(b->LockRange(high + 1, 1), kErrNone);       // next byte is free
  EXPECT_EQ(a->UnlockRange(high, 2), kErrNotLocked);
  ASSERT_EQ(a->UnlockRange(high, 1), kErrNone);
  EXPECT_EQ(b->LockRange(high, 1), kErrNone);
  EXPECT_EQ(a->LockRange(0, 0), kErrInvalidParameter);
  EXPECT_EQ(a->LockRange(kMaxLockEnd, 1), kErrInvalidParameter);

  // Closing a handle releases its locks.
  b.reset();
  EXPECT_EQ(a->LockRange(high, 1), kErrNone);
}

// Whether this process runs under Wine rather than on Windows itself.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version");
}

// A locked range cannot be read through another handle: Windows locks are
// mandatory. Wine does not enforce that (its locks only exclude other
// locks), so the test runs on Windows only.
TEST_F(WindowsFileTest, LocksKeepOtherHandlesFromReading) {
  if (UnderWine()) GTEST_SKIP() << "Wine's byte-range locks are advisory";
  const std::string name = dir_.Name("mandatory.dat");
  int error = 0;
  auto a = Open(name, FileAccess::kReadWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  auto b = Open(name, FileAccess::kReadWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  size_t written = 0;
  ASSERT_EQ(a->WriteAt(0, "abcdef", 6, &written), kErrNone);
  ASSERT_EQ(b->LockRange(0, 4), kErrNone);
  char buf[6];
  size_t got = 0;
  EXPECT_EQ(a->ReadAt(0, buf, sizeof buf, &got), kErrLockViolation);
  EXPECT_EQ(b->ReadAt(0, buf, sizeof buf, &got), kErrNone);
  EXPECT_EQ(got, 6u);
  b.reset();
  EXPECT_EQ(a->ReadAt(0, buf, sizeof buf, &got), kErrNone);
}

TEST_F(WindowsFileTest, ReadWriteSizeAndFlush) {
  const std::string name = dir_.Name("data.dat");
  int error = 0;
  auto f = Open(name, FileAccess::kReadWrite, FileShare::kDenyAll, &error);
  ASSERT_EQ(error, kErrNone);
  // A write far out grows the file; the gap reads as zeros.
  const uint64_t beyond = (uint64_t{1} << 32) + 5;
  size_t written = 0;
  ASSERT_EQ(f->WriteAt(beyond, "xyz", 3, &written), kErrNone);
  uint64_t size = 0;
  ASSERT_EQ(f->GetSize(&size), kErrNone);
  EXPECT_EQ(size, beyond + 3);
  char buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  size_t got = 0;
  ASSERT_EQ(f->ReadAt(beyond - 2, buf, sizeof buf, &got), kErrNone);
  EXPECT_EQ(got, 5u);  // short only at the end of file
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0xyz", 5));
  EXPECT_EQ(f->Flush(), kErrNone);
  ASSERT_EQ(f->SetSize(4), kErrNone);
  ASSERT_EQ(f->GetSize(&size), kErrNone);
  EXPECT_EQ(size, 4u);
  // Access is enforced per handle.
  auto reader =
      Open(dir_.Name("r.dat"), FileAccess::kRead, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  EXPECT_EQ(reader->WriteAt(0, "a", 1, &written), kErrAccessDenied);
  EXPECT_EQ(reader->SetSize(1), kErrAccessDenied);
}

// A name outside ASCII and a path with spaces are created, listed and opened
// again under the same name; the system sees the UTF-16 name.
TEST_F(WindowsFileTest, NonAsciiNamesAndSpaces) {
  // "Données" in the program's code page; skipped where it has no such
  // letter.
  std::wstring wide_leaf = L"Donn\u00e9es client.ptf";
  const std::string leaf = ToNarrow(wide_leaf);
  std::wstring back;
  if (!ToWide(leaf, &back) || back != wide_leaf) {
    GTEST_SKIP() << "the code page has no letter e with acute accent";
  }
  const std::string sub = dir_.Name("with spaces");
  std::wstring wide_sub;
  ASSERT_TRUE(ToWide(sub, &wide_sub));
  ASSERT_TRUE(CreateDirectoryW(wide_sub.c_str(), nullptr));
  const std::string name = sub + "/" + leaf;
  int error = 0;
  auto f = Open(name, FileAccess::kReadWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  size_t written = 0;
  ASSERT_EQ(f->WriteAt(0, "abc", 3, &written), kErrNone);
  f.reset();
  // The system knows the file under its UTF-16 name.
  std::wstring wide_name;
  ASSERT_TRUE(ToWide(name, &wide_name));
  EXPECT_NE(GetFileAttributesW((wide_sub + L"\\" + wide_leaf).c_str()),
            INVALID_FILE_ATTRIBUTES);
  const std::vector<DirEntry> listed = ListDirectory(sub + "/*.ptf", 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, leaf);
  EXPECT_EQ(listed[0].size, 3u);
  auto again = Open(name, FileAccess::kRead, FileShare::kDenyNone, &error);
  EXPECT_EQ(error, kErrNone);
}

// The listing reports the system's own hidden, system, read-only and
// directory attributes and leaves out what the filter does not ask for.
TEST_F(WindowsFileTest, ListingReportsNativeAttributes) {
  struct Entry {
    const char* leaf;
    DWORD attributes;
    uint8_t reported;
  } entries[] = {
      {"plain.txt", FILE_ATTRIBUTE_ARCHIVE, kAttrArchive},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, kAttrHidden},
      {"system.txt", FILE_ATTRIBUTE_SYSTEM, kAttrSystem},
      {"readonly.txt", FILE_ATTRIBUTE_READONLY, kAttrReadOnly},
  };
  for (const Entry& e : entries) {
    int error = 0;
    Open(dir_.Name(e.leaf), FileAccess::kWrite, FileShare::kDenyNone, &error);
    ASSERT_EQ(error, kErrNone);
    std::wstring wide;
    ASSERT_TRUE(ToWide(dir_.Name(e.leaf), &wide));
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), e.attributes));
  }
  std::wstring wide_sub;
  ASSERT_TRUE(ToWide(dir_.Name("sub.txt"), &wide_sub));
  ASSERT_TRUE(CreateDirectoryW(wide_sub.c_str(), nullptr));

  const auto all = ListDirectory(dir_.Name("*.txt"),
                                 kAttrHidden | kAttrSystem | kAttrDirectory);
  ASSERT_EQ(all.size(), 5u);
  for (const Entry& e : entries) {
    bool found = false;
    for (const DirEntry& d : all) {
      if (d.name != e.leaf) continue;
      found = true;
      // Besides its own bit, a file may carry the archive bit (Wine sets
      // it on every file); never one of the other three.
      EXPECT_EQ(d.attributes & ~kAttrArchive, e.reported & ~kAttrArchive)
          << e.leaf;
    }
    EXPECT_TRUE(found) << e.leaf;
  }
  const auto plain = ListDirectory(dir_.Name("*.txt"), 0);
  ASSERT_EQ(plain.size(), 2u);  // plain.txt and readonly.txt
  EXPECT_EQ(plain[0].name, "plain.txt");
  EXPECT_EQ(plain[1].name, "readonly.txt");
  const auto one = ListDirectory(dir_.Name("hidden.txt"), 0);
  EXPECT_TRUE(one.empty());
  // Read-only files must lose the attribute before the directory can go.
  std::wstring wide;
  ASSERT_TRUE(ToWide(dir_.Name("readonly.txt"), &wide));
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileTest, TempFilesAreUniqueAndDeletableWhileOpen) {
  std::unique_ptr<File> a, b;
  std::string name_a, name_b;
  ASSERT_EQ(fs_->CreateTempFile(&a, &name_a), kErrNone);
  ASSERT_EQ(fs_->CreateTempFile(&b, &name_b), kErrNone);
  EXPECT_NE(name_a, name_b);
  size_t written = 0;
  EXPECT_EQ(a->WriteAt(0, "x", 1, &written), kErrNone);
  EXPECT_EQ(fs_->Delete(name_a), kErrNone);
  EXPECT_EQ(fs_->Delete(name_b), kErrNone);
}

TEST_F(WindowsFileTest, RenameReplacesAndRefusesDirectories) {
  const std::string from = dir_.Name("from.dat");
  const std::string to = dir_.Name("to.dat");
  int error = 0;
  auto f = Open(from, FileAccess::kWrite, FileShare::kDenyNone, &error);
  ASSERT_EQ(error, kErrNone);
  f.reset();
  Open(to, FileAccess::kWrite, FileShare::kDenyNone, &error).reset();
  EXPECT_EQ(fs_->Rename(from, to), kErrNone);
  EXPECT_EQ(fs_->Rename(from, to), kErrFileNotFound);
  EXPECT_EQ(fs_->Rename(to, dir_.path()), kErrAccessDenied);
}

}  // namespace
}  // namespace platform
