// PtfOsFile: the operating-system file under one open PTF file, with
// positioned reads and writes in 64-byte blocks, the optional encipherment
// of every block, and the station's reader slot.
#ifndef PTF_STORE_OS_FILE_H_
#define PTF_STORE_OS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "ptf/store/cipher.h"

namespace ptf {

// Bits of an open mode.
namespace open_mode {
inline constexpr uint32_t kAccessMask = 0x03;  // 0 read, 1 write, 2 both
inline constexpr uint32_t kAccessRead = 0x00;
inline constexpr uint32_t kAccessWrite = 0x01;
inline constexpr uint32_t kAccessReadWrite = 0x02;
inline constexpr uint32_t kShareMask = 0x70;
inline constexpr uint32_t kShareCompat = 0x00;
inline constexpr uint32_t kShareDenyAll = 0x10;
inline constexpr uint32_t kShareDenyWrite = 0x20;
inline constexpr uint32_t kShareDenyRead = 0x30;
inline constexpr uint32_t kShareDenyNone = 0x40;
// The share bits that tell shared (0), deny-write (0x20) and exclusive
// files apart.
inline constexpr uint32_t kShareKindMask = 0x30;
inline constexpr uint32_t kCreate = 0x100;   // open through the create path
inline constexpr uint32_t kReplace = 0x200;  // replace an existing file
// A mode below this has no share bits; deny none is added.
inline constexpr uint32_t kNoShareBelow = 0x10;
}  // namespace open_mode

// Error numbers the OS file reports or maps.
namespace file_error {
inline constexpr int kAccessDenied = 5;
inline constexpr int kPathNotFound = 3;
inline constexpr int kInvalidFilename = 45;
inline constexpr int kSharingViolation = 32;
inline constexpr int kBadNetworkName = 67;
inline constexpr int kBadPathName = 161;
inline constexpr int kInvalidName = 123;
// Result codes above this stand for operating-system errors (300 + n).
inline constexpr int kOsErrorBase = 300;
}  // namespace file_error

// How the create path (mode has open_mode::kCreate) opens a file.
platform::FileOpenOptions CreatePathOptions(uint32_t mode);
// How the open path opens an existing file.
platform::FileOpenOptions OpenPathOptions(uint32_t mode);
// The result code an operating-system error stands for: the file error
// code of the same meaning where there is one (2 File Not Found, 3 Path Not
// Found, 4 Too Many Open Files, 5 Access Denied, 7 Memory Corrupted, 8
// Insufficient Memory, and 45 Invalid Filename for an invalid name),
// otherwise 300 + the error ("Handle Disk Full" for a
// full disk, "Write Protect" for a read-only medium). Every OS error the
// engine returns as a result goes through here, so that a raw OS number is
// never reported as a file error code that means something else.
int ResultOfOsError(int os_error);

// The result of a failed open through the create path / the open path.
int MapCreatePathError(int os_error);
int MapOpenPathError(int os_error);

class PtfOsFile {
 public:
  // The reader slot starts at `clock_hundredths` mod 1023.
  PtfOsFile(platform::FileSystem* fs, uint32_t clock_hundredths);
  ~PtfOsFile() = default;
  PtfOsFile(PtfOsFile&&) = default;
  PtfOsFile& operator=(PtfOsFile&&) = default;

  // Opens `name` with `mode` (open_mode bits) through the create path or
  // the open path. Returns 0 or the mapped error code. A successful open
  // with a non-empty owner password keys the cipher. The name is kept
  // whatever the result. A file opened with read access only is never
  // written or cut through this object (see WriteAt and Truncate).
  int Open(const std::string& name, uint32_t mode,
           std::string_view owner_password);

  // Closes the handle and opens the kept name again through the open path
  // with `mode`; the cipher key stays. Returns 0 or the mapped error; on
  // failure the file has no handle.
  int Reopen(uint32_t mode);

  // Closes the handle, if any.
  void Close();

  // Closes the handle, if any, and deletes the file by name. Returns 0 or
  // the OS error's result code (ResultOfOsError).
  int Delete();

  // Sets the end of the file at `position`; nothing without a handle or
  // when the file was opened with read access only.
  void Truncate(int64_t position);

  // The file length in bytes; 0 without a handle.
  int64_t Size();

  // Reads `length` bytes at `position`; returns the number read (0 without
  // a handle). `length` must be a multiple of 64 (fail::kReadNotBlocks).
  // Fails with fail::kSeek for a position the file cannot have and
  // fail::kReadCall when the read call fails. When the whole length was
  // read from an enciphered file, the blocks are deciphered.
  size_t ReadAt(int64_t position, uint8_t* buffer, size_t length);

  // ReadAt that fails with fail::kShortRead unless all bytes come back.
  void ReadExact(int64_t position, uint8_t* buffer, size_t length);

  // Writes `length` bytes (a multiple of 64, fail::kWriteNotBlocks) at
  // `position`, enciphered when the file has a key; the caller's bytes are
  // not changed. Does nothing without a handle or while the write error is
  // set. A failed write sets the write error to the OS error's result code
  // (ResultOfOsError), a short one to 5; on a file opened with read access
  // only nothing is written and the write error becomes 5.
  void WriteAt(int64_t position, const uint8_t* buffer, size_t length);

  // Writes `pieces` (each a multiple of 64 bytes) one after the other from
  // `position` with one gathered write of the handle; otherwise as WriteAt.
  void WriteGatherAt(int64_t position,
                     std::span<const platform::WritePiece> pieces);

  // Durability barrier; nothing without a handle. Returns 0 or the OS
  // error's result code; callers that need nothing durable may ignore it, the
  // commit does not arm or disarm its log over a failed flush.
  int Flush();

  // Exclusive non-blocking lock of a byte range; 0 without a handle, else 0
  // or the OS error code. Unlock ignores errors.
  int LockRange(uint64_t offset, uint64_t length);
  void UnlockRange(uint64_t offset, uint64_t length);

  // Closes the handle and forgets the cipher key and the write error, as a
  // fresh OS file; the name and the reader slot stay.
  void Reset();

  bool is_open() const { return handle_ != nullptr; }
  // Whether the handle was opened with write access.
  bool writable() const { return handle_ != nullptr && writable_; }
  // The open handle (null without one), for copying the file's bytes as
  // they are on disk.
  platform::File* handle() const { return handle_.get(); }
  bool has_key() const { return key_.has_value(); }
  const std::string& name() const { return name_; }
  int write_error() const { return write_error_; }
  void ClearWriteError() { write_error_ = 0; }
  uint32_t reader_slot() const { return reader_slot_; }
  void set_reader_slot(uint32_t slot) { reader_slot_ = slot % kReaderSlots; }

  // The number of reader slots.
  static constexpr uint32_t kReaderSlots = 1023;

 private:
  platform::FileSystem* fs_;
  int write_error_ = 0;
  std::string name_;
  uint32_t reader_slot_;
  std::unique_ptr<platform::File> handle_;
  bool writable_ = false;  // the handle was opened with write access
  std::optional<CipherKey> key_;
};

}  // namespace ptf

#endif  // PTF_STORE_OS_FILE_H_
