#include "platform/large_buffer.h"

#include <windows.h>

#include <new>

namespace platform {

// Large pages need a privilege ordinary users lack; the buffer is plain
// committed memory straight from the system.
std::shared_ptr<uint8_t[]> MakeLargeBuffer(size_t bytes) {
  void* memory =
      VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  return std::shared_ptr<uint8_t[]>(
      static_cast<uint8_t*>(memory),
      [](uint8_t* buffer) { VirtualFree(buffer, 0, MEM_RELEASE); });
}

}  // namespace platform
