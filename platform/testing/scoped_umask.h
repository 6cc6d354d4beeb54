// Sets the process's file-mode creation mask for the life of the object and
// puts the old one back afterwards. The mask is process-wide: use it only
// in tests that run no other threads creating files meanwhile.
#ifndef PLATFORM_TESTING_SCOPED_UMASK_H_
#define PLATFORM_TESTING_SCOPED_UMASK_H_

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  const mode_t old_;
};

}  // namespace platform

#endif  // PLATFORM_TESTING_SCOPED_UMASK_H_
