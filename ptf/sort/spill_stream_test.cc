/*
 * Tests SpillStream on the real file system, wrapped either to record its temporary files or to
 * inject write faults. It checks four things: writes ending exactly at the memory area's size stay
 * in memory, and reads stop at the highest byte written. An overflow moves every byte into one
 * owner-only temporary file that reads back whole and is gone after Close. A failed or short file
 * write at each stage shows in write_failed once the buffer is flushed. A temporary file that
 * cannot be created fails both writes and reads.
 */
#include "ptf/sort/spill_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>
#include <vector>

#include "platform/fault_file.h"
#include "ptf/sort/testing/temp_file_probe.h"

namespace ptf {
namespace {

using ::ptf::testing::TempFileProbe;

bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Byte i is (seed + 31*i) mod 256, so seed 2 gives 2, 33, 64, and so on, and the sequence repeats
// every 256 bytes.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

TEST(SpillStreamTest, StaysInMemoryUpToTheAreaSize) {
  TempFileProbe fs(platform::DefaultFileSystem());
  SpillStream stream(&fs);
  const auto a = Pattern(16000, 1), b = Pattern(384, 2);
  stream.Write(a.data(), a.size());
  stream.Write(b.data(), b.size());  // ends exactly at 16384
  EXPECT_FALSE(stream.in_file());
  EXPECT_TRUE(fs.temp_names().empty());

  std::vector<uint8_t> got(500);
  stream.Seek(15900);
  // Only bytes written come back, never more of the area.
  ASSERT_EQ(stream.Read(got.data(), got.size()), 484u);
  EXPECT_TRUE(std::equal(a.begin() + 15900, a.end(), got.begin()));
  // Of the 484 bytes read from 15900, the first 100 are the end of `a` (16000 - 15900), so `b`
  // starts at got[100].
  EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 100));
  EXPECT_EQ(stream.position(), 16384u);
  // At the end of the bytes written, the read returns 0 without setting read_failed, so running
  // out is not treated as a failure.
  EXPECT_EQ(stream.Read(got.data(), 1), 0u);
  EXPECT_FALSE(stream.read_failed());
}

TEST(SpillStreamTest, MovesToATempFileKeepingEveryByteAndDeletesItAtClose) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX file modes";
#endif
  TempFileProbe fs(platform::DefaultFileSystem());
  SpillStream stream(&fs);
  // Small writes, one that overflows the area, one larger than the write
  // buffer, then small ones again.
  std::vector<uint8_t> all;
  // Running totals are 10000, 17000, 57000, 57003 and 77003. The second write passes 16384 and
  // moves the stream to a file, the 40000-byte write is larger than the write buffer, and the last
  // two follow in file mode.
  for (const auto& [n, seed] : std::vector<std::pair<size_t, uint8_t>>{
           {10000, 1}, {7000, 2}, {40000, 3}, {3, 4}, {20000, 5}}) {
    const auto piece = Pattern(n, seed);
    stream.Write(piece.data(), piece.size());
    all.insert(all.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(stream.in_file());
  // Later writes reuse the file the overflow made instead of making another.
  ASSERT_EQ(fs.temp_names().size(), 1u);
  const std::string name = stream.file_name();
  EXPECT_EQ(name, fs.temp_names()[0]);
  EXPECT_TRUE(Exists(name));
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Reads write out the buffer first, so the tail is there too.
  std::vector<uint8_t> got(all.size());
  stream.Seek(0);
  ASSERT_EQ(stream.Read(got.data(), got.size()), all.size());
  EXPECT_EQ(got, all);
  // Reading from 16380 straddles the 16384 boundary, so four bytes moved out of memory must join
  // four bytes written in file mode at the right offset.
  stream.Seek(16380);
  uint8_t eight[8];
  ASSERT_EQ(stream.Read(eight, 8), 8u);
  EXPECT_TRUE(std::equal(eight, eight + 8, all.begin() + 16380));
  EXPECT_FALSE(stream.write_failed());
  EXPECT_FALSE(stream.read_failed());

  stream.Close();
  EXPECT_FALSE(stream.in_file());
  // Close deleted the file, so stat no longer finds the name.
  EXPECT_FALSE(Exists(name));
}

TEST(SpillStreamTest, FailedOrShortFileWritesSetTheErrorFlag) {
  struct Case {
    const char* what;
    void (*arm)(platform::FaultInjector*);
  };
  // Each case arms one numbered file write, and the writes below reach the file in the order their
  // comments give, so each case breaks a different stage.
  const Case cases[] = {
      {"moving the area out fails",
       [](platform::FaultInjector* f) { f->FailWrite(1); }},
      {"a buffer flush is silently short",
       [](platform::FaultInjector* f) {
         // The write reports no error code here, so only its byte count shows the shortfall.
         f->ShortWrite(2, 10, platform::kErrNone);
       }},
      {"a direct large write fails",
       [](platform::FaultInjector* f) { f->FailWrite(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh injector and file system per case keep one case's armed fault from reaching the
    // next.
    platform::FaultInjector faults;
    platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
    c.arm(&faults);
    SpillStream stream(&fs);
    const auto a = Pattern(16000, 1), b = Pattern(1000, 2),
               large = Pattern(50000, 3);
    stream.Write(a.data(), a.size());          // in memory
    stream.Write(b.data(), b.size());          // write 1: the area
    stream.Write(large.data(), large.size());  // 2: the buffer, 3: direct
    // Buffered bytes count toward write_failed only after this flush.
    stream.FlushBuffer();
    EXPECT_TRUE(stream.write_failed());
  }
}

TEST(SpillStreamTest, ATempFileThatCannotBeMadeFailsWritesAndReads) {
  TempFileProbe fs(platform::DefaultFileSystem());
  // CreateTempFile now fails with kErrAccessDenied.
  fs.set_fail_create(true);
  SpillStream stream(&fs);
  const auto big = Pattern(20000, 1);
  // 20000 bytes reach past 16384, so this write tries the move that cannot be made.
  stream.Write(big.data(), big.size());
  EXPECT_TRUE(stream.write_failed());
  EXPECT_FALSE(stream.in_file());
  stream.Seek(0);
  uint8_t b;
  EXPECT_EQ(stream.Read(&b, 1), 0u);
  // Unlike the end of data in the first test, the lost bytes make the read report a failure.
  EXPECT_TRUE(stream.read_failed());
}

}  // namespace
}  // namespace ptf
