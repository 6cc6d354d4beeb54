#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <new>

namespace platform {

std::shared_ptr<uint8_t[]> MakeLargeBuffer(size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the buffer works the same.
  madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  return std::shared_ptr<uint8_t[]>(
      static_cast<uint8_t*>(memory),
      [bytes](uint8_t* buffer) { munmap(buffer, bytes); });
}

}  // namespace platform
