// The file service over the real file system and a faulty one: a copy
// appears under the target's name whole or not at all, and a move across
// file systems copies and deletes.
#include "fileaccess/file_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/fault_file.h"
#include "platform/forwarding_file.h"
#include "platform/testing/scoped_temp_dir.h"

namespace fileaccess {
namespace {

// A file system whose other directory lies on another device: a rename of
// a file not made by the copy itself (a hidden temporary) crosses devices.
class OtherDevice final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  int Rename(const std::string& from, const std::string& to) override {
    if (from.find("/.") == std::string::npos) {
      return platform::kErrNotSameDevice;
    }
    return ForwardingFileSystem::Rename(from, to);
  }
};

class FileServiceTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& leaf, const std::string& content) {
    const std::string name = dir_.Name(leaf);
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }
  static std::string Contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<platform::File> OpenRead(const std::string& name) {
    platform::FileOpenOptions options;
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(fs_->Open(name, options, &file), 0);
    return file;
  }
  // The entries of the directory.
  size_t Entries() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      (void)e;
      ++n;
    }
    return n;
  }

  platform::ScopedTempDir dir_;
  platform::FileSystem* fs_ = platform::DefaultFileSystem();
};

TEST_F(FileServiceTest, CopyReplacesTheTargetWholeOrNotAtAll) {
  // Larger than one piece of the copy.
  const std::string content(3 * 1024 * 1024 + 77, 'q');
  const std::string source = Make("source", content);
  const std::string target = Make("target", "old");
  auto handle = OpenRead(source);
  ASSERT_EQ(CopyWholeFile(*fs_, *handle, target), 0);
  EXPECT_EQ(Contents(target), content);
  EXPECT_EQ(Entries(), 2u);

  // A write that fails half way: the target keeps its old content, and no
  // temporary file stays.
  const std::string other = Make("other", "kept");
  platform::FaultInjector faults;
  platform::FaultFileSystem faulty(fs_, &faults);
  faults.FailWrite(2);
  EXPECT_EQ(CopyWholeFile(faulty, *handle, other),
            platform::kErrHandleDiskFull);
  EXPECT_EQ(Contents(other), "kept");
  EXPECT_EQ(Entries(), 3u);

  // A missing directory.
  EXPECT_EQ(CopyWholeFile(*fs_, *handle, dir_.Name("none/target")),
            platform::kErrPathNotFound);
}

TEST_F(FileServiceTest, MoveAcrossFileSystemsCopiesAndDeletes) {
  const std::string from = Make("from", "payload");
  OtherDevice other(fs_);
  ASSERT_EQ(MoveWholeFile(other, from, dir_.Name("to")), 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(Contents(dir_.Name("to")), "payload");
  EXPECT_EQ(Entries(), 1u);

  // A source another handle writes cannot be copied: nothing moves.
  const std::string busy = Make("busy", "busy");
  platform::FileOpenOptions writing;
  writing.access = platform::FileAccess::kReadWrite;
  std::unique_ptr<platform::File> writer;
  ASSERT_EQ(fs_->Open(busy, writing, &writer), 0);
  EXPECT_EQ(MoveWholeFile(other, busy, dir_.Name("busy2")),
            platform::kErrSharingViolation);
  EXPECT_EQ(Contents(busy), "busy");
  EXPECT_FALSE(std::filesystem::exists(dir_.Name("busy2")));

  // The same file system: a plain rename.
  writer.reset();
  ASSERT_EQ(MoveWholeFile(*fs_, busy, dir_.Name("busy3")), 0);
  EXPECT_EQ(Contents(dir_.Name("busy3")), "busy");
}

}  // namespace
}  // namespace fileaccess
