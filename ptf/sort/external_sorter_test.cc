/*
 * Tests the external sorter end to end: helpers build deterministic random or numbered items, feed
 * them through Add, and compare what Next drains with std::sort of the same items. The sizes
 * follow the spill rule: with 20-byte items, 50000 stay in memory and the 50001st add spills them
 * as one run. The temporary file's life is checked through the name the spill stream reports.
 * Probe and fault-injecting file systems count, fail or shorten reads and writes, and every such
 * fault must end in kSortWriteFailed, kSortReadFailed or kFailed, never in wrong items.
 */
#include "ptf/sort/external_sorter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/fault_file.h"
#include "ptf/sort/testing/temp_file_probe.h"

namespace ptf {
namespace {

using ::ptf::testing::ReadMode;
using ::ptf::testing::TempFileProbe;

// A successful stat is the only check used for whether the temporary file is still on disk.
bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same seed always gives the same items; each byte is the low eight bits of one generator
// draw.
std::vector<SortItem> RandomItems(size_t length, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<SortItem> items(count, SortItem(length));
  for (SortItem& item : items) {
    for (uint8_t& b : item) b = static_cast<uint8_t>(rng());
  }
  return items;
}

// An item of `length` bytes whose order is that of `n`: n big-endian, then
// filler bytes that differ between items.
SortItem Numbered(size_t length, uint32_t n) {
  SortItem item(length);
  for (size_t i = 0; i < length; ++i) {
    // The first four bytes are n big-endian, so memcmp order follows n; for example, n = 258 gives
    // 00 00 01 02. The filler wraps within a byte and never decides the order, because different n
    // already differ in the leading bytes.
    item[i] = i < 4 ? static_cast<uint8_t>(n >> (24 - 8 * i))
                    : static_cast<uint8_t>(n * 13 + i);
  }
  return item;
}

// A vector of uint8_t compares lexicographically on unsigned bytes, which is the order memcmp
// gives, so this is the expected output.
std::vector<SortItem> Sorted(std::vector<SortItem> items) {
  std::sort(items.begin(), items.end());  // unsigned byte order
  return items;
}

// Takes items until Next stops; returns what stopped it.
SortNext Drain(ExternalSorter* sorter, std::vector<SortItem>* out) {
  SortItem item;
  SortNext r;
  while ((r = sorter->Next(&item)) == SortNext::kItem) out->push_back(item);
  return r;
}

void AddAll(ExternalSorter* sorter, const std::vector<SortItem>& items) {
  for (const SortItem& item : items) sorter->Add(item);
}

// With nothing added, no run is spilled, so the heap reports the end itself, kEnd repeats, and no
// temporary file is ever made.
TEST(ExternalSorterTest, ZeroItems) {
  TempFileProbe fs(platform::DefaultFileSystem());
  ExternalSorter sorter(SortItemType(8), &fs);
  EXPECT_EQ(sorter.FinishInput(), kSortOk);
  SortItem item;
  EXPECT_EQ(sorter.Next(&item), SortNext::kEnd);
  EXPECT_EQ(sorter.Next(&item), SortNext::kEnd);
  EXPECT_TRUE(fs.temp_names().empty());
}

TEST(ExternalSorterTest, AMillionBytesOfItemsNeverSpill) {
  // 50000 items of 20 bytes: the last add finds 999980 bytes held.
  TempFileProbe fs(platform::DefaultFileSystem());
  const auto items = RandomItems(20, 50000, 1);
  ExternalSorter sorter(SortItemType(20), &fs);
  AddAll(&sorter, items);
  // 1000000 bytes are held without a spill, because the check runs before each add and 999980 is
  // not above 999999.
  EXPECT_EQ(sorter.bytes_held(), 1000000u);
  EXPECT_EQ(sorter.run_count(), 0u);
  EXPECT_EQ(sorter.FinishInput(), kSortOk);
  EXPECT_EQ(sorter.spill_stream(), nullptr);
  std::vector<SortItem> out;
  EXPECT_EQ(Drain(&sorter, &out), SortNext::kEnd);
  EXPECT_EQ(out, Sorted(items));
  EXPECT_TRUE(fs.temp_names().empty());
}

TEST(ExternalSorterTest, The50001stAddSpillsOneRunOfAMillionBytesToAFile) {
  const auto items = RandomItems(20, 50001, 2);
  std::string name;
  {
    ExternalSorter sorter(SortItemType(20));
    for (size_t i = 0; i < 50000; ++i) sorter.Add(items[i]);
    EXPECT_EQ(sorter.spill_stream(), nullptr);
    sorter.Add(items[50000]);
    EXPECT_EQ(sorter.run_count(), 1u);
    EXPECT_EQ(sorter.bytes_held(), 20u);
    ASSERT_NE(sorter.spill_stream(), nullptr);
    ASSERT_TRUE(sorter.spill_stream()->in_file());
    name = sorter.spill_stream()->file_name();
    ASSERT_TRUE(Exists(name));

    ASSERT_EQ(sorter.FinishInput(), kSortOk);
    // Run 1: length 1000000 and the first 50000 items ascending; run 2:
    // length 20 and the last item.
    const auto bytes = ReadWholeFile(name);
    // A 4-byte header and 1000000 item bytes, then a second run of 4 + 20 bytes that FinishInput
    // spills.
    ASSERT_EQ(bytes.size(), 4u + 1000000 + 4 + 20);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<uint8_t>{0x40, 0x42, 0x0F, 0x00}));
    std::vector<SortItem> run1;
    for (size_t i = 0; i < 50000; ++i) {
      run1.emplace_back(bytes.begin() + 4 + 20 * i,
                        bytes.begin() + 4 + 20 * (i + 1));
    }
    EXPECT_EQ(run1, Sorted({items.begin(), items.begin() + 50000}));
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin() + 1000004, bytes.begin() + 1000008),
        (std::vector<uint8_t>{20, 0, 0, 0}));

    std::vector<SortItem> out;
    EXPECT_EQ(Drain(&sorter, &out), SortNext::kEnd);
    EXPECT_EQ(out, Sorted(items));
    EXPECT_TRUE(Exists(name));  // until destroy
  }
  // Destroying the sorter destroys its stream, and the stream's Close deletes the file.
  EXPECT_FALSE(Exists(name));
}

TEST(ExternalSorterTest, DestroyDeletesTheTempFileAtEveryStage) {
  const auto items = RandomItems(20, 60000, 3);
  enum Stage { kBeforeFinish, kAfterFinish, kMidMerge, kDrained };
  // 60000 items force one spill at the 50001st add, so a file name exists at every stage, whether
  // or not FinishInput or Next has run.
  for (Stage stage : {kBeforeFinish, kAfterFinish, kMidMerge, kDrained}) {
    SCOPED_TRACE(stage);
    std::string name;
    {
      ExternalSorter sorter(SortItemType(20));
      AddAll(&sorter, items);
      ASSERT_NE(sorter.spill_stream(), nullptr);
      name = sorter.spill_stream()->file_name();
      if (stage != kBeforeFinish) {
        ASSERT_EQ(sorter.FinishInput(), kSortOk);
      }
      SortItem item;
      if (stage == kMidMerge) {
        for (int i = 0; i < 1000; ++i) {
          ASSERT_EQ(sorter.Next(&item), SortNext::kItem);
        }
      }
      if (stage == kDrained) {
        std::vector<SortItem> out;
        ASSERT_EQ(Drain(&sorter, &out), SortNext::kEnd);
      }
      ASSERT_TRUE(Exists(name));
    }
    EXPECT_FALSE(Exists(name));
  }
}

// The 50001st add, the first odd number, spills all the evens as run 1, and the odds form run 2 at
// FinishInput. The merge must therefore switch runs on every step.
TEST(ExternalSorterTest, InterleavingRunsComeBackAsOneSequence) {
  ExternalSorter sorter(SortItemType(20));
  for (uint32_t i = 0; i < 50000; ++i) sorter.Add(Numbered(20, 2 * i));
  for (uint32_t i = 0; i < 50000; ++i) sorter.Add(Numbered(20, 2 * i + 1));
  ASSERT_EQ(sorter.FinishInput(), kSortOk);
  EXPECT_EQ(sorter.run_count(), 2u);
  std::vector<SortItem> out;
  EXPECT_EQ(Drain(&sorter, &out), SortNext::kEnd);
  ASSERT_EQ(out.size(), 100000u);
  for (uint32_t i = 0; i < 100000; ++i) {
    ASSERT_EQ(out[i], Numbered(20, i)) << i;
  }
}

TEST(ExternalSorterTest, ManyRunsMatchStdSort) {
  struct Case {
    size_t length;
    size_t count;
  };
  // 20: four full runs; 7: items straddle the 500-byte read buffer; 600:
  // items read straight from the file; 2: many equal items.
  const Case cases[] = {{20, 200000}, {7, 350000}, {600, 5000}, {2, 600000}};
  // A run is cut before the first add that finds more than 999999 bytes held. That gives four runs
  // of 50000 items for length 20, runs of 142858 items (1000006 bytes) for length 7, and runs of
  // 1667 items for length 600. Length 2 gives runs of 500000 items drawn from only 65536 values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const auto items = RandomItems(c.length, c.count, 4);
    ExternalSorter sorter{SortItemType(c.length)};
    AddAll(&sorter, items);
    ASSERT_EQ(sorter.FinishInput(), kSortOk);
    EXPECT_GE(sorter.run_count(), 2u);
    std::vector<SortItem> out;
    EXPECT_EQ(Drain(&sorter, &out), SortNext::kEnd);
    EXPECT_EQ(out, Sorted(items));
  }
}

// Counts the writes of a faultless sort of `items`, up to FinishInput.
uint64_t WritesOfSort(const std::vector<SortItem>& items) {
  // The injector fails nothing here; it only counts, which gives the number of the final flush's
  // write.
  platform::FaultInjector faults;
  platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
  ExternalSorter sorter(SortItemType(20), &fs);
  AddAll(&sorter, items);
  EXPECT_EQ(sorter.FinishInput(), kSortOk);
  return faults.writes();
}

TEST(ExternalSorterTest, AFailedOrShortWriteMakesFinishInputAnswer2) {
  const auto items = RandomItems(20, 60000, 5);
  // The last write is the tail of the last run, written out by FinishInput
  // itself.
  const uint64_t last = WritesOfSort(items);
  struct Case {
    const char* what;
    int n;
    bool from;  // every write from the n-th on
    size_t keep;
    int error;
  };
  // Write 1 is the first write to the file, the copy of the memory area that MoveToFile makes. A
  // silent short write keeps 100 bytes with no error code and is caught only by comparing the
  // written count.
  const Case cases[] = {
      {"disk full from the start", 1, true, 0, platform::kErrHandleDiskFull},
      {"silent short write of the area", 1, false, 100, platform::kErrNone},
      {"short buffer flush", 10, false, 0, platform::kErrHandleDiskFull},
      {"the final flush fails", static_cast<int>(last), false, 0,
       platform::kErrHandleDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FaultInjector faults;
    platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
    if (c.from) {
      faults.FailWritesFrom(c.n, c.error);
    } else {
      faults.ShortWrite(c.n, c.keep, c.error);
    }
    std::string name;
    {
      ExternalSorter sorter(SortItemType(20), &fs);
      AddAll(&sorter, items);
      name = sorter.spill_stream()->file_name();
      ASSERT_TRUE(Exists(name));
      // A write failure, even one long before the end, only sets the stream's flag, which
      // FinishInput checks once after its final flush.
      EXPECT_EQ(sorter.FinishInput(), kSortWriteFailed);
      SortItem item;
      EXPECT_EQ(sorter.Next(&item), SortNext::kFailed);
    }
    // The file is deleted even after a failed sort.
    EXPECT_FALSE(Exists(name));
  }
}

TEST(ExternalSorterTest, FailedOrShortReadsAreReportedNeverUsed) {
  const auto items = RandomItems(20, 200000, 6);
  const auto sorted = Sorted(items);
  enum Fault { kFailAtOpen, kFailMidMerge, kTruncateMidMerge };
  // 200000 items give four runs of 1000004 bytes each, headers included. Run 3 therefore spans
  // bytes 2000008 to 3000012, and a cut at 2500000 leaves it short.
  for (Fault fault : {kFailAtOpen, kFailMidMerge, kTruncateMidMerge}) {
    SCOPED_TRACE(fault);
    TempFileProbe fs(platform::DefaultFileSystem());
    ExternalSorter sorter(SortItemType(20), &fs);
    AddAll(&sorter, items);
    std::vector<SortItem> out;
    if (fault == kFailAtOpen) {
      fs.set_read_mode(ReadMode::kFail);
      // OpenRuns reads each run's header back, so the failed read makes it answer kSortReadFailed,
      // and Fail drops the readers so that Next answers kFailed.
      EXPECT_EQ(sorter.FinishInput(), kSortReadFailed);
      EXPECT_EQ(Drain(&sorter, &out), SortNext::kFailed);
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(sorter.FinishInput(), kSortOk);
    SortItem item;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(sorter.Next(&item), SortNext::kItem);
      out.push_back(item);
    }
    if (fault == kFailMidMerge) {
      // Readers still hold buffered bytes, so the failure shows only when some reader must refill,
      // possibly after more items.
      fs.set_read_mode(ReadMode::kFail);
    } else {
      // Cut into the third run.
      ASSERT_EQ(::truncate(sorter.spill_stream()->file_name().c_str(), 2500000),
                0);
    }
    EXPECT_EQ(Drain(&sorter, &out), SortNext::kFailed);
    EXPECT_EQ(sorter.Next(&item), SortNext::kFailed);
    // What came before the failure is exactly the start of the order.
    ASSERT_LT(out.size(), sorted.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), sorted.begin()));
  }
}

TEST(ExternalSorterTest, SilentlyShortReadsStillDeliverTheRightItems) {
  for (size_t length : {20, 600}) {
    SCOPED_TRACE(length);
    const auto items = RandomItems(length, 2000000 / length, 7);
    TempFileProbe fs(platform::DefaultFileSystem());
    ExternalSorter sorter(SortItemType(length), &fs);
    AddAll(&sorter, items);
    // Short reads deliver fewer bytes without an error. RunReader::Read refills and
    // SpillStream::ReadFully loops until every byte is there, so the output must not change.
    // Length 600 takes the direct ReadFully path, length 20 the buffered one.
    fs.set_read_mode(ReadMode::kShort);
    ASSERT_EQ(sorter.FinishInput(), kSortOk);
    std::vector<SortItem> out;
    EXPECT_EQ(Drain(&sorter, &out), SortNext::kEnd);
    EXPECT_EQ(out, Sorted(items));
  }
}

// Length 0 is rejected, calls out of order throw logic_error, and a single unspilled item comes
// back from the heap.
TEST(ExternalSorterTest, MisuseIsRefused) {
  EXPECT_THROW(SortItemType(0), std::invalid_argument);
  ExternalSorter sorter(SortItemType(4));
  EXPECT_THROW(sorter.Add(SortItem(5)), std::invalid_argument);
  SortItem item;
  EXPECT_THROW(sorter.Next(&item), std::logic_error);
  sorter.Add(SortItem{1, 2, 3, 4});
  ASSERT_EQ(sorter.FinishInput(), kSortOk);
  EXPECT_THROW(sorter.Add(SortItem(4)), std::logic_error);
  EXPECT_THROW(sorter.FinishInput(), std::logic_error);
  EXPECT_EQ(sorter.Next(&item), SortNext::kItem);
  EXPECT_EQ(item, (SortItem{1, 2, 3, 4}));
}

}  // namespace
}  // namespace ptf
