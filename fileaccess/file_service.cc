#include "fileaccess/file_service.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace fileaccess {

namespace {

// The copy moves the bytes in pieces of this size.
constexpr size_t kCopyPieceSize = size_t{1} << 20;

// The last component of `path`.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies `source` into the open `target` from offset 0 to the source's end.
int CopyContents(platform::File& source, platform::File& target) {
  uint64_t size = 0;
  if (const int e = source.GetSize(&size)) return e;
  std::vector<uint8_t> piece(kCopyPieceSize);
  uint64_t pos = 0;
  while (pos < size) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(piece.size(), size - pos));
    size_t got = 0;
    if (const int e = source.ReadAt(pos, piece.data(), want, &got)) return e;
    // The caller keeps the source from changing; a source that shrank all
    // the same is not copied in part.
    if (got != want) return platform::kErrReadFault;
    size_t written = 0;
    if (const int e = target.WriteAt(pos, piece.data(), got, &written)) {
      return e;
    }
    pos += got;
  }
  if (const int e = target.SetSize(size)) return e;
  return target.Flush();
}

}  // namespace

std::string TemporaryNameFor(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  std::string dir = platform::DirectoryOf(target);
  if (dir != "/") dir += '/';
  return dir + "." + BaseName(target) + ".copy-" +
         std::to_string(platform::ProcessId()) + "-" +
         std::to_string(counter.fetch_add(1) + 1);
}

int CopyWholeFile(platform::FileSystem& fs, platform::File& source,
                  const std::string& target) {
  const std::string temporary = TemporaryNameFor(target);
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.share = platform::FileShare::kDenyAll;
  options.disposition = platform::FileDisposition::kCreateAlways;
  std::unique_ptr<platform::File> copy;
  if (const int e = fs.Open(temporary, options, &copy)) return e;
  int e = CopyContents(source, *copy);
  copy.reset();
  if (e == 0) e = fs.Rename(temporary, target);
  if (e != 0) fs.Delete(temporary);
  return e;
}

int MoveWholeFile(platform::FileSystem& fs, const std::string& from,
                  const std::string& to) {
  const int renamed = fs.Rename(from, to);
  if (renamed != platform::kErrNotSameDevice) return renamed;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kRead;
  // Nobody may write the file while it is copied.
  options.share = platform::FileShare::kDenyWrite;
  std::unique_ptr<platform::File> source;
  if (const int e = fs.Open(from, options, &source)) return e;
  if (const int e = CopyWholeFile(fs, *source, to)) return e;
  source.reset();
  if (const int e = fs.Delete(from)) {
    fs.Delete(to);
    return e;
  }
  return 0;
}

}  // namespace fileaccess
