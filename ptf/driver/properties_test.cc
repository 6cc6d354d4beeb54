// The driver properties on tables declared, created and opened through the
// file access layer, called the way the driver frame calls them.
#include "ptf/driver/properties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/driver_change.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/text.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_table.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"
#include "ptf/table/testing/test_declaration.h"

namespace ptf {
namespace {

using fileaccess::DispatchOperation;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FieldType;
using fileaccess::FileDescriptor;
using ptf::testing::Field;

constexpr int32_t kOpenMode = 0x22;

std::string Address(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A table of 7 fields (a DECIMAL, a STRING with picture and external name,
// a GROUP holding an array, a field over the first), 2 keys, a MEMO and a
// BLOB.
std::unique_ptr<ptf::testing::TestDeclaration> Declare() {
  fileaccess::FieldSpec code = Field(FieldType::kString, 10, "T:CODE");
  code.external_name = "CODE";
  code.picture = "@s10";
  auto decl = std::make_unique<ptf::testing::TestDeclaration>(
      std::vector<fileaccess::FieldSpec>{
          Field(FieldType::kLong, 4, "T:ID"),
          Field(FieldType::kDecimal, 5, "T:AMOUNT", 0, {}, 2),
          code,
          Field(FieldType::kGroup, 0, "T:PAIR"),
          Field(FieldType::kShort, 2, "T:A", 0, {3}),
          Field(FieldType::kShort, 2, "T:B"),
          Field(FieldType::kEnd, 0, ""),
          Field(FieldType::kLong, 4, "T:IDOVER", -27),
      });
  decl->AddKey("T:IDKEY", fileaccess::kKeyPrimary, {1});
  fileaccess::KeyDescriptor* code_key = decl->AddKey(
      "T:CODEKEY",
      fileaccess::kKeyIndex | fileaccess::kKeyNocase | fileaccess::kKeyOpt,
      {-3, 1});
  code_key->name = fileaccess::TextRef::Nul("CODEKEY");
  decl->AddMemo("T:NOTES", 20);
  decl->AddMemo("T:DATA", 0, fileaccess::kMemoBlob | fileaccess::kMemoBinary);
  return decl;
}

// Stands in for another file driver that a table can be changed to.
fileaccess::DriverValue OtherDriver(DriverOp, FileDescriptor*,
                                    fileaccess::OperationArgs) {
  return 0;
}
constexpr int32_t kOtherDriverNumber = 77;
constexpr int32_t kUnregisteredNumber = 78;

// A GET_PROPERTY and its answer.
struct LevelCase {
  int32_t property;
  int32_t index;
  const char* answer;
};

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileaccess::ClearError();
    decl_ = Declare();
    fd_ = decl_->Descriptor(dir_.Name("T.PTF"));
    fd_->driver_entry = &PtfDriverEntry;
    DispatchOperation(DriverOp::kCREATE, fd_);
    ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
    fileaccess::Open(fd_, kOpenMode);
    ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
  }
  void TearDown() override {
    fd_->driver_entry = &PtfDriverEntry;
    fileaccess::Destroy(fd_, 0);
  }

  DriverTable& T() { return *AttachedTable(fd_); }

  // GET_PROPERTY as the frame runs it: the common getter, then the
  // engine's. nullopt when both decline.
  std::optional<std::string> Get(int32_t property, int32_t index = 0) {
    std::string answer = "untouched";
    std::optional<int> rc = GetCommonProperty(T(), property, index, &answer);
    if (!rc) rc = GetEngineProperty(T(), property, index, &answer);
    if (!rc) {
      EXPECT_EQ(answer, "") << "a declined property answers nothing";
      return std::nullopt;
    }
    EXPECT_EQ(*rc, 0) << property;
    return answer;
  }

  void Check(const LevelCase& c) {
    SCOPED_TRACE(::testing::Message() << c.property << " index " << c.index);
    EXPECT_EQ(Get(c.property, c.index), c.answer);
  }

  // SET_PROPERTY as the frame runs it; nullopt when both setters decline.
  std::optional<int> Set(int32_t property, std::string_view value,
                         int32_t index = 0) {
    DriverTable* t = AttachedTable(fd_);
    std::optional<int> rc = SetCommonProperty(t, fd_, property, index, value);
    if (!rc && t != nullptr) rc = SetEngineProperty(*t, property, index, value);
    return rc;
  }

  platform::ScopedTempDir dir_;
  std::unique_ptr<ptf::testing::TestDeclaration> decl_;
  FileDescriptor* fd_ = nullptr;
};

TEST_F(PropertiesTest, TableLevelAnswers) {
  const LevelCase cases[] = {
      {kPropDriverName, 0, "PTF"},
      {kPropCapability24, 0, "1"},
      {kPropCapability22, 0, ""},
      {kPropKeyCount, 0, "2"},
      {kPropBlobCount, 0, "1"},
      {kPropMemoCount, 0, "1"},
      {kPropFieldCount, 0, "7"},
      {kPropCreate, 0, "1"},
      {kPropEncrypt, 0, ""},
      {kPropThread, 0, ""},
      {kPropWatched, 0, ""},
      {kPropProgress, 0, ""},
      {kPropProgressValue, 0, "0"},
      {kPropCurrentKey, 0, ""},  // record order
      {kPropTableNumber, 0, "0"},
      {kPropDestroyHook, 0, ""},
      {kPropFullBuild, 0, ""},
      // The index is the code asked about.
      {kPropSupportedOp, 24, "1"},  // NEXT
      {kPropSupportedOp, 73, ""},   // QUERY_KEY works but is not listed
      {kPropSupportedOp, -24, ""},
      {kPropSupportedType, 27, "1"},  // BLOB
      {kPropSupportedType, 11, ""},   // PDECIMAL
  };
  for (const LevelCase& c : cases) Check(c);

  // The file's size as BYTES gives it; asking adds ClearError.
  T().history = 0;
  EXPECT_EQ(Get(kPropFileSize),
            std::to_string(std::filesystem::file_size(dir_.Name("T.PTF"))));
  EXPECT_EQ(T().history, StateHistory::kClearError);

  // Refused, or known only to the entry.
  EXPECT_EQ(Set(kPropDriverName, "X"),
            fileaccess::kErrUnsupportedDriverFunction);
  EXPECT_EQ(Get(kPropDriverName), "PTF");
  EXPECT_EQ(Set(kPropRemoteName, "server"), std::nullopt);
  EXPECT_EQ(Get(kPropRemoteName), "");
}

TEST_F(PropertiesTest, FieldMemoAndKeyLevelAnswers) {
  const LevelCase cases[] = {
      {kPropType, 1, "LONG"},    {kPropName, 1, ""},  // no external name
      {kPropLabel, 1, "T:ID"},   {kPropFieldCount, 1, "1"},
      {kPropSize, 1, "4"},       {kPropPlaces, 2, "2"},
      {kPropSize, 2, "9"},  // 5 bytes of digits
      {kPropName, 3, "CODE"},    {kPropPicture, 3, "@s10"},
      {kPropPlaces, 3, ""},      {kPropSize, 3, "10"},
      {kPropFieldCount, 4, "2"},  // the GROUP
      {kPropType, 4, "GROUP"},   {kPropElements, 5, "3"},
      {kPropSize, 5, "2"},  // the element, not the array
      {kPropElements, 6, "0"},   {kPropOverIndex, 6, "0"},
      {kPropOverIndex, 7, "1"},  // T:IDOVER lies over T:ID
      {kPropType, -1, "MEMO"},   {kPropLabel, -1, "T:NOTES"},
      {kPropSize, -1, "20"},     {kPropBinary, -1, ""},
      {kPropType, -2, "BLOB"},   {kPropBinary, -2, "1"},
      {kPropSize, -2, "0"},   // a BLOB's size comes from the records layer
      {kPropMemoRef, 1, ""},  // a MEMO has no reference
      {kPropKeyRef, 3, ""},   // no key 3
  };
  for (const LevelCase& c : cases) Check(c);

  struct KeyCase {
    int32_t property;
    int32_t component;
    const char* idkey;
    const char* codekey;
  };
  const KeyCase key_cases[] = {
      {kPropName, 0, "", "CODEKEY"},
      {kPropLabel, 0, "T:IDKEY", "T:CODEKEY"},
      {kPropType, 0, "KEY", "INDEX"},
      {kPropComponents, 0, "1", "2"},
      {kPropDupOrIndex, 0, "", "1"},
      {kPropOpt, 0, "", "1"},
      {kPropNocase, 0, "", "1"},
      {kPropPrimary, 0, "1", ""},
      {kPropComponentField, 1, "1", "3"},
      {kPropComponentField, 2, "", "1"},
      {kPropDescending, 1, "", "1"},
      {kPropDescending, 2, "", ""},
      {kPropDriverName, 0, "", ""},  // not a key property
  };
  for (const KeyCase& c : key_cases) {
    SCOPED_TRACE(::testing::Message() << c.property << " " << c.component);
    std::string answer = "untouched";
    EXPECT_EQ(
        GetKeyProperty(T(), T().keys[0], c.property, c.component, &answer), 0);
    EXPECT_EQ(answer, c.idkey);
    EXPECT_EQ(
        GetKeyProperty(T(), T().keys[1], c.property, c.component, &answer), 0);
    EXPECT_EQ(answer, c.codekey);
  }
}

TEST_F(PropertiesTest, IndexBeyondTheFieldsOrMemosDeclines) {
  for (int32_t index : {8, 100, -3, -2147483647 - 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Get(kPropLabel, index), std::nullopt);
    EXPECT_EQ(Get(kPropMemoRef, index), std::nullopt);
    EXPECT_EQ(Set(kPropName, "X", index), std::nullopt);
  }
  // Unknown properties at every level, and table properties at a field.
  EXPECT_EQ(Get(12345, 0), std::nullopt);
  EXPECT_EQ(Get(12345, 1), std::nullopt);
  EXPECT_EQ(Get(kPropDriverName, 1), std::nullopt);
  EXPECT_EQ(Set(12345, "1", 0), std::nullopt);
  EXPECT_EQ(Set(kPropFullBuild, "1", 1), std::nullopt);
  EXPECT_EQ(Get(kPropFullBuild), "");
}

TEST_F(PropertiesTest, ReferencesIdentifyTheObjects) {
  fileaccess::KeyDescriptor* idkey = fd_->keys[0];
  fileaccess::SetKey(idkey);
  ASSERT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(Get(kPropCurrentKey), Address(idkey));
  EXPECT_EQ(Get(kPropKeyRef, 2), Address(fd_->keys[1]));
  EXPECT_EQ(Get(kPropRecordInfo), Address(fd_->record_buffer) + ":" +
                                      std::to_string(fd_->record_length) + ":" +
                                      Address(fd_->record_layout.data()));
  EXPECT_EQ(Get(kPropMemoRef, -2), Address(fd_) + ":2");
  EXPECT_EQ(Get(kPropMemoRef, 2), Address(fd_) + ":2");  // any sign
  std::string answer;
  EXPECT_EQ(GetBlobProperty(T(), 2, kPropMemoRef, &answer), 0);
  EXPECT_EQ(answer, Address(fd_) + ":2");
  EXPECT_EQ(GetKeyProperty(T(), T().keys[1], kPropKeyOwner, 0, &answer), 0);
  EXPECT_EQ(answer, Address(fd_));
}

TEST_F(PropertiesTest, FullBuildIsOnForAnyNonEmptyValue) {
  EXPECT_EQ(Get(kPropFullBuild), "");
  EXPECT_EQ(Set(kPropFullBuild, "0"), 0);
  EXPECT_EQ(Get(kPropFullBuild), "1");
  EXPECT_TRUE(T().full_build());
  EXPECT_EQ(Set(kPropFullBuild, ""), 0);
  EXPECT_EQ(Get(kPropFullBuild), "");
}

TEST_F(PropertiesTest, ProgressEventsToggleAndTheInterval) {
  const uint32_t before = T().state & TableState::kProgressEvents;
  EXPECT_EQ(Set(kPropProgress, "50"), 0);
  EXPECT_NE(T().state & TableState::kProgressEvents, before);
  EXPECT_EQ(T().progress_interval, 51);
  EXPECT_EQ(Set(kPropProgress, "50"), 0);
  EXPECT_EQ(T().state & TableState::kProgressEvents, before);

  struct Case {
    const char* value;
    uint16_t interval;
  };
  for (const Case& c :
       {Case{"-7", 100}, Case{"1", 100}, Case{"100", 1}, Case{"250", 1}}) {
    SCOPED_TRACE(c.value);
    T().state &= ~TableState::kProgressEvents;
    EXPECT_EQ(Set(kPropProgress, c.value), 0);
    EXPECT_NE(T().state & TableState::kProgressEvents, 0u);
    EXPECT_EQ(T().progress_interval, c.interval);
  }
  // 0 always clears; a non-number changes nothing.
  EXPECT_EQ(Set(kPropProgress, "0"), 0);
  EXPECT_EQ(Set(kPropProgress, "0"), 0);
  EXPECT_EQ(T().state & TableState::kProgressEvents, 0u);
  EXPECT_EQ(Set(kPropProgress, "abc"), 0);
  EXPECT_EQ(T().state & TableState::kProgressEvents, 0u);
  EXPECT_EQ(T().progress_interval, 1);
}

TEST_F(PropertiesTest, NameOwnerAndDriverStringOverrideTheDeclaration) {
  // A second file with two rows.
  std::unique_ptr<ptf::testing::TestDeclaration> other_decl = Declare();
  FileDescriptor* other = other_decl->Descriptor(dir_.Name("B.PTF"));
  other->driver_entry = &PtfDriverEntry;
  DispatchOperation(DriverOp::kCREATE, other);
  fileaccess::Open(other, kOpenMode);
  for (int32_t id : {1, 2}) {
    fileaccess::RecordBuffer(*other).SetLong(0, id);
    DispatchOperation(DriverOp::kADD, other);
  }
  ASSERT_EQ(fileaccess::RecordsFile(other), 2);
  fileaccess::Destroy(other, 0);
  ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();

  EXPECT_EQ(Set(kPropName, dir_.Name("B.PTF")), 0);
  EXPECT_EQ(Set(kPropDriverString, "/FULLBUILD=ON"), 0);
  EXPECT_EQ(Set(kPropOwner, std::string("secret\0tail", 11)), 0);
  EXPECT_EQ(Get(kPropOwner), "secret");  // a text ends at its zero
  fileaccess::Close(fd_);
  // The file was made without a password: the owner set is the one used.
  fileaccess::Open(fd_, kOpenMode);
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrInvalidDataFile);
  EXPECT_EQ(Set(kPropOwner, ""), 0);
  fileaccess::Open(fd_, kOpenMode);
  ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
  EXPECT_EQ(fileaccess::RecordsFile(fd_), 2);  // B.PTF, not T.PTF
  EXPECT_NE(Get(kPropName)->find("B.PTF"), std::string::npos);
  EXPECT_EQ(Get(kPropFullBuild), "1");  // the driver string applied
  EXPECT_EQ(Get(kPropDriverString), "/FULLBUILD=ON");
  EXPECT_EQ(fileaccess::TakeText(fd_->name), dir_.Name("T.PTF"));
}

TEST_F(PropertiesTest, AttributesAndTraceOptionsTakeNumbers) {
  EXPECT_EQ(Set(kPropEncrypt, "1"), 0);
  EXPECT_EQ(Get(kPropEncrypt), "1");
  EXPECT_EQ(Set(kPropEncrypt, "yes"), 0);  // not a number: nothing set
  EXPECT_EQ(Get(kPropEncrypt), "1");
  EXPECT_EQ(Set(kPropEncrypt, "0"), 0);
  EXPECT_EQ(Get(kPropEncrypt), "");
  EXPECT_EQ(Set(kPropOem, "2"), 0);
  EXPECT_TRUE(T().is_oem());

  EXPECT_EQ(Get(kPropTraceOption1), "");
  EXPECT_EQ(Set(kPropTraceOption1, "3"), 0);
  EXPECT_EQ(Set(kPropTraceOption2, "256"), 0);  // not a byte: nothing set
  EXPECT_EQ(Get(kPropTraceOption1), "1");
  EXPECT_EQ(Get(kPropTraceOption2), "");
  ASSERT_NE(T().trace, nullptr);
  EXPECT_EQ(T().trace->option(0), 3);
  EXPECT_FALSE(T().trace->on());  // the options do not switch tracing on
}

TEST_F(PropertiesTest, TraceOnWritesLinesUntilSwitchedOff) {
  const std::string log = dir_.Name("trace.log");
  EXPECT_EQ(Set(kPropTraceLine, "before"), 0);  // off: nothing written
  EXPECT_EQ(Set(kPropTraceFile, log), 0);
  EXPECT_EQ(Get(kPropTraceFile), log);
  EXPECT_EQ(Set(kPropTraceLine, "hello"), 0);
  EXPECT_EQ(Set(kPropTraceFile, ""), 0);
  EXPECT_EQ(Get(kPropTraceFile), "");
  EXPECT_EQ(Set(kPropTraceLine, "after"), 0);

  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("T:CODEKEY"), std::string::npos);  // the declaration
  EXPECT_NE(text.find("\nhello\n"), std::string::npos);
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);

  // A directory that does not exist: the log stays off, no error.
  EXPECT_EQ(Set(kPropTraceFile, dir_.Name("NO/SUCH/trace.log")), 0);
  EXPECT_EQ(Get(kPropTraceFile), "");
}

TEST_F(PropertiesTest, TableNumberPerThreadAndInsideLogout) {
  EXPECT_EQ(Set(kPropTableNumber, "7"), 0);
  EXPECT_EQ(Get(kPropTableNumber), "7");
  auto on_other_thread = [this] {
    std::string answer;
    std::thread other(
        [&] { GetCommonProperty(T(), kPropTableNumber, 0, &answer); });
    other.join();
    return answer;
  };
  // The list is the thread's own ...
  EXPECT_EQ(on_other_thread(), "0");
  // ... but inside a LOGOUT the open record carries the number.
  DispatchOperation(DriverOp::kLOGOUT, fd_);
  ASSERT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
  EXPECT_EQ(on_other_thread(), "7");
  EXPECT_EQ(Get(kPropTableNumber), "7");
  fileaccess::Rollback(fd_);
  ASSERT_EQ(ERRORCODE(), 0);

  EXPECT_EQ(Set(kPropTableNumber, "-1"), 0);  // removes the entry
  EXPECT_EQ(Get(kPropTableNumber), "0");
  EXPECT_EQ(fd_->open_record->number, 0);

  fileaccess::Close(fd_);
  EXPECT_EQ(Set(kPropTableNumber, "8"), fileaccess::kErrFileNotOpen);
  EXPECT_EQ(Get(kPropTableNumber), "0");
}

TEST_F(PropertiesTest, ChangeDriverDestroysAClosedTableOnly) {
  DriverTable* before = AttachedTable(fd_);
  EXPECT_EQ(Set(kPropChangeDriver, "1"), fileaccess::kErrFileAlreadyOpen);
  EXPECT_EQ(AttachedTable(fd_), before);
  EXPECT_EQ(fd_->driver_entry, &PtfDriverEntry);
  EXPECT_EQ(fileaccess::RecordsFile(fd_), 0);
  ASSERT_EQ(ERRORCODE(), 0);

  fileaccess::Close(fd_);
  fileaccess::RegisterDriver(kOtherDriverNumber, &OtherDriver);
  DriverTable* t = AttachedTable(fd_);
  EXPECT_EQ(SetCommonProperty(t, fd_, kPropChangeDriver, 0,
                              std::to_string(kOtherDriverNumber)),
            0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(fd_->driver_state, nullptr);
  EXPECT_EQ(fd_->open_record, nullptr);
  EXPECT_EQ(fd_->driver_entry, &OtherDriver);

  // The PTF driver has its number too; after the change the next OPEN
  // attaches a fresh table.
  fd_->driver_entry = &PtfDriverEntry;
  fileaccess::Open(fd_, kOpenMode);
  fileaccess::Close(fd_);
  t = AttachedTable(fd_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(SetCommonProperty(t, fd_, kPropChangeDriver, 0,
                              std::to_string(kPtfDriverNumber)),
            0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(fd_->driver_state, nullptr);
  EXPECT_EQ(fd_->driver_entry, &PtfDriverEntry);
  fileaccess::Open(fd_, kOpenMode);
  EXPECT_EQ(ERRORCODE(), 0) << fileaccess::ERROR();
  ASSERT_NE(AttachedTable(fd_), nullptr);
  fileaccess::Close(fd_);

  // A number no driver has leaves the descriptor without a driver.
  t = AttachedTable(fd_);
  EXPECT_EQ(SetCommonProperty(t, fd_, kPropChangeDriver, 0,
                              std::to_string(kUnregisteredNumber)),
            fileaccess::kErrInvalidRecordDeclaration);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(fd_->driver_entry, nullptr);
  fileaccess::Open(fd_, kOpenMode);
  EXPECT_EQ(ERRORCODE(), fileaccess::kErrInvalidRecordDeclaration);
  fileaccess::RegisterDriver(kOtherDriverNumber, nullptr);
}

TEST_F(PropertiesTest, MemoAndBlobValues) {
  // A MEMO takes the value as text, padded or cut to its size.
  EXPECT_EQ(Set(kPropValue, "hello", -1), 0);
  EXPECT_EQ(std::string(fd_->memos[0]->buffer, 20),
            "hello" + std::string(15, ' '));
  EXPECT_EQ(Get(kPropValueToo, -1), "hello" + std::string(15, ' '));
  EXPECT_EQ(Set(kPropValueToo, std::string(30, 'x'), -1), 0);
  EXPECT_EQ(Get(kPropValue, -1), std::string(20, 'x'));

  // A BLOB takes its bytes whole, zeros included, through the records
  // layer, which then answers its size.
  const std::string bytes("a\0b\0c", 5);
  EXPECT_EQ(Set(kPropValue, bytes, -2), 0);
  EXPECT_EQ(Get(kPropValue, -2), bytes);
  std::string answer;
  EXPECT_EQ(GetBlobProperty(T(), 2, kPropSize, &answer), 0);
  EXPECT_EQ(answer, "5");
  EXPECT_EQ(GetBlobProperty(T(), 2, kBlobPropTouched, &answer), 0);
  EXPECT_EQ(answer, "1");

  // Size set and read back through BLOB_SET_PROP / BLOB_GET_PROP, and
  // through SET_PROPERTY / GET_PROPERTY with index -2.
  EXPECT_EQ(SetBlobProperty(T(), 2, kPropSize, "3"), 0);
  EXPECT_EQ(GetBlobProperty(T(), 2, kPropSize, &answer), 0);
  EXPECT_EQ(answer, "3");
  EXPECT_EQ(Get(kPropValue, -2), std::string("a\0b", 3));
  EXPECT_EQ(Set(kPropSize, "8", -2), 0);
  EXPECT_EQ(Get(kPropSize, -2), "8");
  EXPECT_EQ(GetBlobProperty(T(), 2, 12345, &answer), 0);
  EXPECT_EQ(answer, "0");  // the records layer has no value for it

  // The memo's own properties through BLOB_GET_PROP / BLOB_SET_PROP.
  EXPECT_EQ(GetBlobProperty(T(), 1, kPropSize, &answer), 0);
  EXPECT_EQ(answer, "20");
  EXPECT_EQ(SetBlobProperty(T(), 1, kPropName, "NOTES"), 0);
  EXPECT_EQ(Get(kPropName, -1), "NOTES");
  // A MEMO is no BLOB for the records layer.
  EXPECT_EQ(SetBlobProperty(T(), 1, kPropSize, "3"),
            fileaccess::kErrUnsupportedDriverFunction);
  EXPECT_EQ(Get(kPropSize, -1), "20");
}

TEST_F(PropertiesTest, FieldNameSet) {
  EXPECT_EQ(Set(kPropName, "IDENT", 1), 0);
  EXPECT_EQ(Get(kPropName, 1), "IDENT");
  EXPECT_EQ(Set(kPropName, "T:ID", 1), 0);  // the label again
  EXPECT_EQ(Get(kPropName, 1), "");
  EXPECT_EQ(T().fields[0].no_external_name, 1);
}

TEST(ParsePropertyNumberTest, ReadsSignedDecimalNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<int32_t> number;
  };
  const Case cases[] = {
      {"29453", 29453},
      {" -5 ", -5},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12a", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"2147483648", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePropertyNumber(c.text), c.number) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace ptf
