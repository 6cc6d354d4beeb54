/*
 * Wraps a File or a FileSystem and hands each call unchanged to the wrapped object, returning
 * exactly its answer, so a subclass overrides only what it intercepts. ForwardingFile owns its
 * target and destroys it with itself, while ForwardingFileSystem only borrows its target.
 * WriteGatherAt is not forwarded: the File default runs and ends in this object's WriteAt, so an
 * override of WriteAt also sees gathered writes.
 */
#include "platform/forwarding_file.h"

#include <utility>

namespace platform {

ForwardingFile::ForwardingFile(std::unique_ptr<File> target)
    : target_(std::move(target)) {}

ForwardingFile::~ForwardingFile() = default;

int ForwardingFile::ReadAt(uint64_t pos, void* buf, size_t len, size_t* got) {
  return target_->ReadAt(pos, buf, len, got);
}

int ForwardingFile::WriteAt(uint64_t pos, const void* buf, size_t len,
                            size_t* written) {
  return target_->WriteAt(pos, buf, len, written);
}

int ForwardingFile::Flush() { return target_->Flush(); }

int ForwardingFile::SetSize(uint64_t size) { return target_->SetSize(size); }

int ForwardingFile::GetSize(uint64_t* size) { return target_->GetSize(size); }

int ForwardingFile::LockRange(uint64_t offset, uint64_t len) {
  return target_->LockRange(offset, len);
}

int ForwardingFile::UnlockRange(uint64_t offset, uint64_t len) {
  return target_->UnlockRange(offset, len);
}

// Borrowed, not owned: the target must outlive this object, and files opened through it belong to
// the caller.
ForwardingFileSystem::ForwardingFileSystem(FileSystem* target)
    : target_(target) {}

ForwardingFileSystem::~ForwardingFileSystem() = default;

int ForwardingFileSystem::Open(const std::string& name,
                               const FileOpenOptions& options,
                               std::unique_ptr<File>* file) {
  return target_->Open(name, options, file);
}

int ForwardingFileSystem::Delete(const std::string& name) {
  return target_->Delete(name);
}

int ForwardingFileSystem::Rename(const std::string& from,
                                 const std::string& to) {
  return target_->Rename(from, to);
}

int ForwardingFileSystem::CreateTempFile(std::unique_ptr<File>* file,
                                         std::string* name) {
  return target_->CreateTempFile(file, name);
}

}  // namespace platform
