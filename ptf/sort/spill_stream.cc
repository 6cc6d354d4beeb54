/*
 * Holds spilled bytes in a fixed memory area until a write would run past it, then creates a
 * temporary file, copies the whole area to its start and continues there through a write buffer.
 * One position_ serves both reading and writing. In file mode, Read and Seek flush the buffer
 * first, so buffered bytes reach the file before anything reads them or the position jumps. A
 * failed write only sets write_failed_, which callers should check after a final FlushBuffer.
 */
#include "ptf/sort/spill_stream.h"

#include <algorithm>
#include <cstring>

namespace ptf {

SpillStream::SpillStream(platform::FileSystem* fs)
    : fs_(fs), memory_(std::make_unique<uint8_t[]>(kSpillMemorySize)) {}

SpillStream::~SpillStream() { Close(); }

void SpillStream::Write(const void* bytes, size_t n) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  if (!file_mode_) {
    if (position_ + n <= kSpillMemorySize) {
      if (n > 0) std::memcpy(memory_.get() + position_, in, n);
      position_ += n;
      memory_end_ = std::max(memory_end_, static_cast<size_t>(position_));
      return;
    }
    // Nothing sets file_mode_ back, so once here, later writes go to the file even if they would
    // fit in the area.
    MoveToFile();
  }
  WriteToFile(in, n);
}

void SpillStream::MoveToFile() {
  file_mode_ = true;
  // If the file cannot be made, every later WriteOut finds no file and sets the flag.
  if (fs_->CreateTempFile(&file_, &file_name_) != 0) {
    file_.reset();
    file_name_.clear();
    write_failed_ = true;
  } else {
    // The whole area goes out; bytes never written in it are zero.
    WriteOut(0, memory_.get(), kSpillMemorySize);
  }
  memory_.reset();
}

void SpillStream::WriteToFile(const uint8_t* bytes, size_t n) {
  // Writes larger than the buffer skip it, after it is flushed, so the file receives bytes in
  // position order.
  if (n > kSpillWriteBufferSize) {
    FlushBuffer();
    WriteOut(position_, bytes, n);
    position_ += n;
    return;
  }
  if (!write_buffer_) {
    write_buffer_ =
        std::make_unique_for_overwrite<uint8_t[]>(kSpillWriteBufferSize);
  }
  while (n > 0) {
    const size_t k = std::min(n, kSpillWriteBufferSize - buffer_fill_);
    std::memcpy(write_buffer_.get() + buffer_fill_, bytes, k);
    buffer_fill_ += k;
    position_ += k;
    bytes += k;
    n -= k;
    if (buffer_fill_ == kSpillWriteBufferSize) FlushBuffer();
  }
}

void SpillStream::WriteOut(uint64_t pos, const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  if (!file_) {
    write_failed_ = true;
    return;
  }
  size_t written = 0;
  if (file_->WriteAt(pos, bytes, n, &written) != 0 || written != n) {
    write_failed_ = true;
  }
}

void SpillStream::FlushBuffer() {
  if (buffer_fill_ == 0) return;
  // The buffered bytes end at position_, so they start buffer_fill_ bytes before it.
  WriteOut(position_ - buffer_fill_, write_buffer_.get(), buffer_fill_);
  buffer_fill_ = 0;
}

size_t SpillStream::Read(void* dest, size_t n) {
  if (!file_mode_) {
    // Only bytes written are handed out; the area is never read beyond.
    const size_t avail = position_ < memory_end_
                             ? memory_end_ - static_cast<size_t>(position_)
                             : 0;
    const size_t k = std::min(n, avail);
    if (k > 0) std::memcpy(dest, memory_.get() + position_, k);
    position_ += k;
    return k;
  }
  // Flushed first so that a read sees bytes still waiting in the write buffer.
  FlushBuffer();
  if (!file_) {
    read_failed_ = true;
    return 0;
  }
  size_t got = 0;
  if (file_->ReadAt(position_, dest, n, &got) != 0) read_failed_ = true;
  position_ += got;
  return got;
}

bool SpillStream::ReadFully(void* dest, size_t n) {
  auto* out = static_cast<uint8_t*>(dest);
  while (n > 0) {
    const size_t got = Read(out, n);
    // Zero bytes means the file has ended; either condition stops the loop, so it never spins on
    // empty reads.
    if (got == 0 || read_failed_) return false;
    out += got;
    n -= got;
  }
  return true;
}

void SpillStream::Seek(uint64_t position) {
  if (file_mode_) FlushBuffer();
  position_ = position;
}

void SpillStream::Close() {
  // After Close, reads take the file path, find no file and report a failure.
  file_mode_ = true;  // nothing more is kept in memory
  buffer_fill_ = 0;
  file_.reset();
  if (!file_name_.empty()) {
    // The file is closed, so nothing holds it; a failure here leaves only
    // an owner-only file in the temporary directory.
    fs_->Delete(file_name_);
    file_name_.clear();
  }
  memory_.reset();
  write_buffer_.reset();
}

}  // namespace ptf
