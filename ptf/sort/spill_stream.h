// SpillStream: where the external sorter writes its sorted runs. It stays in
// memory while everything written lies within its first 16384 bytes and
// moves to a temporary file when a write would reach beyond them, so a
// small sort never touches the disk.
#ifndef PTF_SORT_SPILL_STREAM_H_
#define PTF_SORT_SPILL_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace ptf {

// Size of the memory area of a stream in memory mode.
inline constexpr size_t kSpillMemorySize = 16384;
// Size of the write buffer of a stream in file mode.
inline constexpr size_t kSpillWriteBufferSize = 16384;

// A byte stream with a position. Not thread-safe.
class SpillStream {
 public:
  // `fs` (not owned, must outlive the stream) creates and deletes the
  // temporary file.
  explicit SpillStream(platform::FileSystem* fs);

  // Closes the stream (see Close).
  ~SpillStream();

  SpillStream(const SpillStream&) = delete;
  SpillStream& operator=(const SpillStream&) = delete;

  // Writes `n` bytes at the position and advances it. A write that reaches
  // beyond the memory area moves the stream to a new temporary file (unique
  // name, owner-only, in the temporary directory). In file mode small writes
  // collect in the write buffer. Any write of the file that fails or falls
  // short, and a temporary file that cannot be created, set write_failed();
  // the bytes concerned are lost.
  void Write(const void* bytes, size_t n);

  // Reads up to `n` bytes at the position into `dest`, advances the position
  // by the number read and returns it. Answers fewer than `n` at the end of
  // the bytes written; a failed file read also sets read_failed(). Reading
  // writes out the write buffer first.
  size_t Read(void* dest, size_t n);

  // Reads exactly `n` bytes, going on after transfers that deliver less.
  // False when the stream ends or fails first.
  bool ReadFully(void* dest, size_t n);

  // Sets the position, counted from the start. Writes out the write buffer
  // first.
  void Seek(uint64_t position);

  // Writes out the write buffer. write_failed() covers every byte written so
  // far only after this.
  void FlushBuffer();

  // Closes and deletes the temporary file and releases the memory area and
  // the write buffer. Later writes fail and later reads find nothing.
  void Close();

  uint64_t position() const { return position_; }
  // True while the stream holds an open temporary file.
  bool in_file() const { return file_ != nullptr; }
  // The temporary file's name; empty before the move to a file and after
  // Close.
  const std::string& file_name() const { return file_name_; }
  bool write_failed() const { return write_failed_; }
  bool read_failed() const { return read_failed_; }

 private:
  void MoveToFile();
  void WriteToFile(const uint8_t* bytes, size_t n);
  // One transfer to the file at `pos`; sets write_failed_ unless all `n`
  // bytes were written.
  void WriteOut(uint64_t pos, const uint8_t* bytes, size_t n);

  platform::FileSystem* const fs_;
  uint64_t position_ = 0;

  // Memory mode: the area and the highest end written so far.
  bool file_mode_ = false;
  std::unique_ptr<uint8_t[]> memory_;
  size_t memory_end_ = 0;

  // File mode. The buffer holds the bytes just before position_.
  std::unique_ptr<platform::File> file_;
  std::string file_name_;
  std::unique_ptr<uint8_t[]> write_buffer_;  // allocated on first use
  size_t buffer_fill_ = 0;

  bool write_failed_ = false;
  bool read_failed_ = false;
};

}  // namespace ptf

#endif  // PTF_SORT_SPILL_STREAM_H_
