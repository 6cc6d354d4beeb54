// Test helpers for the end-to-end tests: reading a file's MCB through the
// driver with the utility's own declarations, checking a file's keys, and
// looking at files as bytes.
#ifndef TESTS_TESTING_MCB_FILES_H_
#define TESTS_TESTING_MCB_FILES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"

namespace repair::e2e {

// One record of MCB as read through the driver.
struct McbRecord {
  std::vector<uint8_t> image;                // the record buffer
  std::map<std::string, std::string> memos;  // label suffix -> clipped text
  uint32_t pointer = 0;                      // the engine's record number
};

// RECNO -> record.
using McbRecords = std::map<int32_t, McbRecord>;

// Every record of `file`'s MCB, read in RECNOKEY order with the current
// layout (`old_layout` false) or the layout 21.3.12, the file opened read
// only (deny none) and closed again. Adds a test failure when the table
// cannot be opened or read.
McbRecords ReadMcb(const std::string& file, bool old_layout);

// Checks `file`'s MCB (current layout) through the driver: RECORDS(file)
// equals the rows a walk in record order finds; for every key RECORDS(key)
// equals the entries a walk of the key finds (and RECNOKEY has one entry
// per row); every row is found by GET with its RECNO on RECNOKEY, and it
// is that very row. Adds test failures for what does not hold.
void ExpectConsistent(const std::string& file);

// The whole contents of a file ("" when it cannot be read).
std::string FileBytes(const std::string& name);

// The last modification time of a file in nanoseconds (-1 when missing).
int64_t ModifiedNanos(const std::string& name);

// Copies `from` to `to`, replacing it. Returns whether it worked.
bool CopyFile(const std::string& from, const std::string& to);

// A fresh directory, removed with its contents at the end: in /dev/shm
// when this machine has one (a memory file system keeps the end-to-end
// tests fast: every commit flushes), else under $TMPDIR or /tmp.
class FastTempDir {
 public:
  FastTempDir();
  ~FastTempDir();
  FastTempDir(const FastTempDir&) = delete;
  FastTempDir& operator=(const FastTempDir&) = delete;

  std::string Name(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
#ifdef _WIN32
  platform::ScopedTempDir temp_dir_;
#endif
  std::string path_;
};

}  // namespace repair::e2e

#endif  // TESTS_TESTING_MCB_FILES_H_
