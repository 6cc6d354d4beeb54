// Bases for wrappers of File and FileSystem that change only a few calls:
// every call goes on unchanged to the wrapped object, and a wrapper
// overrides just the ones it intercepts.
//
//   class CountingFile final : public platform::ForwardingFile {
//    public:
//     using ForwardingFile::ForwardingFile;
//     int Flush() override { ++flushes; return ForwardingFile::Flush(); }
//     int flushes = 0;
//   };
#ifndef PLATFORM_FORWARDING_FILE_H_
#define PLATFORM_FORWARDING_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace platform {

// A File that owns `target` (not null) and passes every call to it.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> target);
  ~ForwardingFile() override;
  ForwardingFile(const ForwardingFile&) = delete;
  ForwardingFile& operator=(const ForwardingFile&) = delete;

  // The wrapped file; it lives as long as this object.
  File* target() const { return target_.get(); }

  // Each answers exactly what the same call on target() answers.
  int ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) override;
  int WriteAt(uint64_t pos, const void* buf, size_t len,
              size_t* written) override;
  int Flush() override;
  int SetSize(uint64_t size) override;
  int GetSize(uint64_t* size) override;
  int LockRange(uint64_t offset, uint64_t len) override;
  int UnlockRange(uint64_t offset, uint64_t len) override;

 private:
  const std::unique_ptr<File> target_;
};

// A FileSystem that passes every call to `target` (not owned, not null; it
// must outlive this object). Files it opens are the target's own.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem* target);
  ~ForwardingFileSystem() override;
  ForwardingFileSystem(const ForwardingFileSystem&) = delete;
  ForwardingFileSystem& operator=(const ForwardingFileSystem&) = delete;

  // The wrapped file system.
  FileSystem* target() const { return target_; }

  // Each answers exactly what the same call on target() answers.
  int Open(const std::string& name, const FileOpenOptions& options,
           std::unique_ptr<File>* file) override;
  int Delete(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTempFile(std::unique_ptr<File>* file, std::string* name) override;

 private:
  FileSystem* const target_;
};

}  // namespace platform

#endif  // PLATFORM_FORWARDING_FILE_H_
