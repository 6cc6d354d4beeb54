/*
 * Keeps a process-wide map from handle to byte vector under one mutex, with handles drawn from a
 * counter that is incremented once for each new block. Every function holds the lock for its whole
 * map access. AllocateMemoryBlock and WriteMemoryBlock build their copy of the bytes before
 * locking, and ReadMemoryBlock returns a copy, so callers never hold a reference into the map.
 */
#include "ptf/records/memory_handles.h"

#include <map>
#include <mutex>

namespace ptf {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<MemoryHandle, std::vector<uint8_t>> blocks;
  MemoryHandle last = 0;
};

Registry& Blocks() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

}  // namespace

MemoryHandle AllocateMemoryBlock(std::span<const uint8_t> bytes) {
  Registry& r = Blocks();
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  const std::lock_guard<std::mutex> lock(r.mutex);
  // Pre-increment makes the first handle 1, which leaves 0 free to mean no block.
  const MemoryHandle handle = ++r.last;
  r.blocks.emplace(handle, std::move(block));
  return handle;
}

std::optional<std::vector<uint8_t>> ReadMemoryBlock(MemoryHandle handle) {
  Registry& r = Blocks();
  const std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.blocks.find(handle);
  if (it == r.blocks.end()) return std::nullopt;
  return it->second;
}

bool WriteMemoryBlock(MemoryHandle handle, std::span<const uint8_t> bytes) {
  Registry& r = Blocks();
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  const std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.blocks.find(handle);
  if (it == r.blocks.end()) return false;
  it->second = std::move(block);
  return true;
}

void FreeMemoryBlock(MemoryHandle handle) {
  Registry& r = Blocks();
  const std::lock_guard<std::mutex> lock(r.mutex);
  r.blocks.erase(handle);
}

size_t MemoryBlockCount() {
  Registry& r = Blocks();
  const std::lock_guard<std::mutex> lock(r.mutex);
  return r.blocks.size();
}

}  // namespace ptf
