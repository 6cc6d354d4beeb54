// Redirected tables through the driver entry, served by a second engine in
// this process: connect and disconnect through the remote-name property,
// the operations a redirected table forwards, refuses or runs here, and the
// same script of operations run on a local and on a redirected table.
#include "ptf/driver/redirection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/filter_evaluator.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/redirection_loader.h"
#include "ptf/driver/testing/in_process_service.h"
#include "ptf/driver/testing/redirect_script.h"
#include "repair/mcb_layouts.h"

namespace ptf {
namespace {

using testing_redirect::GetProperty;
using testing_redirect::RunScript;
using testing_redirect::SetProperty;

using fileaccess::ArgWord;
using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;

constexpr int32_t kOpenMode = 0x22;
constexpr int kNotOpen = fileaccess::kErrFileNotOpen;
constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;
constexpr int kFileSystemError = fileaccess::kErrFileSystemError;
constexpr int kServerNotFound = fileaccess::kErrServerNotFound;
constexpr int kRemoteObjectNotFound = fileaccess::kErrRemoteObjectNotFound;

repair::McbTables& Tables() {
  static repair::McbTables tables(&PtfDriverEntry);
  return tables;
}

// A second declaration of the same tables: another table of this program
// on the same file.
repair::McbTables& OtherTables() {
  static repair::McbTables tables(&PtfDriverEntry);
  return tables;
}

std::string TableName(const std::string& file) { return file + "\\!MCB"; }

void SetMemo(FileDescriptor* table, const std::string& text) {
  fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*table, "MCB:NOTES");
  ASSERT_NE(memo, nullptr);
  ASSERT_NE(memo->buffer, nullptr);
  fileaccess::StoreFixed(text, memo->buffer, memo->size);
}

class RedirectionTest : public ::testing::Test {
 protected:
  RedirectionTest()
      : context_({&engine_, &events_, &filters_, platform::DefaultConsole(),
                  nullptr, nullptr, &service_}),
        scope_(&context_) {}

  void SetUp() override {
    fileaccess::ClearError();
    file_ = dir_.path() + "/data.ptf";
    CreateMcb({3, 1, 4, 2});
  }
  void TearDown() override { fileaccess::RunThreadTeardown(); }

  FileDescriptor* Mcb() { return Tables().Mcb(); }
  fileaccess::KeyDescriptor* RecnoKey() {
    return fileaccess::FindKey(*Mcb(), repair::kMcbRecnoKey);
  }

  // Creates table MCB in the file with rows `recnos` (memo "note <recno>"),
  // then destroys the descriptor so that the test starts afresh.
  void CreateMcb(const std::vector<int32_t>& recnos) {
    fileaccess::StoreFixed(TableName(file_), repair::McbName.data(),
                           repair::McbName.size());
    DispatchOperation(DriverOp::kCREATE, Mcb());
    ASSERT_EQ(ERRORCODE(), 0);
    fileaccess::Open(Mcb(), kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0);
    for (int32_t recno : recnos) {
      repair::SetRecno(Mcb(), recno);
      SetMemo(Mcb(), "note " + std::to_string(recno));
      DispatchOperation(DriverOp::kADD, Mcb());
      ASSERT_EQ(ERRORCODE(), 0);
    }
    fileaccess::Destroy(Mcb(), 0);
    ASSERT_EQ(ERRORCODE(), 0);
  }

  bool Redirected() {
    return (Mcb()->options & fileaccess::kOptionRedirected) != 0;
  }

  PtfEngine engine_;
  platform::EventQueue events_;
  ExpressionFilterEvaluator filters_;
  InProcessTableService service_;
  DriverContext context_;
  ScopedDriverContext scope_;
  platform::ScopedTempDir dir_;
  std::string file_;
};

TEST_F(RedirectionTest, ConnectFailuresLeaveTheTableLocal) {
  struct Case {
    const char* what;
    bool reachable;
    std::string remote;
    int code;
  };
  const std::vector<Case> cases = {
      {"nothing answers", false, TableName(file_), kServerNotFound},
      {"no such file", true, TableName(file_ + ".missing"),
       kRemoteObjectNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.set_reachable(c.reachable);
    EXPECT_EQ(SetProperty(Mcb(), kPropRemoteName, c.remote), c.code);
    EXPECT_FALSE(Redirected());
    EXPECT_EQ(GetProperty(Mcb(), kPropRemoteName), "");
    EXPECT_FALSE(context_.redirection().any());
    // Still local: it opens here.
    fileaccess::Open(Mcb(), kOpenMode);
    EXPECT_EQ(ERRORCODE(), 0);
    fileaccess::Close(Mcb());
  }
}

TEST_F(RedirectionTest, WithoutAServiceRedirectionIsRefused) {
  DriverContext bare(
      {&engine_, &events_, &filters_, platform::DefaultConsole()});
  ScopedDriverContext scope(&bare);
  EXPECT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), kRefused);
  EXPECT_FALSE(Redirected());
  // A descriptor marked redirected by other means is refused as a whole.
  Mcb()->options |= fileaccess::kOptionRedirected;
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), kRefused);
  Mcb()->options &= static_cast<uint8_t>(~fileaccess::kOptionRedirected);
}

TEST(RedirectionLoaderTest, NoServiceWithoutALibraryThatMakesOne) {
  EXPECT_EQ(LoadRedirectionService("/nonexistent/libptf_remote.so"), nullptr);
  // A library that loads but offers no service.
  EXPECT_EQ(LoadRedirectionService("libm.so.6"), nullptr);
  // Without the variable, the library beside this test program (there is
  // none) is looked for.
#ifdef _WIN32
  _putenv_s(kRedirectionLibraryVariable, "");
#else
  unsetenv(kRedirectionLibraryVariable);
#endif
  EXPECT_EQ(FindRedirectionService(), nullptr);
}

TEST_F(RedirectionTest, RemoteNamePropertyConnectsAndDisconnects) {
  ASSERT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), 0);
  EXPECT_TRUE(Redirected());
  EXPECT_EQ(GetProperty(Mcb(), kPropRemoteName), TableName(file_));
  // A second name is refused; the first stays.
  EXPECT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_) + "2"),
            kRemoteObjectNotFound);
  EXPECT_EQ(GetProperty(Mcb(), kPropRemoteName), TableName(file_));

  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(service_.object_count(), 1u);
  // Disconnecting closes the remote table; the table is local and closed.
  EXPECT_EQ(SetProperty(Mcb(), kPropRemoteName, ""), 0);
  EXPECT_FALSE(Redirected());
  EXPECT_EQ(service_.object_count(), 0u);
  EXPECT_EQ(GetProperty(Mcb(), kPropRemoteName), "");
  fileaccess::Next(Mcb());
  EXPECT_EQ(ERRORCODE(), kNotOpen);
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
  fileaccess::Close(Mcb());

  // A service that cannot be reached fails every operation with 95, but
  // an empty name still makes the table local again.
  ASSERT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), 0);
  service_.set_reachable(false);
  fileaccess::Open(Mcb(), kOpenMode);
  EXPECT_EQ(ERRORCODE(), kServerNotFound);
  EXPECT_EQ(SetProperty(Mcb(), kPropRemoteName, ""), 0);
  EXPECT_FALSE(Redirected());
  EXPECT_FALSE(context_.redirection().any());
}

TEST_F(RedirectionTest, NoLocalTableOpensWhileATableIsRedirected) {
  FileDescriptor* other = OtherTables().Mcb();
  ASSERT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), 0);
  for (DriverOp op : {DriverOp::kOPEN, DriverOp::kSHARE}) {
    DispatchOperation(op, other, {kOpenMode});
    EXPECT_EQ(ERRORCODE(), kFileSystemError);
  }
  // DESTROY ends the redirection, even when the service cannot be reached.
  service_.set_reachable(false);
  fileaccess::Destroy(Mcb(), 0);
  EXPECT_FALSE(Redirected());
  EXPECT_FALSE(context_.redirection().any());
  service_.set_reachable(true);
  fileaccess::Open(other, kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0);
}

TEST_F(RedirectionTest,
       RedirectedTableRefusesOrRunsLocallyWhatItDoesNotForward) {
  ASSERT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), 0);
  fileaccess::Open(Mcb(), kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0);
  fileaccess::SetFile(Mcb());
  fileaccess::Next(Mcb());
  ASSERT_EQ(ERRORCODE(), 0);
  struct Case {
    DriverOp op;
    int code;
  };
  // Changes and holds are refused; GET by key runs here, where the table is
  // not open.
  for (const Case& c :
       {Case{DriverOp::kADD, kRefused}, Case{DriverOp::kPUT, kRefused},
        Case{DriverOp::kDELETE, kRefused}, Case{DriverOp::kHOLDfile, kRefused},
        Case{DriverOp::kRECORDSfile, kRefused},
        Case{DriverOp::kFLUSH, kRefused}}) {
    SCOPED_TRACE(fileaccess::OpCode(c.op));
    DispatchOperation(c.op, Mcb());
    EXPECT_EQ(ERRORCODE(), c.code);
  }
  repair::SetRecno(Mcb(), 2);
  fileaccess::GetFileKey(RecnoKey());
  EXPECT_EQ(ERRORCODE(), kNotOpen);
  // The remote table is untouched: its rows are all there.
  fileaccess::SetFile(Mcb());
  int rows = 0;
  for (fileaccess::Next(Mcb()); ERRORCODE() == 0; fileaccess::Next(Mcb())) {
    ++rows;
  }
  EXPECT_EQ(rows, 4);
}

TEST_F(RedirectionTest, ScriptGivesTheSameResultsLocallyAndRedirected) {
  const std::vector<std::string> local = RunScript(Mcb(), RecnoKey());
  fileaccess::Destroy(Mcb(), 0);
  ASSERT_EQ(SetProperty(Mcb(), kPropRemoteName, TableName(file_)), 0);
  const std::vector<std::string> redirected = RunScript(Mcb(), RecnoKey());
  EXPECT_EQ(local, redirected);
  // Rows were read in key order, memos with them.
  EXPECT_NE(std::find(local.begin(), local.end(),
                      "NEXT rc=0 value=0 recno=4 memo=note 4"),
            local.end());
}

}  // namespace
}  // namespace ptf
