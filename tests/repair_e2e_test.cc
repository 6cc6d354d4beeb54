// The repair from end to end: files made by ptf-sample, repaired by the
// real mcb-repair program running unattended (standard input not a
// terminal), then read back through the driver with the utility's own
// declarations.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/file.h"
#include "ptf/commit/lock_bytes.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/store/header.h"
#include "ptf/store/layout.h"
#include "ptf/store/space.h"
#include "repair/mcb_layouts.h"
#include "tests/testing/child_process.h"
#include "tests/testing/mcb_files.h"

namespace repair::e2e {
namespace {

constexpr char kRepair[] = MCB_REPAIR_PATH;
constexpr char kSample[] = PTF_SAMPLE_PATH;
constexpr char kDump[] = PTF_DUMP_PATH;
constexpr char kCheck[] = PTF_CHECK_PATH;

constexpr int32_t kSampleRows = 1000;

const std::vector<std::string>& CopiedSuffixes() {
  static const std::vector<std::string> suffixes = [] {
    std::vector<std::string> s;
    for (const MemoCopy& copy : kCopiedMemos) {
      const std::string_view label = copy.mcb;
      s.emplace_back(label.substr(label.find(':') + 1));
    }
    return s;
  }();
  return suffixes;
}

// The header at position 0 of `file`.
ptf::PtfHeader HeaderOf(const std::string& file) {
  const std::string bytes = FileBytes(file);
  EXPECT_GE(bytes.size(), static_cast<size_t>(ptf::kHeaderSize));
  std::array<uint8_t, ptf::kHeaderSize> header{};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), header.size()),
              header.begin());
  return ptf::LoadHeader(header);
}

// A file a complete run leaves: its regions as the file's rules lay them
// out after a commit, nothing past its data.
void ExpectCompact(const std::string& file) {
  const ptf::PtfHeader header = HeaderOf(file);
  EXPECT_TRUE(ptf::RegionsCompact(header)) << file;
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)),
            ptf::DataEnd(header))
      << file;
}

// One sample pair for the whole suite, with what it held before any repair.
class RepairEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new FastTempDir();
    new_file_ = new std::string(dir_->Name("NEW.PTF"));
    old_file_ = new std::string(dir_->Name("OLD.PTF"));
    const ProcessResult made =
        RunProgram(kSample, {*new_file_, *old_file_, "--rows",
                             std::to_string(kSampleRows), "--seed", "7"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    before_new_ = new McbRecords(ReadMcb(*new_file_, false));
    before_old_ = new McbRecords(ReadMcb(*old_file_, true));
    fileaccess::RunThreadTeardown();
  }

  static void TearDownTestSuite() {
    delete before_old_;
    delete before_new_;
    delete old_file_;
    delete new_file_;
    delete dir_;
  }

  // A copy of the sample's NewFile named `leaf`.
  std::string CopyOfNew(const std::string& leaf) {
    const std::string name = dir_->Name(leaf);
    EXPECT_TRUE(CopyFile(*new_file_, name));
    return name;
  }

  // How far `after`, read from a repaired (or partly repaired) copy of
  // NewFile, is from the sample: fails on anything but records that are
  // either repaired (the seven memos from OldFile) or untouched.
  struct Progress {
    size_t repaired = 0;
    size_t untouched = 0;
  };
  static Progress Compare(const McbRecords& after) {
    Progress progress;
    EXPECT_EQ(after.size(), before_new_->size());
    for (const auto& [recno, was] : *before_new_) {
      SCOPED_TRACE("RECNO " + std::to_string(recno));
      const auto found = after.find(recno);
      if (found == after.end()) {
        ADD_FAILURE() << "record lost";
        continue;
      }
      const McbRecord& now = found->second;
      // Ordinary fields, the record number and EXPRRESOURCE never change.
      EXPECT_EQ(now.image, was.image);
      EXPECT_EQ(now.pointer, was.pointer);
      EXPECT_EQ(now.memos.at("EXPRRESOURCE"), was.memos.at("EXPRRESOURCE"));
      const auto partner = before_old_->find(recno);
      bool all_old = partner != before_old_->end();
      bool all_before = true;
      for (const std::string& suffix : CopiedSuffixes()) {
        const std::string& memo = now.memos.at(suffix);
        if (all_old && memo != partner->second.memos.at(suffix)) {
          all_old = false;
        }
        if (memo != was.memos.at(suffix)) all_before = false;
      }
      if (partner == before_old_->end()) {
        EXPECT_TRUE(all_before) << "a record without a partner was changed";
      } else {
        EXPECT_TRUE(all_old || all_before) << "a half-written record";
      }
      if (all_before) {
        ++progress.untouched;
      } else if (all_old) {
        ++progress.repaired;
      }
    }
    return progress;
  }

  // The partners in OldFile with any memo to restore.
  static size_t PartnersWithMemos() {
    size_t with_memos = 0;
    for (const auto& [recno, record] : *before_old_) {
      for (const std::string& suffix : CopiedSuffixes()) {
        if (!record.memos.at(suffix).empty()) {
          ++with_memos;
          break;
        }
      }
    }
    return with_memos;
  }

  // Expects `newfile` fully repaired, with its keys whole.
  static void ExpectRepaired(const std::string& newfile) {
    const Progress progress = Compare(ReadMcb(newfile, false));
    EXPECT_EQ(progress.repaired, PartnersWithMemos());
    EXPECT_EQ(progress.untouched + progress.repaired,
              static_cast<size_t>(kSampleRows));
    ExpectConsistent(newfile);
    fileaccess::RunThreadTeardown();
  }

  // A copy of the sample's OldFile at `name` with stale bytes past its data
  // (as a file cut short by nobody leaves them); returns its bytes.
  static std::string OldFileWithStaleBytes(const std::string& name) {
    EXPECT_TRUE(CopyFile(*old_file_, name));
    std::ofstream(name, std::ios::binary | std::ios::app)
        << std::string(4096, '\xA5');
    return FileBytes(name);
  }

  static std::string DumpCsv(const std::string& file,
                             const std::string& table) {
    const ProcessResult dump = RunProgram(kDump, {file, table, "--csv"});
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
    return dump.out;
  }

  static FastTempDir* dir_;
  static std::string* new_file_;
  static std::string* old_file_;
  static McbRecords* before_new_;
  static McbRecords* before_old_;
};

FastTempDir* RepairEndToEndTest::dir_ = nullptr;
std::string* RepairEndToEndTest::new_file_ = nullptr;
std::string* RepairEndToEndTest::old_file_ = nullptr;
McbRecords* RepairEndToEndTest::before_new_ = nullptr;
McbRecords* RepairEndToEndTest::before_old_ = nullptr;

TEST_F(RepairEndToEndTest, TheSampleIsAPairToRepair) {
  ASSERT_EQ(before_new_->size(), static_cast<size_t>(kSampleRows));
  size_t partners = 0;
  size_t old_notes = 0;
  for (const auto& [recno, record] : *before_new_) {
    for (const std::string& suffix : CopiedSuffixes()) {
      EXPECT_EQ(record.memos.at(suffix), "") << recno << " " << suffix;
    }
    const auto partner = before_old_->find(recno);
    if (partner == before_old_->end()) continue;
    ++partners;
    const std::string& notes = partner->second.memos.at("NOTES");
    if (!notes.empty()) {
      ++old_notes;
      EXPECT_GT(notes.size(), 1000u);
      EXPECT_LT(notes.size(), 2000u);
    }
  }
  // Partners hold the same values where the layouts have the same field;
  // the QUAL fields, numbers now, were their decimal text before.
  std::vector<fileaccess::FieldDescriptor> new_fields;
  std::vector<fileaccess::FieldDescriptor> old_fields;
  ASSERT_TRUE(
      fileaccess::DecodeRecordLayout(McbRecordLayout(), &new_fields).ok());
  ASSERT_TRUE(
      fileaccess::DecodeRecordLayout(Mcb21P4P0RecordLayout(), &old_fields)
          .ok());
  size_t compared = 0;
  for (const auto& [recno, old_record] : *before_old_) {
    const McbRecord& new_record = before_new_->at(recno);
    std::vector<uint8_t> new_image = new_record.image;
    std::vector<uint8_t> old_image = old_record.image;
    const fileaccess::RecordBuffer now(new_image.data(),
                                       static_cast<uint32_t>(new_image.size()));
    const fileaccess::RecordBuffer was(old_image.data(),
                                       static_cast<uint32_t>(old_image.size()));
    for (const fileaccess::FieldDescriptor& o : old_fields) {
      const std::string suffix = o.label.substr(o.label.find(':'));
      for (const fileaccess::FieldDescriptor& n : new_fields) {
        if (n.label.substr(n.label.find(':')) != suffix) continue;
        ++compared;
        if (n.type == o.type) {
          EXPECT_TRUE(std::equal(new_record.image.begin() + n.offset,
                                 new_record.image.begin() + n.offset + n.size,
                                 old_record.image.begin() + o.offset))
              << recno << " " << n.label;
        } else {
          EXPECT_EQ(was.GetString(o.offset, o.size),
                    std::to_string(now.GetLong(n.offset)))
              << recno << " " << n.label;
        }
      }
    }
  }
  EXPECT_EQ(compared, before_old_->size() * old_fields.size());

  // A few records without a partner, most notes filled, none of them all.
  EXPECT_GT(partners, kSampleRows * 9u / 10);
  EXPECT_LT(partners, static_cast<size_t>(kSampleRows));
  EXPECT_EQ(before_old_->size(), partners);
  EXPECT_GT(old_notes, partners / 2);
  EXPECT_LT(old_notes, partners);
}

TEST_F(RepairEndToEndTest, RepairsEveryPartneredRecordAndNothingElse) {
  const std::string newfile = CopyOfNew("REPAIRED.PTF");
  const std::string old_bytes = FileBytes(*old_file_);
  const std::string sites = DumpCsv(newfile, "SITES");
  const int64_t old_modified = ModifiedNanos(*old_file_);
  ASSERT_GE(old_modified, 0);

  const ProcessResult run = RunProgram(kRepair, {newfile, *old_file_});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(
      run.err.find("About to repair the 21.4.0 upgrade on the MCB using " +
                   *old_file_ + " as the 21.3.12 version and " + newfile +
                   " as the (damaged) 21.4.0 version."),
      std::string::npos)
      << run.err;

  const Progress progress = Compare(ReadMcb(newfile, false));
  EXPECT_EQ(progress.untouched + progress.repaired,
            static_cast<size_t>(kSampleRows));
  // Every partner with any memo is repaired; the rest look untouched.
  size_t with_memos = 0;
  for (const auto& [recno, record] : *before_old_) {
    for (const std::string& suffix : CopiedSuffixes()) {
      if (!record.memos.at(suffix).empty()) {
        ++with_memos;
        break;
      }
    }
  }
  EXPECT_EQ(progress.repaired, with_memos);

  EXPECT_EQ(FileBytes(*old_file_), old_bytes) << "OldFile changed";
  // Only read: not even its modification time moves.
  EXPECT_EQ(ModifiedNanos(*old_file_), old_modified);
  EXPECT_EQ(DumpCsv(newfile, "SITES"), sites) << "the other table changed";
  ExpectConsistent(newfile);
  fileaccess::RunThreadTeardown();
  ExpectCompact(newfile);

  // A second run finds nothing left to do and changes nothing.
  const std::string repaired = DumpCsv(newfile, "MCB");
  const ProcessResult again = RunProgram(kRepair, {newfile, *old_file_});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(DumpCsv(newfile, "MCB"), repaired);
}

// A file made with the MCB layout of `declaration` changed by `change`, its
// RECNO values 1 to 3.
void MakeAlteredMcb(const std::string& file, size_t declaration,
                    void (*change)(fileaccess::TableDeclaration*)) {
  std::vector<fileaccess::TableDeclaration> decls =
      McbDeclarations(&ptf::PtfDriverEntry);
  change(&decls[declaration]);
  fileaccess::TableTemplate tables(std::move(decls));
  auto& name = declaration == kMcbTable ? McbName : Mcb21P4P0Name;
  fileaccess::StoreFixed(file + "\\!MCB", name.data(), name.size());
  fileaccess::FileDescriptor* table = tables.Table(declaration);
  fileaccess::DispatchOperation(fileaccess::DriverOp::kCREATE, table);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  fileaccess::Open(table, 0x22);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  for (int32_t recno = 1; recno <= 3; ++recno) {
    SetRecno(table, recno);
    fileaccess::DispatchOperation(fileaccess::DriverOp::kADD, table);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  }
  fileaccess::Close(table);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  fileaccess::RunThreadTeardown();
}

TEST_F(RepairEndToEndTest, RefusesAFileWhoseMcbHasAnotherLayout) {
  const std::string altered_old = dir_->Name("ALTERED_OLD.PTF");
  MakeAlteredMcb(altered_old, kMcb21P4P0Table, [](auto* d) {
    d->memos[0].size = 4096;  // NOTES
  });
  const std::string altered_new = dir_->Name("ALTERED_NEW.PTF");
  MakeAlteredMcb(altered_new, kMcbTable, [](auto* d) {
    d->keys[0].attributes |= fileaccess::kKeyDup;  // RECNOKEY
  });

  struct Case {
    const char* what;
    std::string newfile;
    std::string oldfile;
    std::string failing;  // the file named in the message
    const char* as;
  };
  const std::string newfile = CopyOfNew("UNTOUCHED.PTF");
  const Case cases[] = {
      {"NewFile and OldFile swapped", *old_file_, newfile, *old_file_, "mcb"},
      {"OldFile's MCB with another memo size", newfile, altered_old,
       altered_old, "mcb:21:4:0"},
      {"NewFile's MCB with another key", altered_new, *old_file_, altered_new,
       "mcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string new_bytes = FileBytes(c.newfile);
    const std::string old_bytes = FileBytes(c.oldfile);
    const ProcessResult run = RunProgram(kRepair, {c.newfile, c.oldfile});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Cannot open: " + c.failing + " as " + c.as +
                           "\n\nInvalid Record Declaration"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FileBytes(c.newfile), new_bytes) << "NewFile changed";
    EXPECT_EQ(FileBytes(c.oldfile), old_bytes) << "OldFile changed";
  }
}

TEST_F(RepairEndToEndTest, AKilledRepairLeavesAConsistentFileAndResumes) {
  // The result of an uninterrupted run, and how long it takes.
  const std::string clean = CopyOfNew("CLEAN.PTF");
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run = RunProgram(kRepair, {clean, *old_file_});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string expected = DumpCsv(clean, "MCB");
  const std::string old_bytes = FileBytes(*old_file_);

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  std::uniform_int_distribution<int64_t> delay(micros / 10, micros * 8 / 10);

  int kills_mid_walk = 0;
  int kills_with_growth_room = 0;
  for (int attempt = 0; attempt < 6 && kills_mid_walk < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string newfile = CopyOfNew("KILLED.PTF");
    ProcessResult killed;
    {
      ChildProcess child(kRepair, {newfile, *old_file_});
      ASSERT_TRUE(child.started());
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      child.Kill(&killed);
    }
    // ptf-dump reads the killed file (a commit may have been cut short,
    // growth room may lie between its regions) without changing it, and
    // ptf-check finds it consistent with the file's rules.
    const std::string killed_bytes = FileBytes(newfile);
    DumpCsv(newfile, "MCB");
    EXPECT_EQ(FileBytes(newfile), killed_bytes);
    // A kill during a commit may leave its log pending, which ptf-check
    // reports as the one problem it found (the next writer settles it).
    const ProcessResult check = RunProgram(kCheck, {newfile});
    const std::string report = check.out + check.err;
    const bool only_a_pending_log =
        check.exit_code == 1 &&
        report.find("\ncommit log: a ") != std::string::npos &&
        report.find("\n1 problem\n") != std::string::npos;
    EXPECT_TRUE(check.exit_code == 0 || only_a_pending_log)
        << check.out << check.err;
    EXPECT_EQ(FileBytes(newfile), killed_bytes);
    const bool growth_room = !ptf::RegionsCompact(HeaderOf(newfile));
    kills_with_growth_room += growth_room ? 1 : 0;

    // The killed file reopens with its keys whole, and every record is
    // either repaired or untouched.
    ExpectConsistent(newfile);
    const Progress progress = Compare(ReadMcb(newfile, false));
    fileaccess::RunThreadTeardown();
    if (progress.repaired > 0 && progress.untouched > kSampleRows / 10) {
      ++kills_mid_walk;
    }
    std::printf("killed %s: %zu records repaired, %zu untouched%s\n",
                killed.exit_code == -1 ? "while running" : "after its end",
                progress.repaired, progress.untouched,
                growth_room ? ", growth room between regions" : "");

    // Running again completes the repair as an uninterrupted run does, and
    // leaves the file compact.
    const ProcessResult again = RunProgram(kRepair, {newfile, *old_file_});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(DumpCsv(newfile, "MCB"), expected);
    ExpectConsistent(newfile);
    fileaccess::RunThreadTeardown();
    ExpectCompact(newfile);
  }
  std::printf("%d killed files held growth room\n", kills_with_growth_room);
  EXPECT_GE(kills_mid_walk, 1) << "no kill landed in the middle of the walk";
  EXPECT_EQ(FileBytes(*old_file_), old_bytes);
}

// OldFile is only read: with stale bytes past its data it comes out of the
// run byte for byte as it went in.
TEST_F(RepairEndToEndTest, OldFileWithStaleBytesIsLeftAsItWas) {
  const std::string newfile = CopyOfNew("STALE_NEW.PTF");
  const std::string oldfile = dir_->Name("STALE_OLD.PTF");
  const std::string old_bytes = OldFileWithStaleBytes(oldfile);
  const ProcessResult run = RunProgram(kRepair, {newfile, oldfile});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // (Compared as a whole: a diff of the bytes would be of no use.)
  EXPECT_TRUE(FileBytes(oldfile) == old_bytes) << "OldFile changed";
  ExpectRepaired(newfile);
}

// A backup nobody may write (mode 444, the run as a user other than its
// owner) serves as OldFile.
TEST_F(RepairEndToEndTest, OldFileWithoutWritePermission) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX modes and a run as another user";
#else
  ChildOptions options;
  if (geteuid() == 0) {
    // Root may write anything: the run drops to nobody.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run as";
    options.uid = static_cast<int>(nobody->pw_uid);
    options.gid = static_cast<int>(nobody->pw_gid);
  }
  const std::string sub = dir_->Name("readonly");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string newfile = sub + "/NEW.PTF";
  ASSERT_TRUE(CopyFile(*new_file_, newfile));
  const std::string oldfile = sub + "/OLD.PTF";
  const std::string old_bytes = OldFileWithStaleBytes(oldfile);
  ASSERT_EQ(chmod(oldfile.c_str(), 0444), 0);
  ASSERT_EQ(chmod(newfile.c_str(), 0666), 0);
  struct stat dir_stat {};
  ASSERT_EQ(stat(dir_->Name("").c_str(), &dir_stat), 0);
  ASSERT_EQ(chmod(dir_->Name("").c_str(), 0755), 0);  // nobody passes

  const ProcessResult run = RunProgram(kRepair, {newfile, oldfile}, options);
  chmod(dir_->Name("").c_str(), dir_stat.st_mode & 07777);
  if (options.uid >= 0 && run.exit_code == 127) {
    GTEST_SKIP() << "mcb-repair cannot be run as nobody here";
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(FileBytes(oldfile) == old_bytes) << "OldFile changed";
  ExpectRepaired(newfile);
#endif
}

// An OldFile on a read-only mount serves too.
TEST_F(RepairEndToEndTest, OldFileOnAReadOnlyMount) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: a read-only bind mount";
#else
  const std::string sub = dir_->Name("mounted");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string oldfile = sub + "/OLD.PTF";
  const std::string old_bytes = OldFileWithStaleBytes(oldfile);
  const std::string newfile = CopyOfNew("MOUNT_NEW.PTF");
  ChildOptions options;
  options.read_only_directory = sub;
  const ProcessResult run = RunProgram(kRepair, {newfile, oldfile}, options);
  if (run.exit_code == kNoReadOnlyMount) {
    GTEST_SKIP() << "no read-only bind mount can be made here (needs a "
                    "mount or user namespace)";
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(FileBytes(oldfile) == old_bytes) << "OldFile changed";
  ExpectRepaired(newfile);

  // A NewFile there cannot be repaired; the message says why.
  const std::string mounted_new = sub + "/NEW.PTF";
  ASSERT_TRUE(CopyFile(*new_file_, mounted_new));
  const ProcessResult refused =
      RunProgram(kRepair, {mounted_new, newfile}, options);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Cannot open: " + mounted_new +
                             " as mcb\n\nWrite Protect"),
            std::string::npos)
      << refused.err;
#endif
}

// Two repairs of two NewFiles share one OldFile at the same time.
TEST_F(RepairEndToEndTest, TwoRepairsShareOneOldFile) {
  const std::string first = CopyOfNew("SHARE_1.PTF");
  const std::string second = CopyOfNew("SHARE_2.PTF");
  const std::string old_bytes = FileBytes(*old_file_);
  ChildProcess one(kRepair, {first, *old_file_});
  ChildProcess two(kRepair, {second, *old_file_});
  ASSERT_TRUE(one.started());
  ASSERT_TRUE(two.started());
  const ProcessResult one_run = one.Wait();
  const ProcessResult two_run = two.Wait();
  EXPECT_EQ(one_run.exit_code, 0) << one_run.err;
  EXPECT_EQ(two_run.exit_code, 0) << two_run.err;
  EXPECT_TRUE(FileBytes(*old_file_) == old_bytes) << "OldFile changed";
  ExpectRepaired(first);
  ExpectRepaired(second);
}

// A NewFile and OldFile whose full paths are far longer than 260
// characters, named relative to the working directory (the command line's
// fields hold 256 characters).
TEST_F(RepairEndToEndTest, FilesInADeepDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: Windows names stop at 260 characters";
#else
  std::string deep = dir_->Name("");
  while (deep.size() < 320) {
    deep += std::string(std::min<size_t>(100, 330 - deep.size()), 'd') + "/";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
  }
  ASSERT_GE(deep.size(), 320u);
  const std::string newfile = deep + "NEW.PTF";
  const std::string oldfile = deep + "OLD.PTF";
  ASSERT_TRUE(CopyFile(*new_file_, newfile));
  ASSERT_TRUE(CopyFile(*old_file_, oldfile));
  ChildOptions options;
  options.directory = deep;
  const ProcessResult run =
      RunProgram(kRepair, {"NEW.PTF", "OLD.PTF"}, options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  {
    // Read back by the relative name too: the declaration's name field
    // holds 256 characters.
    struct Cwd {
      std::string before = std::filesystem::current_path().string();
      ~Cwd() { std::filesystem::current_path(before); }
    } cwd;
    std::filesystem::current_path(deep);
    ExpectRepaired("NEW.PTF");
  }
  // ptf-dump reads the table by its full name.
  const ProcessResult dump = RunProgram(kDump, {newfile, "MCB", "--csv"});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
#endif
}

// Without a terminal the progress goes to standard error: the first text at
// once, later ones at most once a second, the final counts at the end.
TEST_F(RepairEndToEndTest, UnattendedRunLogsItsProgress) {
  const std::string newfile = CopyOfNew("LOGGED.PTF");
  const ProcessResult run = RunProgram(kRepair, {newfile, *old_file_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string total = " of " + std::to_string(kSampleRows) + ", skipped ";
  std::vector<std::string> lines;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    if (line.find(total) != std::string::npos) lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty()) << run.err;
  EXPECT_EQ(lines.front(), "1" + total + "0");
  const size_t skipped = kSampleRows - before_old_->size();
  EXPECT_EQ(lines.back(),
            std::to_string(kSampleRows) + total + std::to_string(skipped));
  ExpectRepaired(newfile);
}

// A station that holds the file's commit lock makes the repair wait; after
// 2 seconds the run says so (while the lock is still held), not before, and
// goes on once the lock is released.
TEST_F(RepairEndToEndTest, WaitForAnotherStationIsReported) {
  const std::string newfile = CopyOfNew("WAITED.PTF");
  std::unique_ptr<platform::File> station;
  platform::FileOpenOptions read_only;  // a reader: the run may deny writes
  ASSERT_EQ(platform::DefaultFileSystem()->Open(newfile, read_only, &station),
            0);
  namespace lb = ptf::lock_bytes;
  ASSERT_EQ(
      station->LockRange(lb::kBase + lb::kAllSlotsOffset, lb::kAllSlotsLength),
      0);
  ChildProcess child(kRepair, {newfile, *old_file_});
  ASSERT_TRUE(child.started());
  constexpr char kNotice[] = "waiting for another station to release the file";
  const auto start = std::chrono::steady_clock::now();
  const auto waited = [&] { return std::chrono::steady_clock::now() - start; };
  while (child.ErrorOutputSoFar().find(kNotice) == std::string::npos &&
         waited() < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(waited(), std::chrono::seconds(2)) << "said so too early";
  ASSERT_EQ(station->UnlockRange(lb::kBase + lb::kAllSlotsOffset,
                                 lb::kAllSlotsLength),
            0);
  const ProcessResult run = child.Wait();
  station.reset();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const size_t notice = run.err.find(std::string(kNotice) + "\n");
  ASSERT_NE(notice, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("waiting for another station", notice + 1),
            std::string::npos)
      << "said more than once";
  ExpectRepaired(newfile);
}

// A full file system: the run ends with the record it could not write and
// "Handle Disk Full", the file stays whole, and a run with room completes
// the repair. On a small tmpfs of a mount namespace of this test's own.
TEST_F(RepairEndToEndTest, DiskFullIsReportedAndARerunCompletes) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: a small tmpfs in a mount namespace";
#else
  const std::string small = dir_->Name("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "no small tmpfs can be mounted here (the in-process "
                    "disk-full test covers the behaviour)";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string newfile = small + "/NEW.PTF";
  ASSERT_TRUE(CopyFile(*new_file_, newfile));
  // Fill the rest, then leave a little room: enough to open and start.
  const std::string filler = small + "/FILLER";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  struct stat filled {};
  ASSERT_EQ(stat(filler.c_str(), &filled), 0);
  ASSERT_EQ(truncate(filler.c_str(), filled.st_size - 256 * 1024), 0);

  const ProcessResult full = RunProgram(kRepair, {newfile, *old_file_});
  EXPECT_EQ(full.exit_code, 1);
  const size_t at = full.err.find("Cannot update: record ");
  ASSERT_NE(at, std::string::npos) << full.err;
  EXPECT_NE(full.err.find(" in MCB\n\nHandle Disk Full", at), std::string::npos)
      << full.err;
  ExpectConsistent(newfile);
  const Progress progress = Compare(ReadMcb(newfile, false));
  EXPECT_LT(progress.repaired, PartnersWithMemos());
  fileaccess::RunThreadTeardown();

  ASSERT_EQ(unlink(filler.c_str()), 0);
  const ProcessResult again = RunProgram(kRepair, {newfile, *old_file_});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  ExpectRepaired(newfile);
#endif
}

}  // namespace
}  // namespace repair::e2e
