#include "ptf/commit/testing/crash_file_system.h"

#include <utility>

namespace ptf::testing {

namespace {

class CrashFile final : public platform::ForwardingFile {
 public:
  CrashFile(std::unique_ptr<platform::File> base, CrashFileSystem* fs)
      : ForwardingFile(std::move(base)), fs_(*fs) {}

  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    fs_.Count();
    return ForwardingFile::WriteAt(pos, buf, len, written);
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
  if (crashed_ || (crash_at_ != 0 && calls_ >= crash_at_)) {
    crashed_ = true;
    throw SimulatedCrash{};
  }
}

}  // namespace ptf::testing
