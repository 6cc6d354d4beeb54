#include "ptf/commit/testing/crash_file_system.h"

namespace ptf::testing {

namespace {

class CrashFile final : public platform::File {
 public:
  CrashFile(std::unique_ptr<platform::File> base, CrashFileSystem* fs)
      : base_(std::move(base)), fs_(*fs) {}

  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
    return base_->ReadAt(pos, buf, len, got);
  }
  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override {
    fs_.Count();
    return base_->WriteAt(pos, buf, len, written);
  }
  int Flush() override {
    fs_.Count();
    return base_->Flush();
  }
  int SetSize(uint64_t size) override { return base_->SetSize(size); }
  int GetSize(uint64_t* size) override { return base_->GetSize(size); }
  int LockRange(uint64_t offset, uint64_t len) override {
    return base_->LockRange(offset, len);
  }
  int UnlockRange(uint64_t offset, uint64_t len) override {
    return base_->UnlockRange(offset, len);
  }

 private:
  std::unique_ptr<platform::File> base_;
  CrashFileSystem& fs_;
};

}  // namespace

int CrashFileSystem::Open(const std::string& name,
                          const platform::FileOpenOptions& options,
                          std::unique_ptr<platform::File>* file) {
  std::unique_ptr<platform::File> base;
  const int rc = base_->Open(name, options, &base);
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
