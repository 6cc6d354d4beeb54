// The file service: copying and moving whole data files.
//
// A copy never leaves a half-written file under the target's name: the
// bytes go to a temporary file in the target's directory, which is flushed
// and then renamed over the target in one step. A move is a rename; across
// file systems it is a copy followed by the deletion of the original.
//
// Both return 0 or a platform error number (platform/errors.h).
#ifndef FILEACCESS_FILE_SERVICE_H_
#define FILEACCESS_FILE_SERVICE_H_

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace fileaccess {

// Copies the whole content of the open file `source` (read from offset 0 to
// its end) to the file `target`, replacing it. The caller keeps `source`
// from changing while this runs (the copy reads it in several calls). On
// failure `target` is as it was and no temporary file remains (unless
// deleting it fails too).
int CopyWholeFile(platform::FileSystem& fs, platform::File& source,
                  const std::string& target);

// Gives the file `from` the name `to` (replacing a file of that name). When
// the two lie on different file systems, `from` is copied to `to` and then
// deleted; when that deletion fails the copy is deleted again and the error
// returned, so that the file stays where it was.
int MoveWholeFile(platform::FileSystem& fs, const std::string& from,
                  const std::string& to);

// The temporary name a copy to `target` writes first: a hidden name in the
// target's directory, different for every call in this process and for
// every process.
std::string TemporaryNameFor(const std::string& target);

}  // namespace fileaccess

#endif  // FILEACCESS_FILE_SERVICE_H_
