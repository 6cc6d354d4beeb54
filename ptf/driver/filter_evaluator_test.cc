// The expression filter evaluator on real tables: dynamic indexes built
// with a filter hold exactly the rows a plain loop selects, and a filter
// that does not compile fails the BUILD with 76 and leaves the index alone.
#include "ptf/driver/filter_evaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "platform/testing/scoped_temp_dir.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/keys/testing/key_rows.h"
#include "ptf/store/os_file.h"
#include "ptf/table/table_open.h"
#include "ptf/table/testing/test_declaration.h"

namespace ptf {
namespace {

using fileaccess::FieldType;
using testing::AddRow;
using testing::CreateOpenTable;
using testing::Entries;
using testing::Entry;
using testing::Field;
using testing::TestDeclaration;

// The code the evaluator posts for any expression that fails to compile.
constexpr int kInvalidIndexString = fileaccess::kErrInvalidIndexString;

// Row layout: RECNO LONG, STATUS STRING(1), AMOUNT DECIMAL(9,2),
// NAME STRING(12), PRICE REAL.
constexpr uint32_t kRecnoOffset = 0;
// STATUS follows the 4-byte LONG RECNO.
constexpr uint32_t kStatusOffset = 4;
// AMOUNT follows the one-byte STATUS.
constexpr uint32_t kAmountOffset = 5;
// Five packed-decimal bytes hold ten nibbles: one for the sign and nine digits, matching
// DECIMAL(9,2).
constexpr uint32_t kAmountSize = 5;
// NAME starts at 10, which is AMOUNT's offset 5 plus its 5 bytes.
constexpr uint32_t kNameOffset = 10;
constexpr uint32_t kNameSize = 12;
// PRICE starts at 22, which is NAME's offset 10 plus its 12 bytes.
constexpr uint32_t kPriceOffset = 22;
// The row is 30 bytes: 22 plus the 8 bytes of the REAL.
constexpr uint32_t kRowSize = 30;

// One row's values in plain C++ form: rows are written from it and the reference lambdas judge it,
// so both sides see the same data.
struct Values {
  int32_t recno = 0;
  char status = ' ';
  int64_t cents = 0;  // AMOUNT times 100
  std::string name;
  double price = 0;
};

// Unused bytes start as spaces, so a short NAME is space padded; "ab" becomes "ab" and ten spaces.
std::vector<uint8_t> RowOf(const Values& v) {
  std::vector<uint8_t> row(kRowSize, ' ');
  std::memcpy(row.data() + kRecnoOffset, &v.recno, sizeof v.recno);
  row[kStatusOffset] = static_cast<uint8_t>(v.status);
  // Packed decimal: the sign nibble, then nine digits.
  uint64_t magnitude = v.cents < 0 ? -v.cents : v.cents;
  // Nibbles are numbered 0 to 9 from the high half of the first byte, and the loop fills 9 down to
  // 1 with digits, least significant first. Odd nibbles are low halves and overwrite the byte,
  // which clears the leftover space; even ones OR into the high half. For 12345 cents the bytes
  // become 00 00 01 23 45.
  for (int nibble = 2 * kAmountSize - 1; nibble >= 1; --nibble) {
    uint8_t& byte = row[kAmountOffset + nibble / 2];
    const uint8_t digit = magnitude % 10;
    magnitude /= 10;
    byte = nibble % 2 == 1 ? digit : static_cast<uint8_t>(byte | digit << 4);
  }
  // The sign is the high nibble of the first byte, 1 when negative, and the leading digit in the
  // low nibble is kept. So -123.45 gives 10 00 01 23 45.
  row[kAmountOffset] = static_cast<uint8_t>((v.cents < 0 ? 0x10 : 0) |
                                            (row[kAmountOffset] & 0x0F));
  // Only the name's own bytes are copied; the generated names are 1 to 12 letters, so they fit the
  // field.
  std::memcpy(row.data() + kNameOffset, v.name.data(), v.name.size());
  std::memcpy(row.data() + kPriceOffset, &v.price, sizeof v.price);
  return row;
}

// A table with the five fields of the row layout and one dynamic index, T:DYN, declared with no
// components, so its order comes from each BUILD's description.
class FilteredBuildTest : public ::testing::Test {
 protected:
  FilteredBuildTest()
      : decl_({Field(FieldType::kLong, 4, "T:RECNO"),
               Field(FieldType::kString, 1, "T:STATUS"),
               Field(FieldType::kDecimal, kAmountSize, "T:AMOUNT", 0, {}, 2),
               Field(FieldType::kString, kNameSize, "T:NAME"),
               Field(FieldType::kReal, 8, "T:PRICE")}) {
    decl_.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  }
  // Runs even when an ASSERT ends the test body early.
  ~FilteredBuildTest() override { CloseTable(&table_); }

  platform::ScopedTempDir dir_;
  PtfEngine engine_;
  TestDeclaration decl_;
  // Declared after engine_, so it is built after the engine it points to and destroyed before it.
  PtfTable table_{&engine_};
};

TEST_F(FilteredBuildTest, IndexHoldsTheRowsTheFilterSelects) {
  ASSERT_EQ(CreateOpenTable(table_, decl_.Descriptor(dir_.Name("f") + "\\!T")),
            0);
  // A fixed seed makes the 400 rows the same on every run.
  std::mt19937 random(20240612);
  std::vector<std::pair<uint32_t, Values>> rows;
  for (int i = 1; i <= 400; ++i) {
    Values v;
    v.recno = i;
    // A blank STATUS is what the third filter's STATUS = '' has to match, since its reference
    // tests for a space.
    v.status = " ABC"[random() % 4];
    // random() % 100001 gives 0 to 100000; less 50000, the amounts run from -500.00 to 500.00.
    v.cents = static_cast<int64_t>(random() % 100001) - 50000;
    const size_t length = 1 + random() % kNameSize;
    for (size_t j = 0; j < length; ++j) {
      v.name += static_cast<char>((random() % 2 ? 'a' : 'A') + random() % 26);
    }
    // Prices run from 0.00 to 99.99 in steps of a cent.
    v.price = static_cast<double>(random() % 10000) / 100;
    StoredNumber number{};
    ASSERT_EQ(AddRow(table_, RowOf(v), false, &number), 0);
    // Index entries carry the stored record number, not RECNO, so expected rows are collected by
    // that number.
    rows.emplace_back(NumberValue(number), v);
  }
  ASSERT_EQ(EndTableAccess(table_), 0);

  // selects_some guards against a case that passes only because both sides select nothing.
  struct Case {
    const char* filter;
    std::function<bool(const Values&)> reference;
    bool selects_some = true;
  };
  const Case cases[] = {
      {"RECNO > 100 AND (STATUS = 'A' OR AMOUNT * 2 >= 500)",
       [](const Values& v) {
         return v.recno > 100 && (v.status == 'A' || v.cents * 2 >= 50000);
       }},
      {"name < 'M' and not t:price > 50.5",
       [](const Values& v) { return v.name < "M" && !(v.price > 50.5); }},
      {"(STATUS = '' OR Status = 'B') AND AMOUNT / RECNO < -3",
       [](const Values& v) {
         // The reference turns cents into units before dividing. For example, -450.00 over RECNO
         // 100 gives -4.5 and is selected; over RECNO 200 it gives -2.25 and is not.
         return (v.status == ' ' || v.status == 'B') &&
                static_cast<double>(v.cents) / 100 / v.recno < -3;
       }},
      {"RECNO < 0", [](const Values&) { return false; }, false},
  };
  ExpressionFilterEvaluator evaluator;
  for (const Case& c : cases) {
    int error = 0;
    const std::unique_ptr<RowFilter> filter =
        evaluator.Compile(table_, c.filter, &error);
    ASSERT_NE(filter, nullptr) << c.filter;
    BuildOptions options;
    options.filter = filter.get();
    // The index is rebuilt for each case, and the comparison below expects only this case's rows
    // in it. Its order (descending AMOUNT, then RECNO) does not matter, because both lists are
    // sorted.
    ASSERT_EQ(BuildDynamicIndex(table_, table_.keys[0], "-T:AMOUNT, T:RECNO",
                                options),
              0)
        << c.filter;
    std::vector<uint32_t> built;
    for (const Entry& e : Entries(table_, table_.keys[0])) {
      built.push_back(e.record);
    }
    std::sort(built.begin(), built.end());
    std::vector<uint32_t> expected;
    for (const auto& [number, values] : rows) {
      if (c.reference(values)) expected.push_back(number);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(built, expected) << c.filter;
    // The key's stored entry count must agree with the entries actually walked.
    EXPECT_EQ(ReadKeyStatus(table_.keys[0]).entry_count, expected.size());
    EXPECT_EQ(!expected.empty(), c.selects_some) << c.filter;
  }

  // A filter that does not compile: 76, and the status says why.
  int error = 0;
  // PRICEY is not a field, so compiling fails even though the first clause is valid.
  EXPECT_EQ(evaluator.Compile(table_, "AMOUNT > 1 AND PRICEY < 2", &error),
            nullptr);
  EXPECT_EQ(error, kInvalidIndexString);
  fileaccess::ExpressionStatus status;
  EXPECT_EQ(CompileRowFilter(table_, "AMOUNT > 1 AND PRICEY < 2", &status),
            nullptr);
  EXPECT_EQ(status.error, fileaccess::ExpressionError::kUnknownLabel);
  // "AMOUNT > 1 AND " is 15 characters, so PRICEY starts at zero-based offset 15.
  EXPECT_EQ(status.position, 15u);
}

// Through the driver: BUILDdynfilter with the evaluator installed.
TEST(FilterThroughDriverTest, FilterThatDoesNotCompileLeavesTheIndex) {
  // Clears any error left over, so ERRORCODE reflects only this test's operations.
  fileaccess::ClearError();
  platform::ScopedTempDir dir;
  TestDeclaration decl({Field(FieldType::kLong, 4, "T:ID"),
                        Field(FieldType::kString, 8, "T:NAME")});
  fileaccess::KeyDescriptor* dyn =
      decl.AddKey("T:DYN", fileaccess::kKeyIndex, {});
  fileaccess::FileDescriptor* t = decl.Descriptor(dir.Name("D.PTF"));
  // Binding the declaration to the PTF entry routes each dispatched operation to this driver.
  t->driver_entry = &PtfDriverEntry;
  fileaccess::DispatchOperation(fileaccess::DriverOp::kCREATE, t);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  fileaccess::Open(t, open_mode::kAccessReadWrite | open_mode::kShareDenyWrite);
  ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  for (int32_t id = 1; id <= 60; ++id) {
    fileaccess::RecordBuffer buffer(*t);
    buffer.SetLong(0, id);
    // Every third ID is named "three": 3, 6, up to 60.
    buffer.SetString(4, 8, id % 3 == 0 ? "three" : "other");
    fileaccess::DispatchOperation(fileaccess::DriverOp::kADD, t);
    ASSERT_EQ(fileaccess::ERRORCODE(), 0);
  }

  // The evaluator is the driver's while the test runs.
  struct Installed {
    // The evaluator is set on the current driver context for the test's duration and removed on
    // scope exit, even when an assertion returns early.
    Installed() { DriverContext::Current().set_filter_evaluator(&evaluator); }
    ~Installed() { DriverContext::Current().set_filter_evaluator(nullptr); }
    ExpressionFilterEvaluator evaluator;
  } installed;
  const auto build = [&](const std::string& filter) {
    // The texts are pushed in reverse of their roles, so the driver takes the description as text
    // A.
    fileaccess::PushText(filter);   // B, the filter
    fileaccess::PushText("-T:ID");  // A, the index description
    fileaccess::DispatchOperation(fileaccess::DriverOp::kBUILDdynfilter, t,
                                  {dyn});
    return fileaccess::ERRORCODE();
  };
  const auto walk = [&] {
    std::vector<int32_t> ids;
    // Walks T:DYN from its start until Next fails; the loop condition also stops it at once if
    // SetKey failed.
    fileaccess::SetKey(dyn);
    while (fileaccess::ERRORCODE() == 0) {
      fileaccess::Next(t);
      if (fileaccess::ERRORCODE() != 0) break;
      ids.push_back(fileaccess::RecordBuffer(*t).GetLong(0));
    }
    return ids;
  };
  // The multiples of 3 above 45 are 48 to 60, and -T:ID walks them in descending order.
  EXPECT_EQ(build("NAME = 'three' AND ID > 45"), 0);
  const std::vector<int32_t> built = walk();
  EXPECT_EQ(built, (std::vector<int32_t>{60, 57, 54, 51, 48}));
  for (const char* bad :
       {"NAME = 'three' AND (ID > 45", "ID >", "COLOUR = 1", "NAME = 'three"}) {
    EXPECT_EQ(build(bad), kInvalidIndexString) << bad;
    // Both pushed texts are taken even when compiling fails, so none is left behind for the next
    // operation.
    EXPECT_EQ(fileaccess::TextDepth(), 0u);
    // A failed BUILD leaves the index built by the earlier filter unchanged.
    EXPECT_EQ(walk(), built) << bad;
  }
  fileaccess::Destroy(t, 0);
}

}  // namespace
}  // namespace ptf
