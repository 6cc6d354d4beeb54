// A second process for the tests of sharing modes and byte-range locks.
//
//   platform_lock_helper [--drop-privileges] FILE open ACCESS SHARE
//   platform_lock_helper [--drop-privileges] FILE lock ACCESS OFFSET LENGTH
//
// ACCESS is r, w or rw; SHARE is none, all, read or write (what is denied).
// "lock" opens FILE deny none and locks the range. The helper prints the
// result (0 or the platform error number) on one line; after a success it
// keeps the file open (and locked) until its standard input ends.
// --drop-privileges runs as an unprivileged user when started as root, so
// that file permissions apply; the result kCannotDrop means that failed.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file.h"

namespace {

constexpr int kUsage = 1000;
constexpr int kCannotDrop = 1001;
constexpr uid_t kUnprivilegedId = 65534;

bool ParseAccess(const char* s, platform::FileAccess* access) {
  if (std::strcmp(s, "r") == 0) {
    *access = platform::FileAccess::kRead;
  } else if (std::strcmp(s, "w") == 0) {
    *access = platform::FileAccess::kWrite;
  } else if (std::strcmp(s, "rw") == 0) {
    *access = platform::FileAccess::kReadWrite;
  } else {
    return false;
  }
  return true;
}

bool ParseShare(const char* s, platform::FileShare* share) {
  if (std::strcmp(s, "none") == 0) {
    *share = platform::FileShare::kDenyNone;
  } else if (std::strcmp(s, "all") == 0) {
    *share = platform::FileShare::kDenyAll;
  } else if (std::strcmp(s, "read") == 0) {
    *share = platform::FileShare::kDenyRead;
  } else if (std::strcmp(s, "write") == 0) {
    *share = platform::FileShare::kDenyWrite;
  } else {
    return false;
  }
  return true;
}

int Report(int result) {
  std::printf("%d\n", result);
  std::fflush(stdout);
  return result;
}

void WaitForEndOfInput() {
  char buf[64];
  while (fread(buf, 1, sizeof buf, stdin) > 0) {
  }
}

int Run(int argc, char** argv) {
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--drop-privileges") == 0) {
    ++arg;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
         setuid(kUnprivilegedId) != 0)) {
      return Report(kCannotDrop);
    }
  }
  if (argc - arg < 3) return Report(kUsage);
  const std::string name = argv[arg];
  const std::string command = argv[arg + 1];
  platform::FileOpenOptions options;
  if (!ParseAccess(argv[arg + 2], &options.access)) return Report(kUsage);
  std::unique_ptr<platform::File> file;
  if (command == "open" && argc - arg == 4) {
    if (!ParseShare(argv[arg + 3], &options.share)) return Report(kUsage);
    if (const int e =
            platform::DefaultFileSystem()->Open(name, options, &file)) {
      return Report(e);
    }
  } else if (command == "lock" && argc - arg == 5) {
    if (const int e =
            platform::DefaultFileSystem()->Open(name, options, &file)) {
      return Report(e);
    }
    const uint64_t offset = std::strtoull(argv[arg + 3], nullptr, 0);
    const uint64_t length = std::strtoull(argv[arg + 4], nullptr, 0);
    if (const int e = file->LockRange(offset, length)) return Report(e);
  } else {
    return Report(kUsage);
  }
  Report(0);
  WaitForEndOfInput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv) == 0 ? 0 : 1; }
