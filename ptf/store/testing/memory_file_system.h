// An in-memory platform::FileSystem for tests: files with sharing modes and
// byte-range locks per handle, directories that must exist, and injected
// failures.
#ifndef PTF_STORE_TESTING_MEMORY_FILE_SYSTEM_H_
#define PTF_STORE_TESTING_MEMORY_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace ptf::testing {

class MemoryFileSystem : public platform::FileSystem {
 public:
  struct FileData;

  MemoryFileSystem();
  ~MemoryFileSystem() override;

  // A name whose part before its last '/' is not empty needs that directory
  // to exist; otherwise opening it fails with kErrPathNotFound.
  void AddDirectory(const std::string& path) { directories_.insert(path); }

  // The bytes of a file (empty when missing) and whether it exists.
  std::vector<uint8_t> Bytes(const std::string& name) const;
  void SetBytes(const std::string& name, std::vector<uint8_t> bytes);
  bool Exists(const std::string& name) const;

  // The next Open of `name` fails with `error` (once).
  void FailNextOpen(const std::string& name, int error) {
    open_failures_[name] = error;
  }
  // Writes through any handle of `name` store at most `limit` bytes each.
  void LimitWrites(const std::string& name, size_t limit);
  // Reads / writes through any handle of `name` fail with `error` (0 to
  // stop).
  void FailReads(const std::string& name, int error);
  void FailWrites(const std::string& name, int error);

  int Open(const std::string& name, const platform::FileOpenOptions& options,
           std::unique_ptr<platform::File>* file) override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTempFile(std::unique_ptr<platform::File>* file,
                     std::string* name) override;

 private:
  std::map<std::string, std::shared_ptr<FileData>> files_;
  std::set<std::string> directories_;
  std::map<std::string, int> open_failures_;
  int temp_counter_ = 0;
};

}  // namespace ptf::testing

#endif  // PTF_STORE_TESTING_MEMORY_FILE_SYSTEM_H_
