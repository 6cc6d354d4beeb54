// A fresh directory for a test's files, removed with everything in it when
// the object goes. Made under $TMPDIR, or /tmp when that is not set (on
// Windows: the system's directory for temporary files). Its name is written
// with '/' between parts on every system.
#ifndef PLATFORM_TESTING_SCOPED_TEMP_DIR_H_
#define PLATFORM_TESTING_SCOPED_TEMP_DIR_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

class ScopedTempDir {
 public:
  ScopedTempDir() {
#ifdef _WIN32
    // No mkdtemp: try random names until one is new.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / ("ptf-test-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate.generic_string();
      }
    }
    if (path_.empty()) {
      throw std::runtime_error("cannot make a temporary directory");
    }
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
    pattern += "/ptf-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = pattern;
#endif
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

  // The full name of `leaf` inside the directory.
  std::string Name(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_SCOPED_TEMP_DIR_H_
