// A FileSystem for the sorter's tests: wraps another one, counts and names
// the temporary files made through it, and can make reads of them fail or
// come back short.
#ifndef PTF_SORT_TESTING_TEMP_FILE_PROBE_H_
#define PTF_SORT_TESTING_TEMP_FILE_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"

namespace ptf::testing {

enum class ReadMode {
  kNormal,
  kFail,   // every read answers kErrReadFault and delivers nothing
  kShort,  // every read silently delivers at most a third of what is asked
};

class TempFileProbe final : public platform::FileSystem {
 public:
  explicit TempFileProbe(platform::FileSystem* base) : base_(base) {}

  // Applies to every temporary file made here, from the next read on.
  void set_read_mode(ReadMode mode) { *mode_ = mode; }
  // When set, CreateTempFile fails with kErrAccessDenied.
  void set_fail_create(bool fail) { fail_create_ = fail; }
  const std::vector<std::string>& temp_names() const { return names_; }

  int Open(const std::string& name, const platform::FileOpenOptions& options,
           std::unique_ptr<platform::File>* file) override {
    return base_->Open(name, options, file);
  }
  int Delete(const std::string& name) override { return base_->Delete(name); }
  int CreateTempFile(std::unique_ptr<platform::File>* file,
                     std::string* name) override {
    if (fail_create_) return platform::kErrAccessDenied;
    std::unique_ptr<platform::File> base_file;
    if (const int e = base_->CreateTempFile(&base_file, name)) return e;
    names_.push_back(*name);
    *file = std::make_unique<ProbeFile>(std::move(base_file), mode_);
    return platform::kErrNone;
  }

 private:
  class ProbeFile final : public platform::File {
   public:
    ProbeFile(std::unique_ptr<platform::File> base,
              std::shared_ptr<ReadMode> mode)
        : base_(std::move(base)), mode_(std::move(mode)) {}
    int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override {
      *got = 0;
      switch (*mode_) {
        case ReadMode::kFail:
          return platform::kErrReadFault;
        case ReadMode::kShort:
          len = len > 3 ? len / 3 : len;
          break;
        case ReadMode::kNormal:
          break;
      }
      return base_->ReadAt(pos, buf, len, got);
    }
    int WriteAt(uint64_t pos, const void* buf, size_t len,
                size_t* written) override {
      return base_->WriteAt(pos, buf, len, written);
    }
    int Flush() override { return base_->Flush(); }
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
    std::shared_ptr<ReadMode> mode_;
  };

  platform::FileSystem* const base_;
  std::shared_ptr<ReadMode> mode_ = std::make_shared<ReadMode>();
  bool fail_create_ = false;
  std::vector<std::string> names_;
};

}  // namespace ptf::testing

#endif  // PTF_SORT_TESTING_TEMP_FILE_PROBE_H_
