/*
 * Exercises the thread error state through its public calls: a fresh state on a new thread,
 * PostError codes and texts, replaceable texts, driver code and text formatting, the save/restore
 * stack, snapshots, declaration reports and the end of a thread's state. The fixture resets
 * replaceable texts, pops every saved copy, clears the state and zeroes the last error before each
 * test, because the main thread's state outlives each test.
 */
#include "fileaccess/error_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fileaccess/error_texts.h"
#include "platform/errors.h"

namespace fileaccess {
namespace {

class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearReplaceableTexts();
    while (CurrentErrorState()->saved != nullptr) RestoreErrors();
    ClearError();
    platform::SetLastError(0);
  }
  void TearDown() override { ClearReplaceableTexts(); }
};

// `size` must be at least text.size(), or the blank count wraps.
std::string Padded(const std::string& text, size_t size) {
  return text + std::string(size - text.size(), ' ');
}

TEST_F(ErrorStateTest, StartsClearedAndAskingKeepsTheLastError) {
  // A new thread has no state yet, so this checks the state made on first use, and that making it
  // keeps the last error 5 set just before.
  std::thread([] {
    platform::SetLastError(5);
    const FileErrorState* s = CurrentErrorState();
    EXPECT_EQ(platform::LastError(), 5);
    EXPECT_EQ(s->code, 0);
    EXPECT_EQ(s->os_error, 0);
    EXPECT_EQ(s->table, nullptr);
    EXPECT_EQ(s->saved, nullptr);
    EXPECT_EQ(ERROR(), std::string(256, ' '));
    EXPECT_EQ(DriverErrorCode(), std::string(80, ' '));
  }).join();
}

TEST_F(ErrorStateTest, PostErrorExamples) {
  platform::SetLastError(5);
  PostError(0);
  EXPECT_EQ(ERRORCODE(), 305);
  EXPECT_EQ(ERROR(), Padded("Access Denied", 256));
  EXPECT_EQ(CurrentErrorState()->os_error, 5);

  // 6 has no table text, so the generic "Unknown Error Posted : 6" form is used.
  PostError(6);  // no text in the table
  EXPECT_EQ(ERRORCODE(), 6);
  EXPECT_EQ(Clip(ERROR()), "Unknown Error Posted : 6");

  PostError(350);  // the table's text ends with a blank
  EXPECT_EQ(ErrorTextFor(350), "Not Supported ");
  EXPECT_EQ(ErrorTextFor(0), "Unknown Error Posted");
  EXPECT_EQ(ErrorTextFor(-12), "Unknown Error Posted : -12");
  EXPECT_EQ(ErrorTextFor(316), "Invalid Operation For Current Directory");
  EXPECT_EQ(ErrorTextFor(15), "Bad drive");
}

TEST_F(ErrorStateTest, PostErrorTrimsCutsAndPadsReplaceableTexts) {
  SetReplaceableText(35, "   Satz fehlt");
  PostError(35);
  EXPECT_EQ(ERROR(), Padded("Satz fehlt", 256));

  SetReplaceableText(35, std::string(300, 'x'));
  PostError(35);
  const std::string text = ERROR();
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text.substr(0, 255), std::string(255, 'x'));
  EXPECT_EQ(text[255], ' ');

  // Replaceable text 81 replaces the generic prefix used for codes without a text.
  SetReplaceableText(81, "Fehler");
  EXPECT_EQ(ErrorTextFor(6), "Fehler : 6");
}

TEST_F(ErrorStateTest, PostErrorKeepsDriverTextAndClearErrorBlanksIt) {
  FileDescriptor table;
  SetDriverError("12", "disk on fire");
  SetErrorTable(&table);
  // PostError changes code and text but leaves the driver fields; it also resets the table.
  PostError(90);
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(ErrorTable(), nullptr);  // PostError resets the table
  EXPECT_EQ(DriverErrorText(), "disk on fire");
  EXPECT_EQ(DriverErrorCode(), Padded("12", 80));
  SetErrorTable(&table);
  EXPECT_EQ(ErrorTable(), &table);

  ClearError();
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(ErrorTable(), nullptr);
  EXPECT_EQ(DriverErrorText(), "");
  EXPECT_EQ(DriverErrorCode(), std::string(80, ' '));
  EXPECT_EQ(ERROR(), std::string(256, ' '));
}

TEST_F(ErrorStateTest, SetDriverErrorWithoutText) {
  SetDriverError("  2272");
  EXPECT_EQ(DriverErrorCode(), Padded("2272", 80));
  EXPECT_EQ(DriverErrorText(), "File System Error : 2272");
  EXPECT_EQ(std::string(CurrentErrorState()->driver_text.data(), 256),
            Padded("File System Error : 2272", 256));

  // A long code text is cut to 80 and the default text shortened to fit.
  SetReplaceableText(90, std::string(250, 'F'));
  // Cut to 80 nines. The 250 F's of text 90 are shortened to 255 - 3 - 80 = 172, so the whole text
  // is exactly 255.
  SetDriverError(std::string(100, '9'));
  EXPECT_EQ(DriverErrorCode(), std::string(80, '9'));
  const std::string expected =
      std::string(255 - 3 - 80, 'F') + " : " + std::string(80, '9');
  EXPECT_EQ(DriverErrorText(), expected);
}

TEST_F(ErrorStateTest, SaveAndRestoreFormAStack) {
  FileDescriptor a;
  FileDescriptor b;
  platform::SetLastError(7);
  PostError(35);
  SetErrorTable(&a);
  SetDriverError("1", "first");
  SaveErrors();
  platform::SetLastError(8);
  PostError(33);
  SetErrorTable(&b);
  SaveErrors();
  // Clearing and zeroing here makes sure that every value checked below comes from the saved
  // copies.
  ClearError();
  platform::SetLastError(0);

  RestoreErrors();
  EXPECT_EQ(ERRORCODE(), 33);
  EXPECT_EQ(ErrorTable(), &b);
  EXPECT_EQ(platform::LastError(), 8);
  RestoreErrors();
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(ErrorTable(), &a);
  EXPECT_EQ(Clip(ERROR()), "Record Not Found");
  EXPECT_EQ(DriverErrorText(), "first");
  EXPECT_EQ(platform::LastError(), 7);
  EXPECT_EQ(CurrentErrorState()->saved, nullptr);

  // Nothing saved: the state stays, the last error follows it.
  platform::SetLastError(99);
  // With no save left, the code stays 35 and the last error goes back from 99 to the state's 7.
  RestoreErrors();
  EXPECT_EQ(ERRORCODE(), 35);
  EXPECT_EQ(platform::LastError(), 7);
}

TEST_F(ErrorStateTest, SnapshotRestoresEverythingButTheSavedCopy) {
  PostError(37);
  {
    ErrorStateSnapshot snapshot;
    PostError(2);
    SetDriverError("x", "y");
    // This save survives the snapshot's restore, because the snapshot never copies `saved`.
    SaveErrors();
  }
  EXPECT_EQ(ERRORCODE(), 37);
  // Empty because the driver text was blank when the snapshot was taken.
  EXPECT_EQ(DriverErrorText(), "");
  ASSERT_NE(CurrentErrorState()->saved, nullptr);  // kept: not snapshotted
  EXPECT_EQ(CurrentErrorState()->saved->code, 2);
}

TEST_F(ErrorStateTest, DeclarationReports) {
  // MEMO/BLOB code 3 defaults to the word SIZE and is numbered 3 + 1 = 4.
  EXPECT_EQ(ReportDeclarationError(kDeclMemoBlob, 3, std::nullopt, 2), 47);
  EXPECT_EQ(Clip(DriverErrorCode()), "MEMO/BLOB : 2 : SIZE : D00004");
  EXPECT_EQ(DriverErrorText(),
            "Memo is larger than the maximum size supported by the file "
            "driver");

  struct Case {
    int32_t kind;
    int32_t code;
    std::optional<std::string_view> word;
    int32_t item;
    const char* driver_code;
    const char* text;
  };
  // Covers default words, a code past the kind's list, an explicit word, the SYSTEM and UNKNOWN
  // kinds, and kind 9, which is out of range.
  const Case cases[] = {
      {kDeclField, 2, std::nullopt, 5, "FIELD : 5 : TYPE : D00003",
       "Data type not supported"},
      {kDeclField, 9, std::nullopt, 1, "FIELD : 1 : UNKNOWN : D00010",
       "Unknown Error"},
      {kDeclKey, 2, std::nullopt, 40, "KEY : 40 : KEY : D00003",
       "Too Many Keys defined"},
      {kDeclComponent, 1, std::nullopt, 3002,
       "COMPONENT : 3002 : ASCENDING : D00002",
       "Driver does not support Descending Key Components"},
      {kDeclFile, 1, "NAME", 0, "FILE : 0 : NAME : D00002",
       "Component does not match physical file structure"},
      {kDeclSystem, 0, std::nullopt, 0, "SYSTEM : 0 : UNKNOWN : D00001",
       "Internal Error:  Property cannot be set"},
      {kDeclUnknown, 0, std::nullopt, 0, "UNKNOWN : 0 : UNKNOWN : D00001",
       "Unknown Error"},
      {9, 1, std::nullopt, 4, "SYSTEM : 4 : UNKNOWN : D00002", "Unknown Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportDeclarationError(c.kind, c.code, c.word, c.item), 47);
    EXPECT_EQ(Clip(DriverErrorCode()), c.driver_code);
    EXPECT_EQ(DriverErrorText(), c.text) << c.driver_code;
  }

  // The number is 220003, which overrides the built-in text for FIELD code 2.
  SetReplaceableText(kDeclarationTextBase + 10000 * kDeclField + 2 + 1,
                     "Typ nicht unterstuetzt");
  ReportDeclarationError(kDeclField, 2, std::nullopt, 5);
  EXPECT_EQ(DriverErrorText(), "Typ nicht unterstuetzt");
}

// Written during the other thread's teardown and read after join.
std::atomic<int32_t> late_code{-1};

// Made before the thread's error state, so destroyed after it: what it sees
// in its destructor is a thread without a state.
struct LateReader {
  ~LateReader() {
    PostError(5);  // does nothing
    late_code = ERRORCODE();
  }
};

TEST_F(ErrorStateTest, StatesArePerThreadAndEndWithTheThread) {
  PostError(35);
  int32_t other_code = -1;
  std::thread([&] {
    thread_local LateReader reader;
    (void)reader;
    // The new thread starts at 0 although the main thread holds 35. Its PostError(52) never
    // reaches the main thread's state.
    other_code = ERRORCODE();
    PostError(52);
  }).join();
  EXPECT_EQ(other_code, 0);
  EXPECT_EQ(late_code, kErrNoThreadState);
  EXPECT_EQ(ERRORCODE(), 35);
}

}  // namespace
}  // namespace fileaccess
