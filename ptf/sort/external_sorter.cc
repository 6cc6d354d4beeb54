#include "ptf/sort/external_sorter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ptf/store/layout.h"

namespace ptf {

// --- SortItemType -----------------------------------------------------------

SortItemType::SortItemType(size_t length) : length_(length) {
  // A run holds at most kMaxHeldBytes plus one item, and its byte count is
  // 32 bits wide.
  if (length < 1 ||
      length > std::numeric_limits<uint32_t>::max() - kMaxHeldBytes) {
    throw std::invalid_argument("sort item length out of range");
  }
}

int SortItemType::Compare(const uint8_t* a, const uint8_t* b) const {
  const int c = std::memcmp(a, b, length_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void SortItemType::Write(const uint8_t* item, SpillStream* stream) const {
  stream->Write(item, length_);
}

bool SortItemType::Read(RunReader* reader, SortItem* item) const {
  item->resize(length_);
  return reader->Read(item->data(), length_);
}

// --- RunReader
// ----------------------------------------------------------------

RunReader::RunReader(SpillStream* stream, uint64_t start, uint64_t end)
    : stream_(stream), position_(start), end_(end) {}

SortNext RunReader::Advance(const SortItemType& type) {
  if (position_ >= end_) {
    current_ = SortItem();
    return SortNext::kEnd;
  }
  if (end_ - position_ < type.Size()) return SortNext::kFailed;
  return type.Read(this, &current_) ? SortNext::kItem : SortNext::kFailed;
}

bool RunReader::Read(void* dest, size_t n) {
  auto* out = static_cast<uint8_t*>(dest);
  while (n > 0) {
    if (buffer_index_ < buffer_fill_) {
      const size_t k = std::min(n, buffer_fill_ - buffer_index_);
      std::memcpy(out, buffer_.get() + buffer_index_, k);
      buffer_index_ += k;
      position_ += k;
      out += k;
      n -= k;
      continue;
    }
    stream_->Seek(position_);
    if (n >= kRunReaderBufferSize) {
      // Straight into the destination.
      if (!stream_->ReadFully(out, n)) return false;
      position_ += n;
      return true;
    }
    // The fill may run past the end of the run or of the stream; only the
    // bytes it actually delivered are handed out.
    if (!buffer_) {
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kRunReaderBufferSize);
    }
    buffer_index_ = 0;
    buffer_fill_ = stream_->Read(buffer_.get(), kRunReaderBufferSize);
    if (buffer_fill_ == 0 || stream_->read_failed()) {
      buffer_fill_ = 0;
      return false;
    }
  }
  return true;
}

// --- ExternalSorter
// -----------------------------------------------------------

int ExternalSorter::SlotCompare::operator()(uint32_t a, uint32_t b) const {
  return sorter->type_.Compare(sorter->Slot(a), sorter->Slot(b));
}

int ExternalSorter::ReaderCompare::operator()(
    const std::unique_ptr<RunReader>& a,
    const std::unique_ptr<RunReader>& b) const {
  return type->Compare(a->current().data(), b->current().data());
}

ExternalSorter::ExternalSorter(SortItemType type, platform::FileSystem* fs)
    : type_(type),
      fs_(fs),
      items_(SlotCompare{this}),
      readers_(ReaderCompare{&type_}) {}

ExternalSorter::~ExternalSorter() = default;

const uint8_t* ExternalSorter::Slot(uint32_t slot) const {
  return arena_.data() + size_t{slot} * type_.Size();
}

void ExternalSorter::Add(std::span<const uint8_t> item) {
  if (phase_ != Phase::kInput) {
    throw std::logic_error("ExternalSorter::Add after FinishInput");
  }
  const size_t length = type_.Size();
  if (item.size() != length) {
    throw std::invalid_argument("sort item of the wrong length");
  }
  if (items_.size() >= items_.limit() || bytes_held_ > kMaxHeldBytes) {
    SpillRun();
  }
  if (arena_.capacity() == 0) {
    // Room for the most items ever held at once, so the arena never moves
    // or overshoots the budget by growing.
    const size_t most = std::min(kMaxHeldBytes / length + 1, items_.limit());
    arena_.reserve(most * length);
  }
  const auto slot = static_cast<uint32_t>(arena_.size() / length);
  arena_.insert(arena_.end(), item.begin(), item.end());
  items_.Push(slot);  // cannot refuse: the heap was below its limit
  bytes_held_ += length;
}

void ExternalSorter::SpillRun() {
  if (items_.empty()) return;
  if (!stream_) stream_ = std::make_unique<SpillStream>(fs_);
  uint8_t length[kRunLengthSize];
  StoreLe32(length, static_cast<uint32_t>(bytes_held_));
  stream_->Write(length, kRunLengthSize);
  while (!items_.empty()) type_.Write(Slot(items_.Pop()), stream_.get());
  run_lengths_.push_back(static_cast<uint32_t>(bytes_held_));
  arena_.clear();
  bytes_held_ = 0;
  ++runs_;
}

int ExternalSorter::FinishInput() {
  if (phase_ != Phase::kInput) {
    throw std::logic_error("ExternalSorter::FinishInput called twice");
  }
  if (!stream_) {
    // Nothing was ever spilled: the heap delivers the items itself.
    phase_ = Phase::kFromHeap;
    return kSortOk;
  }
  SpillRun();
  items_.Clear();
  arena_ = std::vector<uint8_t>();
  // The tail of the last run may still sit in the write buffer; its write
  // must count before the error flag is trusted.
  stream_->FlushBuffer();
  if (runs_ > readers_.limit()) return Fail(kSortTooManyRuns);
  if (stream_->write_failed()) return Fail(kSortWriteFailed);
  const int result = OpenRuns();
  if (result != kSortOk) return Fail(result);
  phase_ = Phase::kMerge;
  return kSortOk;
}

int ExternalSorter::OpenRuns() {
  uint64_t position = 0;
  for (const uint32_t expected : run_lengths_) {
    stream_->Seek(position);
    uint8_t field[kRunLengthSize];
    if (!stream_->ReadFully(field, kRunLengthSize) ||
        LoadLe32(field) != expected) {
      return kSortReadFailed;
    }
    const uint64_t start = position + kRunLengthSize;
    auto reader =
        std::make_unique<RunReader>(stream_.get(), start, start + expected);
    position = start + expected;
    // Every run holds at least one item, so its first must be there.
    if (reader->Advance(type_) != SortNext::kItem) return kSortReadFailed;
    readers_.Push(std::move(reader));
  }
  return kSortOk;
}

int ExternalSorter::Fail(int result) {
  phase_ = Phase::kFailed;
  readers_.Clear();
  return result;
}

SortNext ExternalSorter::Next(SortItem* item) {
  switch (phase_) {
    case Phase::kInput:
      throw std::logic_error("ExternalSorter::Next before FinishInput");
    case Phase::kFailed:
      return SortNext::kFailed;
    case Phase::kFromHeap: {
      if (items_.empty()) {
        arena_ = std::vector<uint8_t>();
        return SortNext::kEnd;
      }
      const uint8_t* bytes = Slot(items_.Pop());
      item->assign(bytes, bytes + type_.Size());
      return SortNext::kItem;
    }
    case Phase::kMerge:
      break;
  }
  if (readers_.empty()) return SortNext::kEnd;
  std::unique_ptr<RunReader> reader = readers_.Pop();
  // The caller's old item becomes the reader's next one, so the merge reuses
  // the same few allocations.
  std::swap(*item, reader->current());
  switch (reader->Advance(type_)) {
    case SortNext::kItem:
      readers_.Push(std::move(reader));
      break;
    case SortNext::kEnd:
      break;  // the run is exhausted; its reader goes now
    case SortNext::kFailed:
      Fail(kSortReadFailed);
      return SortNext::kFailed;
  }
  return SortNext::kItem;
}

}  // namespace ptf
