// Memory for large buffers that are filled once and kept a while (pages
// built in bulk by a large copy).
#ifndef PLATFORM_LARGE_BUFFER_H_
#define PLATFORM_LARGE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// The size that large buffers should be a multiple of: the system's huge
// page.
inline constexpr size_t kLargeBufferUnit = size_t{2} << 20;

// A buffer of `bytes` bytes (contents undefined) taken straight from the
// system and given back when the last owner lets go. Where the system has
// huge pages, the buffer asks for them: filling fresh memory otherwise
// takes a page fault per 4 KB, which on a virtual machine costs more than
// the copying. Throws std::bad_alloc when there is no memory.
std::shared_ptr<uint8_t[]> MakeLargeBuffer(size_t bytes);

}  // namespace platform

#endif  // PLATFORM_LARGE_BUFFER_H_
