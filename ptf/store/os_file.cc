/*
 * Maps open-mode bits and operating-system error numbers onto the platform file layer, and wraps
 * one platform handle as PtfOsFile. Open or Reopen sets the handle and the writable flag, and only
 * Open sets the cipher key. Every read and write then checks for whole 64-byte blocks and
 * enciphers or deciphers through that key. A write failure is kept in a sticky write error that
 * stops later writes until ClearWriteError or Reset.
 */
#include "ptf/store/os_file.h"

#include <vector>

#include "platform/errors.h"
#include "ptf/store/fail_codes.h"
#include "ptf/store/layout.h"
#include "ptf/store/ptf_fail.h"

namespace ptf {

namespace om = open_mode;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileOpenOptions;
using platform::FileShare;

// Any access value other than read, including 3, opens for read and write. Only bits 0x30 choose
// sharing, so 0x40 counts as 0x00 and shares fully, while 0x10 and 0x30 both deny all.
platform::FileOpenOptions CreatePathOptions(uint32_t mode) {
  FileOpenOptions o;
  o.access = (mode & om::kAccessMask) != om::kAccessRead
                 ? FileAccess::kReadWrite
                 : FileAccess::kRead;
  switch (mode & om::kShareKindMask) {
    case om::kShareDenyWrite:
      o.share = FileShare::kDenyWrite;  // others may read
      break;
    case om::kShareCompat:
      o.share = FileShare::kDenyNone;  // others may read and write
      break;
    default:
      o.share = FileShare::kDenyAll;
      break;
  }
  // Without kReplace an existing file is opened as it is; with it the file starts again at length
  // 0.
  o.disposition = (mode & om::kReplace) ? FileDisposition::kCreateAlways
                                        : FileDisposition::kOpenOrCreate;
  return o;
}

platform::FileOpenOptions OpenPathOptions(uint32_t mode) {
  FileOpenOptions o;
  switch (mode & om::kAccessMask) {
    case om::kAccessWrite:
      o.access = FileAccess::kWrite;
      break;
    case om::kAccessReadWrite:
      o.access = FileAccess::kReadWrite;
      break;
    default:  // 0 and 3 both read
      o.access = FileAccess::kRead;
      break;
  }
  // All three share bits count here: 0x30 denies reading, and 0x50, 0x60 and 0x70 fall to deny
  // all.
  switch (mode & om::kShareMask) {
    case om::kShareCompat:
    case om::kShareDenyNone:
      o.share = FileShare::kDenyNone;
      break;
    case om::kShareDenyWrite:
      o.share = FileShare::kDenyWrite;
      break;
    case om::kShareDenyRead:
      o.share = FileShare::kDenyRead;
      break;
    default:  // deny all, and share values that have no meaning
      o.share = FileShare::kDenyAll;
      break;
  }
  o.disposition = FileDisposition::kOpenExisting;
  return o;
}

// Example: a full disk comes back as 339, which is 300 plus its number in the tests, while an
// invalid name becomes 45 rather than its own number.
int ResultOfOsError(int os_error) {
  switch (os_error) {
    case 0:
      return 0;
    case platform::kErrFileNotFound:
    case platform::kErrPathNotFound:
    case platform::kErrTooManyOpenFiles:
    case platform::kErrAccessDenied:
    case platform::kErrMemoryCorrupted:
    case platform::kErrNotEnoughMemory:
      return os_error;  // the file error code of the same number and meaning
    case platform::kErrInvalidName:
      return file_error::kInvalidFilename;
    default:
      return file_error::kOsErrorBase + os_error;
  }
}

// Only a sharing violation is renamed on this path, so 67 becomes 367 here but 3 on the open path.
int MapCreatePathError(int os_error) {
  return os_error == file_error::kSharingViolation ? file_error::kAccessDenied
                                                   : ResultOfOsError(os_error);
}

int MapOpenPathError(int os_error) {
  switch (os_error) {
    case file_error::kSharingViolation:
      return file_error::kAccessDenied;
    case file_error::kBadNetworkName:
    case file_error::kBadPathName:
      return file_error::kPathNotFound;
    case file_error::kInvalidName:
      return file_error::kInvalidFilename;
    default:
      return ResultOfOsError(os_error);
  }
}

PtfOsFile::PtfOsFile(platform::FileSystem* fs, uint32_t clock_hundredths)
    : fs_(fs), reader_slot_(clock_hundredths % kReaderSlots) {}

int PtfOsFile::Open(const std::string& name, uint32_t mode,
                    std::string_view owner_password) {
  // Closing and forgetting the key first means a failed open leaves neither the old handle nor the
  // old key behind.
  Close();
  key_.reset();
  // The name is stored before the attempt, so name(), Reopen and Delete use it even after a
  // failure.
  name_ = name;
  int rc;
  if (mode & om::kCreate) {
    const FileOpenOptions options = CreatePathOptions(mode);
    writable_ = options.access != FileAccess::kRead;
    rc = MapCreatePathError(fs_->Open(name, options, &handle_));
  } else {
    // File names reach the file system as they are: there is no separate
    // OEM code page for file functions here.
    const FileOpenOptions options = OpenPathOptions(mode);
    writable_ = options.access != FileAccess::kRead;
    rc = MapOpenPathError(fs_->Open(name, options, &handle_));
  }
  if (rc != 0) {
    handle_.reset();
    return rc;
  }
  if (!owner_password.empty()) key_ = MakeCipherKey(owner_password);
  return 0;
}

// Always takes the open path, so the file must still exist. key_ is not touched, so an enciphered
// file stays readable.
int PtfOsFile::Reopen(uint32_t mode) {
  Close();
  const FileOpenOptions options = OpenPathOptions(mode);
  writable_ = options.access != FileAccess::kRead;
  const int rc = MapOpenPathError(fs_->Open(name_, options, &handle_));
  if (rc != 0) handle_.reset();
  return rc;
}

void PtfOsFile::Close() { handle_.reset(); }

void PtfOsFile::Reset() {
  Close();
  key_.reset();
  write_error_ = 0;
}

int PtfOsFile::Delete() {
  Close();
  return ResultOfOsError(fs_->Delete(name_));
}

void PtfOsFile::Truncate(int64_t position) {
  // A file opened for reading only is never cut: it must come out of the
  // run as it went in, and it may lie on a medium nobody can write.
  if (!handle_ || !writable_ || position < 0) return;
  handle_->SetSize(static_cast<uint64_t>(position));
}

int64_t PtfOsFile::Size() {
  if (!handle_) return 0;
  uint64_t size = 0;
  if (handle_->GetSize(&size) != 0) return 0;
  return static_cast<int64_t>(size);
}

size_t PtfOsFile::ReadAt(int64_t position, uint8_t* buffer, size_t length) {
  // The block check comes before the handle check. A bad length therefore fails even on a closed
  // file, while a negative position without a handle returns 0.
  if (length % kCipherBlockSize != 0) RaiseFail(fail::kReadNotBlocks);
  if (!handle_) return 0;
  if (position < 0) RaiseFail(fail::kSeek);
  size_t got = 0;
  if (handle_->ReadAt(static_cast<uint64_t>(position), buffer, length, &got) !=
      0) {
    RaiseFail(fail::kReadCall);
  }
  // A short read is returned undeciphered, because its last block may be incomplete.
  if (got == length && key_) DecipherBlocks({buffer, length}, *key_);
  return got;
}

void PtfOsFile::ReadExact(int64_t position, uint8_t* buffer, size_t length) {
  if (ReadAt(position, buffer, length) != length) RaiseFail(fail::kShortRead);
}

void PtfOsFile::WriteAt(int64_t position, const uint8_t* buffer,
                        size_t length) {
  if (length % kCipherBlockSize != 0) RaiseFail(fail::kWriteNotBlocks);
  // Once write_error_ is set, every later write is skipped until ClearWriteError or Reset, so the
  // first failure is the one reported.
  if (!handle_ || write_error_ != 0) return;
  if (position < 0) RaiseFail(fail::kSeek);
  if (!writable_) {
    write_error_ = file_error::kAccessDenied;
    return;
  }
  const uint8_t* out = buffer;
  std::vector<uint8_t> enciphered;
  if (key_) {
    // Enciphering works on a copy, so the caller's buffer keeps its plain bytes.
    enciphered.assign(buffer, buffer + length);
    EncipherBlocks(enciphered, *key_);
    out = enciphered.data();
  }
  size_t written = 0;
  const int rc =
      handle_->WriteAt(static_cast<uint64_t>(position), out, length, &written);
  if (rc != 0) {
    write_error_ = ResultOfOsError(rc);
  } else if (written < length) {
    write_error_ = file_error::kAccessDenied;
  }
}

void PtfOsFile::WriteGatherAt(int64_t position,
                              std::span<const platform::WritePiece> pieces) {
  // Every piece is checked and summed before anything is written, so one bad piece fails the call
  // with nothing written.
  size_t length = 0;
  for (const platform::WritePiece& piece : pieces) {
    if (piece.len % kCipherBlockSize != 0) RaiseFail(fail::kWriteNotBlocks);
    length += piece.len;
  }
  if (!handle_ || write_error_ != 0) return;
  if (position < 0) RaiseFail(fail::kSeek);
  if (!writable_) {
    write_error_ = file_error::kAccessDenied;
    return;
  }
  size_t written = 0;
  int rc;
  // With a key, the pieces are joined into one buffer, enciphered as a whole and written with a
  // single plain write. Without a key they go out as they are in one gathered write.
  if (key_) {
    std::vector<uint8_t> enciphered;
    enciphered.reserve(length);
    for (const platform::WritePiece& piece : pieces) {
      const auto* bytes = static_cast<const uint8_t*>(piece.data);
      enciphered.insert(enciphered.end(), bytes, bytes + piece.len);
    }
    EncipherBlocks(enciphered, *key_);
    rc = handle_->WriteAt(static_cast<uint64_t>(position), enciphered.data(),
                          length, &written);
  } else {
    rc = handle_->WriteGatherAt(static_cast<uint64_t>(position), pieces.data(),
                                pieces.size(), &written);
  }
  if (rc != 0) {
    write_error_ = ResultOfOsError(rc);
  } else if (written < length) {
    write_error_ = file_error::kAccessDenied;
  }
}

int PtfOsFile::Flush() {
  return handle_ ? ResultOfOsError(handle_->Flush()) : 0;
}

int PtfOsFile::LockRange(uint64_t offset, uint64_t length) {
  if (!handle_) return 0;
  // The handle's code is returned unmapped, unlike the results of the other calls.
  return handle_->LockRange(offset, length);
}

void PtfOsFile::UnlockRange(uint64_t offset, uint64_t length) {
  if (handle_) handle_->UnlockRange(offset, length);
}

}  // namespace ptf
