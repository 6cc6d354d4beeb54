/*
 * Exercises TraceLog on real files in a fresh temporary directory, reading results back with
 * std::ifstream and stat rather than through platform::FileSystem, so each check sees the bytes
 * that reached disk. The cases cover appending across sessions, the option bytes, the mode of a
 * new file, an unopenable name, writes that fail outright or in part through a fault-injecting
 * file system, the entry format and a declaration whose owner is masked.
 */
#include "fileaccess/trace_log.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fileaccess/declaration_text.h"
#include "fileaccess/descriptors.h"
#include "fileaccess/driver_interface.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/text.h"
#include "gtest/gtest.h"
#include "platform/errors.h"
#include "platform/fault_file.h"
#include "platform/file.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/testing/scoped_umask.h"

namespace fileaccess {
namespace {

// The file's bytes, or "<missing>".
std::string Contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A file that cannot be opened reads as "<missing>", so an existing empty file ("") is told
  // apart from one never created.
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void SetContents(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

class TraceLogTest : public ::testing::Test {
 protected:
  platform::ScopedTempDir dir_;
  // Declared after dir_, so it is destroyed first (members go in reverse order of declaration) and
  // its file is closed before dir_ is destroyed.
  TraceLog log_{platform::DefaultFileSystem(), "PTF"};
};

TEST_F(TraceLogTest, AppendsLinesInOrderToAnExistingFile) {
  const std::string name = dir_.Name("trace.log");
  SetContents(name, "earlier run\n");
  ASSERT_TRUE(log_.Open(name));
  EXPECT_TRUE(log_.on());
  EXPECT_EQ(log_.file_name(), name);
  log_.WriteLine("one");
  log_.WriteLine("");
  log_.WriteLine("three");
  log_.Close();
  EXPECT_FALSE(log_.on());
  EXPECT_EQ(log_.file_name(), "");
  log_.WriteLine("while off");  // goes nowhere

  // A second session appends again; opening while on closes the old file.
  const std::string other = dir_.Name("other.log");
  // Opening other and then name again leaves other created but empty; the reopened log starts at
  // name's current size, so "four" follows "three".
  ASSERT_TRUE(log_.Open(other));
  ASSERT_TRUE(log_.Open(name));
  EXPECT_EQ(log_.file_name(), name);
  log_.WriteLine("four");
  // The empty WriteLine shows as a bare "\n" between "one" and "three", and the line written while
  // off is absent.
  EXPECT_EQ(Contents(name), "earlier run\none\n\nthree\nfour\n");
  EXPECT_EQ(Contents(other), "");
}

TEST_F(TraceLogTest, OptionsOutliveTheFile) {
  EXPECT_EQ(log_.option(0), 0);
  EXPECT_EQ(log_.option(1), 0);
  log_.set_option(0, 7);
  log_.set_option(1, 0xff);
  log_.set_option(2, 1);  // ignored
  EXPECT_EQ(log_.option(2), 0);
  ASSERT_TRUE(log_.Open(dir_.Name("t.log")));
  log_.Close();
  EXPECT_EQ(log_.option(0), 7);
  EXPECT_EQ(log_.option(1), 0xff);
}

TEST_F(TraceLogTest, CreatesTheFileForItsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: POSIX file modes";
#endif
  // With umask 0 nothing is masked off, so the 0600 checked below is the mode the log asked for;
  // 07777 drops the file-type bits of st_mode.
  const platform::ScopedUmask permissive(0);
  const std::string name = dir_.Name("private.log");
  ASSERT_TRUE(log_.Open(name));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TraceLogTest, UnopenableNameLeavesTheLogOffAndCreatesNothing) {
  ASSERT_TRUE(log_.Open(dir_.Name("good.log")));
  // Clearing the last error first makes any change by the failed Open visible at the check below.
  platform::SetLastError(platform::kErrNone);
  const std::string missing = dir_.Name("no/such/dir/trace.log");
  EXPECT_FALSE(log_.Open(missing));
  EXPECT_FALSE(log_.on());
  EXPECT_EQ(log_.file_name(), "");
  // stat also succeeds for a directory, so this shows Open made no directories on the way.
  EXPECT_FALSE(Exists(dir_.Name("no")));
  EXPECT_EQ(platform::LastError(), platform::kErrNone);
  log_.WriteLine("dropped");
  log_.WriteEntry("t", DriverOp::kOPEN, "", 0);
  // good.log was created by the first Open and closed by the failed one, so it exists but holds
  // nothing: both writes went nowhere.
  EXPECT_EQ(Contents(dir_.Name("good.log")), "");

  EXPECT_FALSE(log_.Open(""));
  EXPECT_FALSE(log_.on());
}

TEST_F(TraceLogTest, FailedWritesAreDroppedAndLaterLinesLand) {
  platform::FaultInjector faults;
  platform::FaultFileSystem fs(platform::DefaultFileSystem(), &faults);
  TraceLog log(&fs, "PTF");
  const std::string name = dir_.Name("faulty.log");
  ASSERT_TRUE(log.Open(name));
  log.WriteLine("first");

  faults.FailWritesFrom(1);  // a full disk
  platform::SetLastError(platform::kErrNone);
  log.WriteLine("lost");
  log.WriteEntry("t", DriverOp::kNEXT, "T:KEY", 33);
  EXPECT_TRUE(log.on());
  EXPECT_EQ(platform::LastError(), platform::kErrNone);
  faults.Reset();

  // "parti" lands, then the write fails; the shorter next line must not
  // leave the rest of that fragment behind.
  faults.ShortWrite(1, 5);
  log.WriteLine("partial line");
  log.WriteLine("ok");
  log.Close();
  // Failed writes do not advance the end offset, so "ok\n" lands at offset 6, right after
  // "first\n"; had "parti" stayed at offsets 6 to 10, the file would read "first\nok\nti".
  EXPECT_EQ(Contents(name), "first\nok\n");
}

TEST_F(TraceLogTest, EntryShowsTimeTableOperationKeyAndResult) {
  const std::string name = dir_.Name("entries.log");
  ASSERT_TRUE(log_.Open(name));
  log_.WriteEntry("customer.ptf", DriverOp::kSETkey, "CUS:IDKEY", 35);
  // Code 200 has no name, so it shows as "200"; the tab in the name becomes a blank and the empty
  // key leaves two adjacent tabs.
  log_.WriteEntry("odd\tname", static_cast<DriverOp>(200), "", 0);
  log_.Close();

  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d)";
  const std::regex expected(time + "\tcustomer\\.ptf\tSETkey\tCUS:IDKEY\t35\n" +
                            time + "\todd name\t200\t\t0\n");
  const std::string text = Contents(name);
  // regex_match must cover the whole text, so any extra or missing line fails.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(TraceLogTest, DeclarationShowsTheOwnerOnlyAsStars) {
  const std::vector<uint8_t> layout = RecordLayoutBuilder()
                                          .Add([] {
                                            FieldSpec id;
                                            id.type = FieldType::kLong;
                                            id.size = 4;
                                            id.label = "T:ID";
                                            return id;
                                          }())
                                          .Finish();
  const KeyComponent id_parts[] = {1};
  KeyDescriptor id_key;
  id_key.label = TextRef::Nul("T:IDKEY");
  id_key.component_count = 1;
  id_key.components = id_parts;
  KeyDescriptor* keys[] = {&id_key};
  FileDescriptor table;
  table.name = TextRef::Nul("secret.ptf");
  table.owner = TextRef::Nul("Pa55word");
  table.attributes = kTableEncrypt;
  table.record_layout = layout;
  table.record_length = 4;
  table.keys = keys;
  table.key_count = 1;

  const std::string name = dir_.Name("declaration.log");
  ASSERT_TRUE(log_.Open(name));
  log_.WriteDeclaration(table);
  const uint8_t broken[] = {22, 0};
  // A two-byte layout DeclarationText cannot decode, so this call writes only the one-line notice.
  table.record_layout = RecordLayout(broken, 2);
  log_.WriteDeclaration(table);
  log_.Close();

  const std::string text = Contents(name);
  // The good layout is put back before rendering the expected text, since table still refers to
  // the broken bytes.
  table.record_layout = layout;
  const std::string declaration = DeclarationText(table, "PTF").value();
  EXPECT_EQ(text.substr(0, declaration.size()), declaration);
  EXPECT_NE(declaration.find("OWNER(******)"), std::string::npos);
  EXPECT_NE(declaration.find("T:IDKEY KEY(+T:ID)"), std::string::npos);
  EXPECT_EQ(text.find("Pa55word"), std::string::npos);
  EXPECT_EQ(text.substr(declaration.size()),
            "The declaration of the table 'secret.ptf' could not be rendered "
            "(its record layout cannot be decoded)\n");
}

}  // namespace
}  // namespace fileaccess
