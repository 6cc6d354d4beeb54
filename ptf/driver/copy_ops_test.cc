// COPY and RENAME through the file access layer: the target name travels
// as a text value, the result lands in the error state, and the table is
// left closed as it was. (The engine's side is tested on real files in
// tests/table_copy_test.cc.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/driver/testing/declared_table.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FieldType;

constexpr int32_t kOpenMode = 0x42;

// A declared table with one LONG field and a key on it.
struct Table : ptf::testing::DeclaredTable {
  explicit Table(const std::string& name)
      : DeclaredTable({ptf::testing::Field(FieldType::kLong, 4, "T:ID")}) {
    decl.AddKey("T:IDKEY", 0, {1});
    Declare(name);
  }

  int Do(DriverOp op, const std::string& target) {
    fileaccess::PushText(target);
    DispatchOperation(op, fd);
    return ERRORCODE();
  }
  // RECORDS of the table, opened and closed again; -ERRORCODE on failure.
  int64_t Records() {
    fileaccess::Open(fd, kOpenMode);
    if (ERRORCODE() != 0) return -ERRORCODE();
    const int64_t n = fileaccess::RecordsFile(fd);
    fileaccess::Close(fd);
    return n;
  }
};

class CopyOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileaccess::ClearError();
    Table t(dir_.Name("F.PTF") + "\\!T");
    DispatchOperation(DriverOp::kCREATE, t.fd);
    ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
    fileaccess::Open(t.fd, kOpenMode);
    for (int32_t id = 1; id <= 5; ++id) {
      fileaccess::RecordBuffer(*t.fd).SetLong(0, id);
      DispatchOperation(DriverOp::kADD, t.fd);
      ASSERT_EQ(ERRORCODE(), 0);
    }
    fileaccess::Close(t.fd);
  }

  platform::ScopedTempDir dir_;
};

TEST_F(CopyOpsTest, CopyAndRenameThroughTheDriver) {
  const std::string f = dir_.Name("F.PTF");
  Table t(f + "\\!T");
  ASSERT_EQ(t.Do(DriverOp::kCOPY, dir_.Name("G.PTF") + "\\!T"), 0);
  EXPECT_FALSE(AttachedTable(t.fd)->state & TableState::kOpen);
  EXPECT_EQ(Table(dir_.Name("G.PTF") + "\\!T").Records(), 5);

  ASSERT_EQ(t.Do(DriverOp::kRENAME, f + "\\!R"), 0);
  EXPECT_EQ(Table(f + "\\!R").Records(), 5);
  EXPECT_EQ(t.Records(), -2);

  // Onto an existing table: 5 with its text, both tables kept.
  Table r(f + "\\!R");
  EXPECT_EQ(r.Do(DriverOp::kRENAME, dir_.Name("G.PTF") + "\\!T"), 5);
  EXPECT_EQ(fileaccess::Clip(fileaccess::ERROR()), "Access Denied");
  EXPECT_EQ(r.Records(), 5);
  EXPECT_EQ(Table(dir_.Name("G.PTF") + "\\!T").Records(), 5);

  // An open table is refused by the operation's rule; without a target
  // name the result is 45.
  fileaccess::Open(r.fd, kOpenMode);
  EXPECT_EQ(r.Do(DriverOp::kCOPY, dir_.Name("H.PTF") + "\\!T"), 52);
  fileaccess::Close(r.fd);
  EXPECT_EQ(r.Do(DriverOp::kCOPY, ""), 45);
}

}  // namespace
}  // namespace ptf
