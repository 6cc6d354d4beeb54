/*
 * Tests ConfinedFileSystem on a temporary tree: a root holding data.ptf and an empty sub, beside
 * an outside directory holding secret.ptf. Each test wraps the default file system, adds links or
 * swaps entries inside the root, then checks the codes returned and, where an open succeeds, that
 * the bytes read are the root's "inside", or that nothing outside the root was made or removed.
 */
#include "tools/remote/confined_file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/testing/scoped_temp_dir.h"

namespace ptfremote {
namespace {

namespace fs = std::filesystem;
using platform::FileDisposition;
using platform::FileOpenOptions;

class ConfinedFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Canonical, because the class compares each name's start with the root as text.
    const std::string top = fs::canonical(dir_.path()).string();
    root_ = top + "/root";
    outside_ = top + "/outside";
    fs::create_directories(root_ + "/sub");
    fs::create_directory(outside_);
    std::ofstream(root_ + "/data.ptf") << "inside";
    std::ofstream(outside_ + "/secret.ptf") << "outside";
  }

  // What opening `name` for reading answers, and the file's first bytes.
  int OpenAndRead(
      ConfinedFileSystem& files, const std::string& name, std::string* content,
      FileDisposition disposition = FileDisposition::kOpenExisting) {
    FileOpenOptions options;
    options.access = platform::FileAccess::kReadWrite;
    options.disposition = disposition;
    std::unique_ptr<platform::File> file;
    const int rc = files.Open(name, options, &file);
    if (rc != 0) return rc;
    char buffer[16] = {};
    size_t got = 0;
    file->ReadAt(0, buffer, sizeof buffer, &got);
    content->assign(buffer, got);
    return 0;
  }

  platform::ScopedTempDir dir_;
  std::string root_;
  std::string outside_;
};

TEST_F(ConfinedFileSystemTest, OpensOnlyFilesBeneathTheRoot) {
  ConfinedFileSystem files(platform::DefaultFileSystem(), root_);
  ASSERT_TRUE(files.valid());
  // inner and up lead to data.ptf within the root; out, absolute and away reach the outside
  // directory by a relative, an absolute and a directory link; magic goes through a /proc link.
  fs::create_symlink("data.ptf", root_ + "/inner.ptf");
  fs::create_symlink("../data.ptf", root_ + "/sub/up.ptf");
  fs::create_symlink("../outside/secret.ptf", root_ + "/out.ptf");
  fs::create_symlink(outside_ + "/secret.ptf", root_ + "/absolute.ptf");
  fs::create_symlink(outside_, root_ + "/away");
  fs::create_symlink("/proc/self/cwd", root_ + "/magic");

  struct Case {
    std::string name;
    int rc;
  };
  // The ".." case starts with the root as text and is refused only by the kernel's walk;
  // missing.ptf shows that kOpenExisting reports not-found without a retry in the directory.
  const Case cases[] = {
      {root_ + "/data.ptf", 0},
      {root_ + "/inner.ptf", 0},  // links that stay inside are followed
      {root_ + "/sub/up.ptf", 0},
      {root_ + "/out.ptf", platform::kErrAccessDenied},
      {root_ + "/absolute.ptf", platform::kErrAccessDenied},
      {root_ + "/away/secret.ptf", platform::kErrAccessDenied},
      {root_ + "/magic/" + root_ + "/data.ptf", platform::kErrAccessDenied},
      {root_ + "/../outside/secret.ptf", platform::kErrAccessDenied},
      {outside_ + "/secret.ptf", platform::kErrAccessDenied},
      {root_ + "/missing.ptf", platform::kErrFileNotFound},
  };
  for (const Case& c : cases) {
    std::string content;
    EXPECT_EQ(OpenAndRead(files, c.name, &content), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(content, "inside") << c.name;
    }
  }
}

TEST_F(ConfinedFileSystemTest, ALinkSwappedInAfterTheNameWasCheckedIsRefused) {
  ConfinedFileSystem files(platform::DefaultFileSystem(), root_);
  std::string content;
  ASSERT_EQ(OpenAndRead(files, root_ + "/data.ptf", &content), 0);
  // What a user of the root does between the server's check and the open.
  fs::remove(root_ + "/data.ptf");
  fs::create_symlink(outside_ + "/secret.ptf", root_ + "/data.ptf");
  EXPECT_EQ(OpenAndRead(files, root_ + "/data.ptf", &content),
            platform::kErrAccessDenied);
  // remove succeeds because sub is still empty; the link put there makes its names lead outside.
  fs::remove(root_ + "/sub");
  fs::create_directory_symlink(outside_, root_ + "/sub");
  EXPECT_EQ(OpenAndRead(files, root_ + "/sub/secret.ptf", &content),
            platform::kErrAccessDenied);
}

TEST_F(ConfinedFileSystemTest, CreatesDeletesAndRenamesOnlyBeneathTheRoot) {
  ConfinedFileSystem files(platform::DefaultFileSystem(), root_);
  std::string content;
  EXPECT_EQ(OpenAndRead(files, root_ + "/sub/new.ptf", &content,
                        FileDisposition::kOpenOrCreate),
            0);
  EXPECT_TRUE(fs::exists(root_ + "/sub/new.ptf"));
  // Creating through this dangling link is refused at the first lookup, which follows the link out
  // of the root before any file is made.
  fs::create_symlink("../outside/made.ptf", root_ + "/dangling.ptf");
  EXPECT_EQ(OpenAndRead(files, root_ + "/dangling.ptf", &content,
                        FileDisposition::kCreateAlways),
            platform::kErrAccessDenied);
  EXPECT_FALSE(fs::exists(outside_ + "/made.ptf"));

  EXPECT_EQ(files.Rename(root_ + "/sub/new.ptf", root_ + "/renamed.ptf"), 0);
  EXPECT_TRUE(fs::exists(root_ + "/renamed.ptf"));
  fs::create_directory_symlink(outside_, root_ + "/away");
  // The directory part "away" leads outside, so both the rename and the delete are refused and
  // secret.ptf stays.
  EXPECT_EQ(files.Rename(root_ + "/renamed.ptf", root_ + "/away/x.ptf"),
            platform::kErrAccessDenied);
  EXPECT_EQ(files.Delete(root_ + "/away/secret.ptf"),
            platform::kErrAccessDenied);
  EXPECT_TRUE(fs::exists(outside_ + "/secret.ptf"));
  EXPECT_EQ(files.Delete(root_ + "/renamed.ptf"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/renamed.ptf"));
}

}  // namespace
}  // namespace ptfremote
