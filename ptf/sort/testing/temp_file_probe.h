// A FileSystem for the sorter's tests: wraps another one, counts and names
// the temporary files made through it, and can make reads of them fail or
// come back short.
#ifndef PTF_SORT_TESTING_TEMP_FILE_PROBE_H_
#define PTF_SORT_TESTING_TEMP_FILE_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/forwarding_file.h"

namespace ptf::testing {

enum class ReadMode {
  kNormal,
  kFail,   // every read answers kErrReadFault and delivers nothing
  kShort,  // every read silently delivers at most a third of what is asked
};

class TempFileProbe final : public platform::ForwardingFileSystem {
 public:
  explicit TempFileProbe(platform::FileSystem* base)
      : ForwardingFileSystem(base) {}

  // Applies to every temporary file made here, from the next read on.
  void set_read_mode(ReadMode mode) { *mode_ = mode; }
  // When set, CreateTempFile fails with kErrAccessDenied.
  void set_fail_create(bool fail) { fail_create_ = fail; }
  const std::vector<std::string>& temp_names() const { return names_; }

  int CreateTempFile(std::unique_ptr<platform::File>* file,
                     std::string* name) override {
    if (fail_create_) return platform::kErrAccessDenied;
    std::unique_ptr<platform::File> base_file;
    if (const int e = target()->CreateTempFile(&base_file, name)) return e;
    names_.push_back(*name);
    *file = std::make_unique<ProbeFile>(std::move(base_file), mode_);
    return platform::kErrNone;
  }

 private:
  class ProbeFile final : public platform::ForwardingFile {
   public:
    ProbeFile(std::unique_ptr<platform::File> base,
              std::shared_ptr<ReadMode> mode)
        : ForwardingFile(std::move(base)), mode_(std::move(mode)) {}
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
      return ForwardingFile::ReadAt(pos, buf, len, got);
    }

   private:
    std::shared_ptr<ReadMode> mode_;
  };

  std::shared_ptr<ReadMode> mode_ = std::make_shared<ReadMode>();
  bool fail_create_ = false;
  std::vector<std::string> names_;
};

}  // namespace ptf::testing

#endif  // PTF_SORT_TESTING_TEMP_FILE_PROBE_H_
