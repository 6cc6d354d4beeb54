/*
 * Reads a file's MCB table through the driver and checks it, for the end-to-end tests, and adds
 * small file helpers: whole-file bytes, modification time, copying, and a temporary directory.
 * ReadMcb and ExpectConsistent both get the table from OpenMcb, opened read only with deny none,
 * and close it when done. Both layouts come from one function-local table set that every call
 * shares. So the file name is stored into the descriptor before each open, and each open is paired
 * with a close.
 */
#include "tests/testing/mcb_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"

namespace repair::e2e {

namespace {

using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;

constexpr int32_t kReadOnlyDenyNone =
    fileaccess::kOpenReadOnly | fileaccess::kOpenShareDenyNone;
// The error code that ends a Next walk after the last row; the walks treat any other code as a
// failure.
constexpr int32_t kRecordNotAvailable = 33;

// Built on first use and shared by all calls, so a descriptor is reused from one open to the next.
McbTables& Tables() {
  static McbTables tables(&ptf::PtfDriverEntry);
  return tables;
}

std::string ErrorText() {
  return std::string(fileaccess::Clip(fileaccess::ERROR())) + " " +
         fileaccess::DriverErrorText();
}

// Keeps the text after the last colon: "MCB:NOTES" gives "NOTES". Without a colon, rfind gives
// npos and npos + 1 wraps to 0, so the whole label is kept.
std::string Suffix(const std::string& label) {
  return label.substr(label.rfind(':') + 1);
}

// Opens the file's MCB in the given layout; null (and a test failure) when
// it cannot be opened.
FileDescriptor* OpenMcb(const std::string& file, bool old_layout) {
  FileDescriptor* table = old_layout ? Tables().Mcb21P4P0() : Tables().Mcb();
  auto& name = old_layout ? Mcb21P4P0Name : McbName;
  // Stores the file and table name, joined by "\\!", in the layout's name buffer, which Open
  // reads.
  fileaccess::StoreFixed(file + "\\!MCB", name.data(), name.size());
  fileaccess::Open(table, kReadOnlyDenyNone);
  if (ERRORCODE() != 0) {
    ADD_FAILURE() << "cannot open MCB in " << file << ": " << ErrorText();
    // Closed even when the open failed, so the shared descriptor is left closed for the next call.
    fileaccess::Close(table);
    return nullptr;
  }
  return table;
}

uint32_t Pointer(FileDescriptor* table) {
  return static_cast<uint32_t>(
      fileaccess::DispatchOperation(DriverOp::kPOINTERfile, table));
}

}  // namespace

McbRecords ReadMcb(const std::string& file, bool old_layout) {
  McbRecords records;
  FileDescriptor* table = OpenMcb(file, old_layout);
  if (table == nullptr) return records;
  fileaccess::KeyDescriptor* key = table->keys[0];
  // RECNO 0 as the start value on key 0 puts the walk before the first row in key order.
  SetRecno(table, 0);
  fileaccess::SetKeyKey(key, key);
  for (;;) {
    fileaccess::Next(table);
    if (ERRORCODE() != 0) break;
    McbRecord record;
    record.image.assign(table->record_buffer,
                        table->record_buffer + table->record_length);
    for (uint8_t i = 0; i < table->memo_count; ++i) {
      const fileaccess::MemoDescriptor* memo = table->memos[i];
      record.memos[Suffix(fileaccess::TakeText(memo->label))] = std::string(
          fileaccess::Clip(std::string_view(memo->buffer, memo->size)));
    }
    record.pointer = Pointer(table);
    const int32_t recno = Recno(*table);
    // When emplace finds the RECNO already present, it keeps the first record and the check fails.
    EXPECT_TRUE(records.emplace(recno, std::move(record)).second)
        << "RECNO " << recno << " twice in " << file;
  }
  // The loop stops on any error; only "record not available" counts as a clean end of the rows.
  EXPECT_EQ(ERRORCODE(), kRecordNotAvailable)
      << "reading " << file << ": " << ErrorText();
  fileaccess::Close(table);
  EXPECT_EQ(ERRORCODE(), 0) << ErrorText();
  return records;
}

void ExpectConsistent(const std::string& file) {
  SCOPED_TRACE("consistency of " + file);
  FileDescriptor* table = OpenMcb(file, /*old_layout=*/false);
  if (table == nullptr) return;
  const auto rows = static_cast<uint32_t>(fileaccess::RecordsFile(table));
  EXPECT_EQ(ERRORCODE(), 0) << ErrorText();

  // The rows in record order, with their RECNO.
  std::vector<std::pair<int32_t, uint32_t>> walked;  // RECNO, pointer
  // Walks in record order, not key order, so every stored row is counted once.
  fileaccess::SetFile(table);
  for (;;) {
    // Issued before every Next, because this walk needs only the RECNO and the pointer, not memo
    // text.
    fileaccess::DispatchOperation(DriverOp::kNOMEMO, table);
    fileaccess::Next(table);
    if (ERRORCODE() != 0) break;
    walked.emplace_back(Recno(*table), Pointer(table));
  }
  EXPECT_EQ(ERRORCODE(), kRecordNotAvailable) << ErrorText();
  EXPECT_EQ(walked.size(), rows) << "RECORDS(file) against the rows";

  for (uint8_t k = 0; k < table->key_count; ++k) {
    fileaccess::KeyDescriptor* key = table->keys[k];
    const std::string label = fileaccess::TakeText(key->label);
    fileaccess::SetKey(key);
    uint32_t entries = 0;
    for (;;) {
      fileaccess::DispatchOperation(DriverOp::kNOMEMO, table);
      fileaccess::Next(table);
      if (ERRORCODE() != 0) break;
      ++entries;
    }
    EXPECT_EQ(ERRORCODE(), kRecordNotAvailable) << label << ": " << ErrorText();
    const auto counted = static_cast<uint32_t>(
        fileaccess::DispatchOperation(DriverOp::kRECORDSkey, table, {key}));
    EXPECT_EQ(ERRORCODE(), 0) << label << ": " << ErrorText();
    EXPECT_EQ(entries, counted) << "RECORDS(" << label << ") against its walk";
    // Only key 0 must list every row; each other key is checked only against its own RECORDS
    // count.
    if (k == 0) {
      EXPECT_EQ(entries, rows) << label << " misses rows";
    }
  }

  fileaccess::KeyDescriptor* recno_key = table->keys[0];
  for (const auto& [recno, pointer] : walked) {
    SetRecno(table, recno);
    fileaccess::GetFileKey(recno_key);
    // An ASSERT here returns from the function at the first row that GET cannot find.
    ASSERT_EQ(ERRORCODE(), 0) << "RECNO " << recno << ": " << ErrorText();
    EXPECT_EQ(Pointer(table), pointer) << "RECNO " << recno;
  }
  fileaccess::Close(table);
  EXPECT_EQ(ERRORCODE(), 0) << ErrorText();
}

std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int64_t ModifiedNanos(const std::string& name) {
#ifdef _WIN32
  // The C library's stat keeps whole seconds only; the file system's own
  // time has 100-nanosecond steps.
  std::error_code error;
  const auto time = std::filesystem::last_write_time(name, error);
  if (error) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
#else
  struct stat s;
  // On POSIX, seconds and nanoseconds are combined: 2 s and 5 ns give 2000000005.
  if (stat(name.c_str(), &s) != 0) return -1;
  return static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 +
         s.st_mtim.tv_nsec;
#endif
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(
      from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

FastTempDir::FastTempDir() {
#ifdef _WIN32
  // Windows has no memory file system to prefer: the test's temporary
  // directory serves.
  path_ = temp_dir_.path();
#else
  std::string base = "/dev/shm";
  // Falls back when /dev/shm is absent or not writable; an empty TMPDIR is treated as unset.
  if (access(base.c_str(), W_OK) != 0) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  }
  std::string pattern = base + "/ptf-e2e-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so the pattern then holds the created path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory");
  }
  path_ = pattern;
#endif
}

FastTempDir::~FastTempDir() {
#ifndef _WIN32
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
#endif
}

}  // namespace repair::e2e
