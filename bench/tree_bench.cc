// Benchmark of the record tree with the commit: insertion through a cursor
// in key order and by search in random order, each set committed once, then
// reading everything back in key order and by exact search.
//
//   tree_bench [RECORDS [DIRECTORY]]
//
// RECORDS per set (default 1000000), 40-byte keys and 100-byte data; the
// file is made in DIRECTORY (default $TMPDIR or /tmp) and removed at the
// end. Each phase reports records per second, CPU time, the peak resident
// memory of the process (getrusage) and the bytes written to the file; the
// reading phases also report the largest number of clean pages in the
// cache and how far the resident memory grew while they ran, which the
// cache's trimming keeps bounded.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/process_usage.h"
#include "platform/file.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/store/ptf_fail.h"
#include "ptf/tree/cursor.h"
#include "ptf/tree/record_tree.h"

namespace {

constexpr size_t kKeyLength = 40;
constexpr size_t kDataLength = 100;
namespace om = ptf::open_mode;
constexpr uint32_t kCreateMode =
    om::kCreate | om::kReplace | om::kAccessReadWrite | om::kShareDenyNone;

// The current resident memory in KiB (Linux).
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Key of record `n` of set `set` ('S' in key order, 'R' random): the set
// letter and the number in decimal, zero-padded to 40 bytes.
std::vector<uint8_t> KeyOf(char set, uint64_t n) {
  char text[kKeyLength + 1];
  std::snprintf(text, sizeof text, "%c%039llu", set,
                static_cast<unsigned long long>(n));
  return std::vector<uint8_t>(text, text + kKeyLength);
}

std::vector<uint8_t> DataOf(uint64_t n) {
  std::vector<uint8_t> data(kDataLength);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(n * 131 + i * 7);
  }
  return data;
}

// The numbers of the random set: distinct, spread over a wide range, in
// random order.
std::vector<uint64_t> RandomNumbers(size_t count) {
  std::vector<uint64_t> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 0);
  for (uint64_t& n : numbers) n = n * 7919 + 13;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937_64(42));
  return numbers;
}

class Phase {
 public:
  explicit Phase(const char* name)
      : name_(name),
        start_(std::chrono::steady_clock::now()),
        cpu_(bench::CpuSeconds()),
        written_(platform::GetIoStats().bytes_written),
        resident_(ResidentKiB()) {}

  // Samples the resident memory and the clean pages of `cache`.
  void Sample(const ptf::PtfPageCache& cache) {
    max_resident_ = std::max(max_resident_, ResidentKiB());
    max_clean_ = std::max(max_clean_, cache.clean_count());
    sampled_ = true;
  }

  double commit_seconds = -1;

  void Report(size_t records) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_)
            .count();
    std::printf(
        "%-26s %9zu records %8.2f s %11.0f records/s  cpu %7.2f s  peak rss "
        "%7ld MiB  written %8.1f MiB",
        name_, records, seconds, records / seconds, bench::CpuSeconds() - cpu_,
        bench::PeakResidentKiB() / 1024,
        static_cast<double>(platform::GetIoStats().bytes_written - written_) /
            (1 << 20));
    if (commit_seconds >= 0)
      std::printf("  of it commit %.2f s", commit_seconds);
    if (sampled_) {
      std::printf("  max clean pages %u  rss growth %ld KiB", max_clean_,
                  std::max(0L, max_resident_ - resident_));
    }
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  const char* name_;
  std::chrono::steady_clock::time_point start_;
  double cpu_;
  uint64_t written_;
  long resident_;
  long max_resident_ = 0;
  uint32_t max_clean_ = 0;
  bool sampled_ = false;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "tree_bench: %s\n", text.c_str());
  std::exit(1);
}

// Commits and ends the write; returns the seconds the commit took.
double Commit(ptf::CommitProtocol& protocol, ptf::PtfFile& file) {
  const auto start = std::chrono::steady_clock::now();
  if (const int rc = protocol.Commit(file); rc != 0) {
    Die("commit failed with " + std::to_string(rc));
  }
  protocol.EndWrite(file);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

int Run(size_t count, const std::string& directory) {
  const std::string name = directory + "/tree_bench.ptf";
  platform::FileSystem* fs = platform::DefaultFileSystem();
  ptf::PtfTreeHooks tree;
  ptf::CommitProtocol protocol(fs, &tree);
  auto file =
      std::make_unique<ptf::PtfFile>(fs, &protocol, tree.NewRecordSets());
  if (const int rc = file->Open(name, kCreateMode, ""); rc != 0) {
    Die("cannot create " + name + ": " + std::to_string(rc));
  }
  std::printf("%zu records per set, %zu-byte keys, %zu-byte data\n", count,
              kKeyLength, kDataLength);

  {
    Phase phase("insert in key order");
    protocol.BeginWrite(*file);
    {
      ptf::PtfCursor cursor(file.get());
      for (uint64_t n = 0; n < count; ++n) {
        ptf::CursorInsert(cursor, ptf::MakeRecord(KeyOf('S', n), DataOf(n)));
      }
    }
    phase.commit_seconds = Commit(protocol, *file);
    phase.Report(count);
  }
  const std::vector<uint64_t> random_numbers = RandomNumbers(count);
  {
    Phase phase("insert in random order");
    protocol.BeginWrite(*file);
    for (uint64_t n : random_numbers) {
      ptf::InsertRecord(*file, ptf::MakeRecord(KeyOf('R', n), DataOf(n)));
    }
    phase.commit_seconds = Commit(protocol, *file);
    phase.Report(count);
  }

  // Reading starts from a file opened afresh, as another station would.
  file->Destroy();
  file = std::make_unique<ptf::PtfFile>(fs, &protocol, tree.NewRecordSets());
  if (const int rc = file->Open(name, om::kShareDenyNone, ""); rc != 0) {
    Die("cannot open " + name + ": " + std::to_string(rc));
  }
  {
    Phase phase("read in key order");
    size_t seen = 0;
    ptf::RecordPtr first = ptf::MakeRecord(std::span<const uint8_t>{});
    const ptf::RecordNode* record = ptf::FindNext(*file, *first);
    std::vector<uint64_t> sorted_random = random_numbers;
    std::sort(sorted_random.begin(), sorted_random.end());
    for (; record != nullptr; record = ptf::FindNext(*file, *record)) {
      // 'R' keys come first, then 'S' keys.
      const bool random_set = seen < count;
      const uint64_t n = random_set ? sorted_random[seen] : seen - count;
      if (!std::ranges::equal(record->key(),
                              KeyOf(random_set ? 'R' : 'S', n)) ||
          !std::ranges::equal(record->data(), DataOf(n))) {
        Die("record " + std::to_string(seen) + " differs");
      }
      if (++seen % 4096 == 0) phase.Sample(file->cache());
    }
    if (seen != 2 * count) Die("read " + std::to_string(seen) + " records");
    protocol.Release(*file);
    phase.Report(seen);
  }
  {
    Phase phase("read by exact search");
    std::vector<std::pair<char, uint64_t>> keys;
    keys.reserve(2 * count);
    for (uint64_t n = 0; n < count; ++n) keys.emplace_back('S', n);
    for (uint64_t n : random_numbers) keys.emplace_back('R', n);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
    size_t found = 0;
    for (const auto& [set, n] : keys) {
      ptf::PtfPage* leaf = nullptr;
      const ptf::RecordNode* record =
          ptf::FindExactInLeaf(*file, KeyOf(set, n), &leaf);
      if (record == nullptr || !std::ranges::equal(record->data(), DataOf(n))) {
        Die("record " + std::string(1, set) + std::to_string(n) + " missing");
      }
      if (++found % 4096 == 0) phase.Sample(file->cache());
    }
    protocol.Release(*file);
    phase.Report(found);
  }
  file->Destroy();
  file.reset();
  fs->Delete(name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const char* tmp = std::getenv("TMPDIR");
  const std::string directory =
      argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  if (count == 0) Die("usage: tree_bench [RECORDS [DIRECTORY]]");
  try {
    return Run(count, directory);
  } catch (const ptf::PtfFail& e) {
    Die(e.what());
  }
}
