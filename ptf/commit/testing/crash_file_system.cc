/*
 * Wraps each file opened through CrashFileSystem so that every write, gathered write and flush
 * first passes through Count. Count throws SimulatedCrash at the armed call and on every call
 * after it. A gathered write that is the armed call first writes a sector-aligned half of its
 * bytes, so the file keeps a torn prefix before the throw.
 */
#include "ptf/commit/testing/crash_file_system.h"

#include <algorithm>
#include <utility>

namespace ptf::testing {

namespace {

constexpr size_t kSector = 512;

class CrashFile final : public platform::ForwardingFile {
 public:
  CrashFile(std::unique_ptr<platform::File> base, CrashFileSystem* fs)
      : ForwardingFile(std::move(base)), fs_(*fs) {}

  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    fs_.Count();
    return ForwardingFile::WriteAt(pos, buf, len, written);
  }
  // A crash inside a gathered write leaves a prefix of it: the first half
  // of its 512-byte sectors reach the file, the rest does not.
  int WriteGatherAt(uint64_t pos, const platform::WritePiece* pieces,
                    size_t count, size_t* written) override {
    if (fs_.CrashesNext()) {
      size_t total = 0;
      for (size_t i = 0; i < count; ++i) total += pieces[i].len;
      // Half the total, rounded down to whole sectors: 3000 bytes give 1500, then 1024; under 1024
      // bytes keep is 0 and nothing is written.
      size_t keep = total / 2 / kSector * kSector;
      size_t at = 0;
      for (size_t i = 0; i < count && keep > 0; ++i) {
        const size_t part = std::min(keep, pieces[i].len);
        size_t done = 0;
        // The qualified call skips CrashFile::WriteAt, so the torn prefix is neither counted nor
        // able to throw.
        ForwardingFile::WriteAt(pos + at, pieces[i].data, part, &done);
        at += part;
        keep -= part;
      }
    }
    // Because CrashesNext was true, this Count throws and the full gathered write never runs.
    fs_.Count();
    return target()->WriteGatherAt(pos, pieces, count, written);
  }
  int Flush() override {
    fs_.Count();
    return ForwardingFile::Flush();
  }

 private:
  CrashFileSystem& fs_;
};

}  // namespace

int CrashFileSystem::Open(const std::string& name,
                          const platform::FileOpenOptions& options,
                          std::unique_ptr<platform::File>* file) {
  std::unique_ptr<platform::File> base;
  const int rc = target()->Open(name, options, &base);
  if (rc != 0) return rc;
  *file = std::make_unique<CrashFile>(std::move(base), this);
  return 0;
}

void CrashFileSystem::Count() {
  ++calls_;
  // Once crashed_ is set, every later call throws until CrashAt rearms or disarms.
  if (crashed_ || (crash_at_ != 0 && calls_ >= crash_at_)) {
    crashed_ = true;
    throw SimulatedCrash{};
  }
}

}  // namespace ptf::testing
