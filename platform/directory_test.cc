/*
 * Tests directory listing, the current directory, network name resolution and wild-card matching.
 * The fixture fills a temporary directory with one entry of each kind the attribute filter tells
 * apart: plain, empty, hidden and read-only files, a subdirectory, a FIFO and a dangling symbolic
 * link. Tests pass full names built by dir_.Name and compare counts, attributes, times, or names
 * in listing order.
 */
#include "platform/directory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/scoped_temp_dir.h"

namespace platform {
namespace {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make("data.ptf", "12345");
    Make("old.ptf", "");
    Make("other.txt", "x");
    Make(".hidden", "h");
    Make("readonly.ptf", "ro");
    // Mode 0444 leaves the owner no write permission, which the listing reports as kAttrReadOnly.
    ASSERT_EQ(chmod(dir_.Name("readonly.ptf").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir_.Name("sub").c_str(), 0755), 0);
    // A FIFO is neither a regular file nor a directory, so it counts as a system entry.
    ASSERT_EQ(mkfifo(dir_.Name("fifo").c_str(), 0644), 0);
    // The target "nowhere" does not exist, so the link dangles.
    ASSERT_EQ(symlink("nowhere", dir_.Name("dangling").c_str()), 0);
  }

  void Make(const std::string& leaf, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // any listing. Empty content makes a zero-length file.
    std::ofstream(dir_.Name(leaf)) << content;
  }

  // Names are kept in the listing's own order, which the listing gives as byte order of names.
  std::vector<std::string> Names(const std::string& name, uint8_t filter) {
    std::vector<std::string> names;
    for (const DirEntry& e : ListDirectory(name, filter)) {
      names.push_back(e.name);
    }
    return names;
  }

  ScopedTempDir dir_;
};

using NameList = std::vector<std::string>;

// Hidden, directory and system entries need their filter bit. A missing name, a missing directory,
// or a name ending in '/' gives nothing even with every bit set.
TEST_F(DirectoryTest, FilterDecidesWhichSingleEntriesCount) {
  const struct {
    std::string leaf;
    uint8_t filter;
    size_t expected;
  } cases[] = {
      {"data.ptf", 0, 1},
      {"readonly.ptf", 0, 1},
      {"sub", 0, 0},
      {"sub", kAttrDirectory, 1},
      {".hidden", 0, 0},
      {".hidden", kAttrHidden, 1},
      {"fifo", 0, 0},
      {"fifo", kAttrSystem, 1},
      {"dangling", 0, 0},
      {"dangling", kAttrSystem, 1},
      {"missing.ptf", kAttrMask, 0},
      {"nodir/data.ptf", kAttrMask, 0},
      {"sub/", kAttrMask, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaf);
    EXPECT_EQ(ListDirectory(dir_.Name(c.leaf), c.filter).size(), c.expected);
  }
  EXPECT_TRUE(ListDirectory("", kAttrMask).empty());
  // An empty name and a name with an embedded NUL byte both list nothing.
  EXPECT_TRUE(ListDirectory(std::string("a\0b", 3), kAttrMask).empty());
}

TEST_F(DirectoryTest, EntryDescribesTheFile) {
  struct tm tm = {};
  tm.tm_year = 2019 - 1900;
  // tm_mon counts from 0, so 10 is November, which is checked below as month 11.
  tm.tm_mon = 10;
  tm.tm_mday = 30;
  tm.tm_hour = 23;
  tm.tm_min = 58;
  tm.tm_sec = 1;
  // -1 lets mktime decide daylight saving time for that local time.
  tm.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Name("data.ptf").c_str(), times, 0), 0);

  const std::vector<DirEntry> entries = ListDirectory(dir_.Name("data.ptf"), 0);
  ASSERT_EQ(entries.size(), 1u);
  const DirEntry& e = entries[0];
  EXPECT_EQ(e.name, "data.ptf");
  EXPECT_EQ(e.short_name, "data.ptf");
  EXPECT_EQ(e.size, 5u);
  // A plain regular file carries only the archive bit.
  EXPECT_EQ(e.attributes, kAttrArchive);
  EXPECT_EQ(e.modified.year, 2019);
  EXPECT_EQ(e.modified.month, 11);
  EXPECT_EQ(e.modified.day, 30);
  EXPECT_EQ(e.modified.hour, 23);
  EXPECT_EQ(e.modified.minute, 58);
  EXPECT_EQ(e.modified.second, 1);

  const std::vector<DirEntry> ro = ListDirectory(dir_.Name("readonly.ptf"), 0);
  ASSERT_EQ(ro.size(), 1u);
  EXPECT_EQ(ro[0].attributes, kAttrReadOnly | kAttrArchive);

  // 0x10 is kAttrDirectory. A directory gets no archive bit.
  const std::vector<DirEntry> sub = ListDirectory(dir_.Name("sub"), 0x10);
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0].attributes, kAttrDirectory);

  const std::vector<DirEntry> hidden =
      ListDirectory(dir_.Name(".hidden"), kAttrHidden);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].attributes, kAttrHidden | kAttrArchive);
}

TEST_F(DirectoryTest, PatternsListMatchingEntries) {
  // With filter 0, ".hidden", "sub", "fifo" and "dangling" are left out. The rest come in byte
  // order.
  EXPECT_EQ(Names(dir_.Name("*.ptf"), 0),
            (NameList{"data.ptf", "old.ptf", "readonly.ptf"}));
  EXPECT_EQ(Names(dir_.Name("???.ptf"), 0), (NameList{"old.ptf"}));
  EXPECT_EQ(Names(dir_.Name("*"), 0),
            (NameList{"data.ptf", "old.ptf", "other.txt", "readonly.ptf"}));
  // '.' sorts before letters, so ".hidden" comes first. "fifo" and "dangling" still need
  // kAttrSystem.
  EXPECT_EQ(Names(dir_.Name("*"), kAttrDirectory | kAttrHidden),
            (NameList{".hidden", "data.ptf", "old.ptf", "other.txt",
                      "readonly.ptf", "sub"}));
  // "*.*" also matches names without a dot, such as "sub".
  EXPECT_EQ(
      Names(dir_.Name("*.*"), kAttrDirectory),
      (NameList{"data.ptf", "old.ptf", "other.txt", "readonly.ptf", "sub"}));
  EXPECT_TRUE(Names(dir_.Name("*.doc"), kAttrMask).empty());
  // A wild card in the directory part matches nothing, even with every filter bit set.
  EXPECT_TRUE(Names(dir_.Name("s*/x"), kAttrMask).empty());
}

TEST_F(DirectoryTest, CurrentDirectoryFollowsChdirAndFallsBackToRoot) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  char sub[PATH_MAX];
  // CurrentDirectory is expected to equal the resolved path, with any links on the way to the
  // temporary directory followed.
  ASSERT_NE(realpath(dir_.Name("sub").c_str(), sub), nullptr);
  ASSERT_EQ(chdir(sub), 0);
  EXPECT_EQ(CurrentDirectory(), sub);
  // A current directory that no longer exists has no path.
  ASSERT_EQ(rmdir(sub), 0);
  // Once removed, the working directory has no path, so "/" is expected.
  EXPECT_EQ(CurrentDirectory(), "/");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(DirectoryTest, NetworkNamesOfOneFileAreEqual) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.Name("sub").c_str(), real), nullptr);
  // The link points at the resolved path of "sub".
  ASSERT_EQ(symlink(real, dir_.Name("link").c_str()), 0);
  const auto direct = ResolveNetworkName(dir_.Name("sub") + "/ptf.tcf");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->directory, real);
  // "ptf.tcf" need not exist; only its directory must.
  EXPECT_EQ(direct->file, "ptf.tcf");
  // Through a link, with dot components: the same file.
  EXPECT_EQ(ResolveNetworkName(dir_.Name("link") + "/./ptf.tcf"), direct);
  EXPECT_EQ(ResolveNetworkName(dir_.Name("sub") + "/../sub/ptf.tcf"), direct);
  // Letter case makes another file here.
  EXPECT_NE(ResolveNetworkName(dir_.Name("sub") + "/PTF.TCF"), direct);
  // No directory, or no file part: no resolution.
  EXPECT_FALSE(ResolveNetworkName(dir_.Name("missing") + "/ptf.tcf"));
  // "data.ptf" is a file, not a directory, so nothing resolves.
  EXPECT_FALSE(ResolveNetworkName(dir_.Name("data.ptf") + "/ptf.tcf"));
  EXPECT_FALSE(ResolveNetworkName(dir_.Name("sub") + "/"));
}

// "*b*b" against "abxbab" needs back-tracking to the last '*'. "a**b" shows that consecutive stars
// may match nothing.
TEST(WildcardTest, MatchesStarsAndQuestionMarks) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "abc", true},
      {"a*c", "abbbc", true},   {"a*c", "abcd", false},
      {"a?c", "abc", true},     {"a?c", "ac", false},
      {"*b*b", "abxbab", true}, {"*.ptf", "x.ptf.bak", false},
      {"ABC", "abc", false},    {"*.*", "noext", true},
      {"a**b", "ab", true},     {"?", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match)
        << c.pattern << " " << c.text;
  }
}

}  // namespace
}  // namespace platform
