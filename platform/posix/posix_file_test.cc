/*
 * Tests the POSIX File and FileSystem layer: positioned and gathered I/O, sizing, rename, delete
 * and open error mapping, access and disposition rules, permission bits on creation, sharing
 * modes, byte-range locks and temporary files. Each test gets a fresh ScopedTempDir and the
 * default file system through the PosixFileTest fixture, whose helpers open, create and read files
 * and record failures with EXPECT. Cases involving another process use HelperProcess. It spawns
 * the lock helper with arguments, reads the one-line result code the helper prints, and keeps it
 * running with its file open until Stop closes its stdin.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/scoped_umask.h"

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace platform {
namespace {

constexpr uint64_t kLockBase = uint64_t{1} << 31;  // where the engine locks
// Result the helper reports when it cannot run unprivileged; the test that asks for that skips
// instead of failing.
constexpr int kHelperCannotDrop = 1001;

// The lock helper (testing/lock_helper.cc) running as a second process.
class HelperProcess {
 public:
  HelperProcess() = default;
  // Copying is deleted because the destructor closes stdin_ and waits for pid_, which two copies
  // would each do.
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() { Stop(); }

  // Starts the helper and returns the result it reports, -1 if none.
  int Start(const std::vector<std::string>& args) {
    // `in` feeds the child's stdin and `out` carries its stdout. O_CLOEXEC keeps the raw pipe ends
    // out of the child; only the dup2 targets 0 and 1 survive the exec.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    // If the second pipe fails, the first pair is closed so no descriptor leaks.
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // argv[0] is the helper path, followed by the caller's arguments; `all` must outlive
    // posix_spawn because argv points into its strings.
    std::vector<std::string> all = {LOCK_HELPER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure through its return value, not errno.
    const int rc = posix_spawn(&pid_, LOCK_HELPER_PATH, &actions, nullptr,
                               argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Without closing out[1], the read loop below would never
    // see EOF if the helper exited without writing a newline.
    close(in[0]);
    close(out[1]);
    // stdin_ is kept even when the spawn fails, so Stop still closes it.
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return -1;
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // A helper that exits with no output yields -1.
    return line.empty() ? -1 : std::atoi(line.c_str());
  }

  // Lets the helper end (closing the file and dropping its locks) and waits.
  void Stop() {
    // The helper takes EOF on stdin as its cue to finish. This must come before waitpid, or the
    // wait would never return.
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    // The exit status is discarded; only the printed result matters.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

class PosixFileTest : public ::testing::Test {
 protected:
  // The braced initializer leaves every other FileOpenOptions field, such as owner_only, at its
  // default.
  int Open(const std::string& name, FileAccess access, FileShare share,
           FileDisposition disposition, std::unique_ptr<File>* file) {
    return fs_->Open(name, {access, share, disposition}, file);
  }

  // Opens an existing file; fails the test when that fails.
  std::unique_ptr<File> MustOpen(const std::string& name, FileAccess access,
                                 FileShare share = FileShare::kDenyNone) {
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(name, access, share, FileDisposition::kOpenExisting, &file),
              kErrNone);
    return file;
  }

  // Creates `leaf` holding `content` and returns its name.
  std::string MakeFile(const std::string& leaf, const std::string& content) {
    const std::string name = dir_.Name(leaf);
    std::unique_ptr<File> file;
    EXPECT_EQ(Open(name, FileAccess::kReadWrite, FileShare::kDenyNone,
                   FileDisposition::kCreateAlways, &file),
              kErrNone);
    // A failed create is already recorded; the name is still returned so the test can go on.
    if (!file) return name;
    size_t written = 0;
    EXPECT_EQ(file->WriteAt(0, content.data(), content.size(), &written),
              kErrNone);
    return name;
  }

  // Sizes the buffer from GetSize, then trims it to the bytes actually read. An empty file gives
  // an empty string.
  std::string ReadAll(File* file) {
    uint64_t size = 0;
    EXPECT_EQ(file->GetSize(&size), kErrNone);
    std::string data(size, '\0');
    size_t got = 0;
    EXPECT_EQ(file->ReadAt(0, data.data(), data.size(), &got), kErrNone);
    data.resize(got);
    return data;
  }

  std::string Contents(const std::string& name) {
    std::unique_ptr<File> file = MustOpen(name, FileAccess::kRead);
    // A marker string instead of a crash lets EXPECT_EQ print a readable mismatch when the file
    // cannot be opened.
    return file ? ReadAll(file.get()) : std::string("<cannot open>");
  }

  ScopedTempDir dir_;
  // Not owned by the fixture.
  FileSystem* fs_ = DefaultFileSystem();
};

TEST_F(PosixFileTest, PositionedReadWriteSizeAndFlush) {
  std::unique_ptr<File> file;
  ASSERT_EQ(Open(dir_.Name("data"), FileAccess::kReadWrite,
                 FileShare::kDenyNone, FileDisposition::kOpenOrCreate, &file),
            kErrNone);
  size_t n = 0;
  ASSERT_EQ(file->WriteAt(0, "hello", 5, &n), kErrNone);
  EXPECT_EQ(n, 5u);
  // Bytes 5 to 99 are never written, so the size becomes 100 + 3 = 103.
  ASSERT_EQ(file->WriteAt(100, "xyz", 3, &n), kErrNone);  // leaves a hole
  uint64_t size = 0;
  ASSERT_EQ(file->GetSize(&size), kErrNone);
  EXPECT_EQ(size, 103u);

  char buf[16] = {};
  // Bytes 98 and 99 lie in the hole and read as zeros, followed by "xyz" at 100 to 102.
  ASSERT_EQ(file->ReadAt(98, buf, 5, &n), kErrNone);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0xyz", 5));
  // Only bytes 101 and 102 exist past offset 101, so a 16-byte request returns 2.
  ASSERT_EQ(file->ReadAt(101, buf, sizeof buf, &n), kErrNone);
  EXPECT_EQ(n, 2u);  // short only at end of file
  // Reading wholly past the end succeeds with zero bytes rather than failing.
  ASSERT_EQ(file->ReadAt(500, buf, sizeof buf, &n), kErrNone);
  EXPECT_EQ(n, 0u);

  // Shrinking truncates; growing to 6 in the next step pads with zero bytes.
  ASSERT_EQ(file->SetSize(3), kErrNone);
  EXPECT_EQ(ReadAll(file.get()), "hel");
  ASSERT_EQ(file->SetSize(6), kErrNone);
  EXPECT_EQ(ReadAll(file.get()), std::string("hel\0\0\0", 6));
  EXPECT_EQ(file->Flush(), kErrNone);

  // Positions far beyond 2^32 work (the file stays sparse).
  const uint64_t far = (uint64_t{1} << 33) + 7;
  ASSERT_EQ(file->WriteAt(far, "z", 1, &n), kErrNone);
  ASSERT_EQ(file->GetSize(&size), kErrNone);
  EXPECT_EQ(size, far + 1);
  ASSERT_EQ(file->ReadAt(far, buf, 1, &n), kErrNone);
  EXPECT_EQ(buf[0], 'z');
}

// A gathered write lays its pieces (empty ones too) end to end at its
// position in one write call; a read-only handle refuses it.
TEST_F(PosixFileTest, GatheredWriteIsOneContiguousWrite) {
  std::unique_ptr<File> file;
  ASSERT_EQ(Open(dir_.Name("data"), FileAccess::kReadWrite,
                 FileShare::kDenyNone, FileDisposition::kOpenOrCreate, &file),
            kErrNone);
  const std::string big(3000, 'b');
  // Piece lengths 2 + 0 + 3000 + 2 give the 3004 bytes expected below.
  const WritePiece pieces[] = {
      {"aa", 2}, {"", 0}, {big.data(), big.size()}, {"cc", 2}};
  // The before and after snapshots isolate this one call's counters from the rest of the process.
  const IoStats before = GetIoStats();
  size_t written = 0;
  ASSERT_EQ(file->WriteGatherAt(4, pieces, std::size(pieces), &written),
            kErrNone);
  const IoStats after = GetIoStats();
  EXPECT_EQ(written, 3004u);
  EXPECT_EQ(after.writes - before.writes, 1u);
  EXPECT_EQ(after.bytes_written - before.bytes_written, 3004u);
  // The file starts empty, so writing at offset 4 leaves four zero bytes ahead of the pieces.
  EXPECT_EQ(ReadAll(file.get()), std::string(4, '\0') + "aa" + big + "cc");

  std::unique_ptr<File> reader = MustOpen(dir_.Name("data"), FileAccess::kRead);
  // A second, read-only handle on the same file; the refusal must also report zero bytes written.
  EXPECT_EQ(reader->WriteGatherAt(0, pieces, std::size(pieces), &written),
            kErrAccessDenied);
  EXPECT_EQ(written, 0u);
}

// Rename replaces the target in one step, but never a file an open handle
// holds, and never a directory.
TEST_F(PosixFileTest, RenameReplacesButNotAnOpenFileOrADirectory) {
  const std::string a = MakeFile("a", "new");
  const std::string b = MakeFile("b", "old");
  ASSERT_EQ(fs_->Rename(a, b), kErrNone);
  EXPECT_EQ(Contents(b), "new");
  // After the first rename `a` no longer exists.
  EXPECT_EQ(fs_->Rename(a, b), kErrFileNotFound);

  const std::string c = MakeFile("c", "c");
  {
    std::unique_ptr<File> held = MustOpen(b, FileAccess::kRead);
    ASSERT_NE(held, nullptr);
    // `held` keeps the target open, so replacing it is refused and LastError mirrors the returned
    // code.
    EXPECT_EQ(fs_->Rename(c, b), kErrSharingViolation);
    EXPECT_EQ(LastError(), kErrSharingViolation);
  }
  // The refused rename left the target's contents untouched.
  EXPECT_EQ(Contents(b), "new");
  ASSERT_EQ(mkdir(dir_.Name("d").c_str(), 0700), 0);
  // A directory as the target, and in the next step as the source, are both refused with access
  // denied.
  EXPECT_EQ(fs_->Rename(c, dir_.Name("d")), kErrAccessDenied);
  EXPECT_EQ(fs_->Rename(dir_.Name("d"), dir_.Name("e")), kErrAccessDenied);
  // A missing parent directory in the target gives path-not-found. `c` survives all three
  // refusals.
  EXPECT_EQ(fs_->Rename(c, dir_.Name("missing/c")), kErrPathNotFound);
  EXPECT_EQ(Contents(c), "c");
}

TEST_F(PosixFileTest, OpenFailuresMapToPlatformErrors) {
  const std::string plain = MakeFile("plain", "x");
  ASSERT_EQ(mkfifo(dir_.Name("fifo").c_str(), 0644), 0);
  // The table shows a path through a regular file is treated as a missing path. An embedded NUL,
  // an over-long leaf and an over-long whole path are invalid names, and the directory itself is
  // access-denied.
  const struct {
    std::string name;
    FileDisposition disposition;
    int expected;
  } cases[] = {
      {dir_.Name("missing"), FileDisposition::kOpenExisting, kErrFileNotFound},
      {dir_.Name("nodir/file"), FileDisposition::kOpenExisting,
       kErrPathNotFound},
      {dir_.Name("nodir/file"), FileDisposition::kOpenOrCreate,
       kErrPathNotFound},
      {plain + "/file", FileDisposition::kOpenExisting, kErrPathNotFound},
      {"", FileDisposition::kOpenOrCreate, kErrInvalidName},
      {dir_.Name(std::string("a\0b", 3)), FileDisposition::kOpenOrCreate,
       kErrInvalidName},
      {dir_.Name(std::string(300, 'n')), FileDisposition::kOpenOrCreate,
       kErrInvalidName},
      {std::string(5000, 'p'), FileDisposition::kOpenOrCreate, kErrInvalidName},
      {dir_.path(), FileDisposition::kOpenExisting, kErrAccessDenied},
      // Must neither wait for a writer nor open a non-file.
      {dir_.Name("fifo"), FileDisposition::kOpenExisting, kErrAccessDenied},
  };
  for (const auto& c : cases) {
    // Each case is tried with both access modes, so the error must not depend on access.
    for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
      SCOPED_TRACE(c.name.substr(0, 80));
      // Clearing first means a stale LastError from an earlier step cannot satisfy the check.
      SetLastError(kErrNone);
      std::unique_ptr<File> file;
      EXPECT_EQ(
          Open(c.name, access, FileShare::kDenyNone, c.disposition, &file),
          c.expected);
      EXPECT_EQ(LastError(), c.expected);
      EXPECT_EQ(file, nullptr);
    }
  }
}

TEST_F(PosixFileTest, HandleEnforcesItsAccess) {
  const std::string name = MakeFile("f", "abc");
  std::unique_ptr<File> reader = MustOpen(name, FileAccess::kRead);
  ASSERT_NE(reader, nullptr);
  // n starts at 9 so the check proves a refused write sets it to 0.
  size_t n = 9;
  SetLastError(kErrNone);
  EXPECT_EQ(reader->WriteAt(0, "X", 1, &n), kErrAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(LastError(), kErrAccessDenied);
  EXPECT_EQ(reader->SetSize(0), kErrAccessDenied);
  EXPECT_EQ(ReadAll(reader.get()), "abc");

  // A write-only handle may not read, but its write shows through the other handle at once.
  std::unique_ptr<File> writer = MustOpen(name, FileAccess::kWrite);
  ASSERT_NE(writer, nullptr);
  char c;
  EXPECT_EQ(writer->ReadAt(0, &c, 1, &n), kErrAccessDenied);
  EXPECT_EQ(writer->WriteAt(0, "X", 1, &n), kErrNone);
  EXPECT_EQ(ReadAll(reader.get()), "Xbc");
}

TEST_F(PosixFileTest, DispositionsCreateKeepOrReplace) {
  const std::string name = MakeFile("f", "old");
  std::unique_ptr<File> file;
  ASSERT_EQ(Open(name, FileAccess::kReadWrite, FileShare::kDenyNone,
                 FileDisposition::kOpenOrCreate, &file),
            kErrNone);
  EXPECT_EQ(ReadAll(file.get()), "old");
  // The first handle is closed before the file is reopened with kCreateAlways, which must empty
  // it.
  file.reset();
  ASSERT_EQ(Open(name, FileAccess::kReadWrite, FileShare::kDenyNone,
                 FileDisposition::kCreateAlways, &file),
            kErrNone);
  EXPECT_EQ(ReadAll(file.get()), "");
}

// The permission bits of `name`, or -1 when it cannot be examined.
int ModeOf(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return -1;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return static_cast<int>(st.st_mode & 07777);
}

TEST_F(PosixFileTest, OwnerOnlyAppliesToTheFilesAnOpenCreates) {
  // With umask 0 the observed modes are exactly what the open requests; without owner_only a new
  // file gets 0666.
  const ScopedUmask permissive(0);
  FileOpenOptions options{FileAccess::kReadWrite, FileShare::kDenyNone,
                          FileDisposition::kOpenOrCreate};
  std::unique_ptr<File> file;
  ASSERT_EQ(fs_->Open(dir_.Name("default"), options, &file), kErrNone);
  EXPECT_EQ(ModeOf(dir_.Name("default")), 0666);

  options.owner_only = true;
  // owner_only gives 0600 whether the file is created by kOpenOrCreate or by kCreateAlways.
  ASSERT_EQ(fs_->Open(dir_.Name("private"), options, &file), kErrNone);
  EXPECT_EQ(ModeOf(dir_.Name("private")), 0600);
  options.disposition = FileDisposition::kCreateAlways;
  ASSERT_EQ(fs_->Open(dir_.Name("replaced"), options, &file), kErrNone);
  EXPECT_EQ(ModeOf(dir_.Name("replaced")), 0600);

  // An existing file keeps its permissions, whether opened or replaced.
  file.reset();
  ASSERT_EQ(chmod(dir_.Name("default").c_str(), 0644), 0);
  // options still holds kCreateAlways with owner_only. The existing 0644 file is replaced in
  // place, and its mode must survive that and the plain reopen below.
  ASSERT_EQ(fs_->Open(dir_.Name("default"), options, &file), kErrNone);
  options.disposition = FileDisposition::kOpenOrCreate;
  ASSERT_EQ(fs_->Open(dir_.Name("default"), options, &file), kErrNone);
  EXPECT_EQ(ModeOf(dir_.Name("default")), 0644);
}

// One row: the first handle's access and share, the second's, and the result expected for the
// second open.
struct SharingCase {
  FileAccess first_access;
  FileShare first_share;
  FileAccess second_access;
  FileShare second_share;
  int expected;
};

TEST_F(PosixFileTest, SharingModesBetweenHandlesOfOneProcess) {
  using A = FileAccess;
  using S = FileShare;
  // A second open fails when its access is denied by the first handle's share, or when its own
  // share denies an access the first already holds. For example, in row three the second handle
  // may read, but its deny-write clashes with the first handle's write. Write/DenyNone followed by
  // Read/DenyRead passes because the first handle never reads.
  const SharingCase cases[] = {
      {A::kReadWrite, S::kDenyWrite, A::kWrite, S::kDenyNone,
       kErrSharingViolation},
      {A::kReadWrite, S::kDenyWrite, A::kRead, S::kDenyNone, kErrNone},
      {A::kReadWrite, S::kDenyWrite, A::kRead, S::kDenyWrite,
       kErrSharingViolation},  // would deny the first one's writing
      {A::kRead, S::kDenyWrite, A::kRead, S::kDenyWrite, kErrNone},
      {A::kReadWrite, S::kDenyAll, A::kRead, S::kDenyNone,
       kErrSharingViolation},
      {A::kRead, S::kDenyNone, A::kReadWrite, S::kDenyAll,
       kErrSharingViolation},
      {A::kRead, S::kDenyNone, A::kWrite, S::kDenyRead, kErrSharingViolation},
      {A::kWrite, S::kDenyNone, A::kRead, S::kDenyRead, kErrNone},
      {A::kRead, S::kDenyRead, A::kRead, S::kDenyNone, kErrSharingViolation},
      {A::kWrite, S::kDenyWrite, A::kWrite, S::kDenyNone, kErrSharingViolation},
      {A::kReadWrite, S::kDenyNone, A::kReadWrite, S::kDenyNone, kErrNone},
  };
  const std::string name = MakeFile("f", "data");
  for (const SharingCase& c : cases) {
    // The enums are printed as integers so a failing row can be identified.
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.first_access) << "/"
                 << static_cast<int>(c.first_share) << " then "
                 << static_cast<int>(c.second_access) << "/"
                 << static_cast<int>(c.second_share));
    std::unique_ptr<File> first = MustOpen(name, c.first_access, c.first_share);
    ASSERT_NE(first, nullptr);
    std::unique_ptr<File> second;
    SetLastError(kErrNone);
    EXPECT_EQ(Open(name, c.second_access, c.second_share,
                   FileDisposition::kOpenExisting, &second),
              c.expected);
    EXPECT_EQ(LastError(), c.expected);
    // Once the first handle is gone, the second one always gets in.
    first.reset();
    second.reset();
    // The temporary handle is destroyed at the end of the statement, so each row starts with no
    // handles open.
    EXPECT_NE(MustOpen(name, c.second_access, c.second_share), nullptr);
  }
}

TEST_F(PosixFileTest, RefusedOpenLeavesNoSharingClaimBehind) {
  const std::string name = MakeFile("f", "data");
  std::unique_ptr<File> reader = MustOpen(name, FileAccess::kRead);
  std::unique_ptr<File> refused;
  // The deny-all request clashes with `reader`'s read access, which stays open through the rest of
  // the test.
  ASSERT_EQ(Open(name, FileAccess::kReadWrite, FileShare::kDenyAll,
                 FileDisposition::kOpenExisting, &refused),
            kErrSharingViolation);
  // The refused deny-all claim would keep this one out if it had stayed.
  EXPECT_NE(MustOpen(name, FileAccess::kReadWrite), nullptr);
}

TEST_F(PosixFileTest, ReplacingWaitsForTheSharingCheck) {
  const std::string name = MakeFile("f", "keep");
  for (FileShare holder_share : {FileShare::kDenyWrite, FileShare::kDenyAll}) {
    std::unique_ptr<File> holder =
        MustOpen(name, FileAccess::kReadWrite, holder_share);
    ASSERT_NE(holder, nullptr);
    for (FileAccess access : {FileAccess::kRead, FileAccess::kReadWrite}) {
      std::unique_ptr<File> replacer;
      // kCreateAlways must check sharing before truncating, so even a read-access replacer is
      // refused.
      EXPECT_EQ(Open(name, access, FileShare::kDenyNone,
                     FileDisposition::kCreateAlways, &replacer),
                kErrSharingViolation);
    }
    // The holder still reads "keep", so no truncation happened before the refusal.
    EXPECT_EQ(ReadAll(holder.get()), "keep");
  }
}

TEST_F(PosixFileTest, SharingModesBetweenProcesses) {
  const std::string name = MakeFile("f", "data");
  {
    HelperProcess helper;
    // The helper holds its handle until Stop. The result is the code its own open returned.
    ASSERT_EQ(helper.Start({name, "open", "rw", "write"}), kErrNone);
    std::unique_ptr<File> file;
    // The helper's share settings block a writer here but admit a reader, so sharing claims are
    // seen across processes.
    EXPECT_EQ(Open(name, FileAccess::kWrite, FileShare::kDenyNone,
                   FileDisposition::kOpenExisting, &file),
              kErrSharingViolation);
    EXPECT_EQ(Open(name, FileAccess::kRead, FileShare::kDenyNone,
                   FileDisposition::kOpenExisting, &file),
              kErrNone);
    file.reset();
    // Once the helper has exited, its claim is gone and a writer gets in.
    helper.Stop();
    EXPECT_NE(MustOpen(name, FileAccess::kWrite), nullptr);
  }
  {
    std::unique_ptr<File> exclusive =
        MustOpen(name, FileAccess::kRead, FileShare::kDenyAll);
    HelperProcess reader;
    // This process's deny-all keeps out the helper's read, and releasing it lets a fresh helper
    // in.
    EXPECT_EQ(reader.Start({name, "open", "r", "none"}), kErrSharingViolation);
    exclusive.reset();
    HelperProcess again;
    EXPECT_EQ(again.Start({name, "open", "r", "none"}), kErrNone);
  }
}

TEST_F(PosixFileTest, LocksConflictBetweenHandlesOfOneProcess) {
  const std::string name = MakeFile("f", "");
  std::unique_ptr<File> a = MustOpen(name, FileAccess::kReadWrite);
  std::unique_ptr<File> b = MustOpen(name, FileAccess::kReadWrite);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The highest byte the engine ever locks: 2^31 + 1025 + (2^32 - 1).
  const uint64_t offsets[] = {kLockBase, kLockBase + 1023,
                              kLockBase + 1025 + 0xFFFFFFFFull};
  for (uint64_t offset : offsets) {
    SCOPED_TRACE(offset);
    // For each offset, a's lock blocks b on that byte but not on the next. After a unlocks, b gets
    // the byte and then releases both of its locks, so the next offset starts clear.
    ASSERT_EQ(a->LockRange(offset, 1), kErrNone);
    SetLastError(kErrNone);
    EXPECT_EQ(b->LockRange(offset, 1), kErrLockViolation);
    EXPECT_EQ(LastError(), kErrLockViolation);
    EXPECT_EQ(b->LockRange(offset + 1, 1), kErrNone);
    ASSERT_EQ(a->UnlockRange(offset, 1), kErrNone);
    EXPECT_EQ(b->LockRange(offset, 1), kErrNone);
    EXPECT_EQ(b->UnlockRange(offset, 1), kErrNone);
    EXPECT_EQ(b->UnlockRange(offset + 1, 1), kErrNone);
  }
  // A range covering another handle's byte conflicts too.
  ASSERT_EQ(a->LockRange(kLockBase + 500, 1), kErrNone);
  // The range kLockBase to kLockBase + 1022 contains a's byte at kLockBase + 500.
  EXPECT_EQ(b->LockRange(kLockBase, 1023), kErrLockViolation);
  // Closing a handle releases its locks.
  a.reset();
  // b now holds kLockBase to kLockBase + 1022, so the read-only handles below use the adjacent
  // byte 1023.
  EXPECT_EQ(b->LockRange(kLockBase, 1023), kErrNone);

  // Read-only handles still lock exclusively.
  std::unique_ptr<File> r1 = MustOpen(name, FileAccess::kRead);
  std::unique_ptr<File> r2 = MustOpen(name, FileAccess::kRead);
  ASSERT_EQ(r1->LockRange(kLockBase + 1023, 1), kErrNone);
  EXPECT_EQ(r2->LockRange(kLockBase + 1023, 1), kErrLockViolation);
}

TEST_F(PosixFileTest, LockRangeRulesOfOneHandle) {
  const std::string name = MakeFile("f", "");
  std::unique_ptr<File> file = MustOpen(name, FileAccess::kReadWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->LockRange(kLockBase, 1023), kErrNone);
  // An overlap with its own lock is refused rather than merged, so the
  // unlock of a part can never cut a hole into the bigger lock.
  EXPECT_EQ(file->LockRange(kLockBase + 5, 1), kErrLockViolation);
  // An unlock must name exactly a range that was locked; a part or a prefix of the larger lock
  // gives kErrNotLocked.
  EXPECT_EQ(file->UnlockRange(kLockBase + 5, 1), kErrNotLocked);
  EXPECT_EQ(file->UnlockRange(kLockBase, 1), kErrNotLocked);
  EXPECT_EQ(file->LockRange(kLockBase + 1023, 1), kErrNone);  // adjacent
  // A zero length is rejected.
  EXPECT_EQ(file->LockRange(kLockBase, 0), kErrInvalidParameter);
  // kMaxLockEnd acts as an exclusive end. A range running one byte past it is rejected, as is one
  // whose end would wrap past UINT64_MAX, while the final byte just below it can be locked.
  EXPECT_EQ(file->LockRange(kMaxLockEnd - 1, 2), kErrInvalidParameter);
  EXPECT_EQ(file->LockRange(UINT64_MAX, 2), kErrInvalidParameter);
  EXPECT_EQ(file->LockRange(kMaxLockEnd - 1, 1), kErrNone);

  std::unique_ptr<File> other = MustOpen(name, FileAccess::kReadWrite);
  // The other handle is blocked until the exact 1023-byte range is unlocked.
  EXPECT_EQ(other->LockRange(kLockBase + 5, 1), kErrLockViolation);
  ASSERT_EQ(file->UnlockRange(kLockBase, 1023), kErrNone);
  EXPECT_EQ(other->LockRange(kLockBase + 5, 1), kErrNone);
}

TEST_F(PosixFileTest, LocksConflictBetweenProcesses) {
  const std::string name = MakeFile("f", "");
  const uint64_t writer_byte = kLockBase + 1023;
  {
    HelperProcess helper;
    ASSERT_EQ(
        helper.Start({name, "lock", "rw", std::to_string(writer_byte), "1"}),
        kErrNone);
    std::unique_ptr<File> file = MustOpen(name, FileAccess::kReadWrite);
    EXPECT_EQ(file->LockRange(writer_byte, 1), kErrLockViolation);
    // The range just below the helper's byte is adjacent, not overlapping, so it succeeds.
    EXPECT_EQ(file->LockRange(kLockBase, 1023), kErrNone);
    helper.Stop();
    // Stopping the helper drops its lock. `file`'s locks last until the end of this block.
    EXPECT_EQ(file->LockRange(writer_byte, 1), kErrNone);
  }
  {
    std::unique_ptr<File> reader = MustOpen(name, FileAccess::kRead);
    ASSERT_EQ(reader->LockRange(kLockBase + 7, 1), kErrNone);
    HelperProcess helper;
    // The helper's range covers kLockBase + 7, which this process's read-only handle holds
    // exclusively.
    EXPECT_EQ(
        helper.Start({name, "lock", "r", std::to_string(kLockBase), "1023"}),
        kErrLockViolation);
  }
}

TEST_F(PosixFileTest, UnwritableFileGivesSharedLocksToReaders) {
  // The helpers run unprivileged, so the file's permissions apply to them.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string name = MakeFile("ro", "data");
  // With mode 0444 no unprivileged process can open the file for writing.
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  const std::string byte = std::to_string(kLockBase + 3);

  HelperProcess writer;
  const int write_result =
      writer.Start({"--drop-privileges", name, "open", "rw", "none"});
  if (write_result == kHelperCannotDrop) {
    GTEST_SKIP() << "cannot run the helper unprivileged";
  }
  // The access-denied result confirms the helper really runs without write permission.
  EXPECT_EQ(write_result, kErrAccessDenied);

  // Nobody can write the file, so two readers may hold the same "exclusive"
  // byte: their descriptors are read-only and their locks shared.
  HelperProcess reader1, reader2;
  // reader1 is still running with its lock when reader2 takes the same byte, so both are held at
  // once.
  ASSERT_EQ(reader1.Start({"--drop-privileges", name, "lock", "r", byte, "1"}),
            kErrNone);
  ASSERT_EQ(reader2.Start({"--drop-privileges", name, "lock", "r", byte, "1"}),
            kErrNone);

  // A writer's exclusive lock still conflicts with them.
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  std::unique_ptr<File> file = MustOpen(name, FileAccess::kReadWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->LockRange(kLockBase + 3, 1), kErrLockViolation);
  reader1.Stop();
  reader2.Stop();
  // Once both readers have exited, the byte is free.
  EXPECT_EQ(file->LockRange(kLockBase + 3, 1), kErrNone);
}

TEST_F(PosixFileTest, DeleteRefusesOpenFilesAndReportsMissingOnes) {
  const std::string name = MakeFile("f", "x");
  {
    std::unique_ptr<File> open = MustOpen(name, FileAccess::kRead);
    SetLastError(kErrNone);
    // Deleting a file held open by an ordinary handle is refused, and LastError matches.
    EXPECT_EQ(fs_->Delete(name), kErrSharingViolation);
    EXPECT_EQ(LastError(), kErrSharingViolation);
  }
  // The handle was closed at the end of the block, so the delete now works. Deleting it again
  // reports not-found.
  EXPECT_EQ(fs_->Delete(name), kErrNone);
  EXPECT_EQ(fs_->Delete(name), kErrFileNotFound);
  EXPECT_EQ(fs_->Delete(dir_.Name("nodir/f")), kErrPathNotFound);
  EXPECT_EQ(fs_->Delete(dir_.path()), kErrAccessDenied);
  EXPECT_EQ(fs_->Delete(""), kErrInvalidName);
}

TEST_F(PosixFileTest, TemporaryFilesArePrivateAndUnique) {
  // TMPDIR points at the test directory so the temporary file's location can be checked. The value
  // is copied because setenv may invalidate the pointer getenv returned.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ASSERT_EQ(setenv("TMPDIR", dir_.path().c_str(), 1), 0);
  std::unique_ptr<File> a, b;
  std::string name_a, name_b;
  const int result_a = fs_->CreateTempFile(&a, &name_a);
  const int result_b = fs_->CreateTempFile(&b, &name_b);
  // TMPDIR is restored before any ASSERT, so an early return cannot leave it changed.
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_EQ(result_a, kErrNone);
  ASSERT_EQ(result_b, kErrNone);
  EXPECT_NE(name_a, name_b);
  // rfind with position 0 is a prefix test: the name must lie directly under the test directory.
  EXPECT_EQ(name_a.rfind(dir_.path() + "/", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(name_a.c_str(), &st), 0);
  // The permission bits of a temporary file must be 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  size_t n = 0;
  ASSERT_EQ(a->WriteAt(0, "run", 3, &n), kErrNone);
  EXPECT_EQ(ReadAll(a.get()), "run");
  // A temporary file may be deleted while its handle is still open.
  EXPECT_EQ(fs_->Delete(name_a), kErrNone);
  // b is also deleted while its handle is still open.
  EXPECT_EQ(fs_->Delete(name_b), kErrNone);
}

}  // namespace
}  // namespace platform
