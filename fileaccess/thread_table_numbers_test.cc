#include "fileaccess/thread_table_numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "fileaccess/dispatch.h"

namespace fileaccess {
namespace {

TEST(ThreadTableNumbersTest, KeepReplaceAndForgetPerTable) {
  FileDescriptor a;
  FileDescriptor b;
  EXPECT_EQ(ThreadTableNumber(&a), std::nullopt);
  ASSERT_TRUE(KeepThreadTableNumber(&a, 7));
  ASSERT_TRUE(KeepThreadTableNumber(&b, -3));
  ASSERT_TRUE(KeepThreadTableNumber(&a, 0));  // replaces 7
  EXPECT_EQ(ThreadTableNumber(&a), 0);
  EXPECT_EQ(ThreadTableNumber(&b), -3);
  ForgetThreadTableNumber(&a);
  ForgetThreadTableNumber(&a);  // nothing left to forget
  EXPECT_EQ(ThreadTableNumber(&a), std::nullopt);
  EXPECT_EQ(ThreadTableNumber(&b), -3);

  // DESTROY forgets the table's number (the table has no driver; dispatch
  // only reports that).
  Destroy(&b, 0);
  EXPECT_EQ(ThreadTableNumber(&b), std::nullopt);
}

TEST(ThreadTableNumbersTest, EachThreadHasItsOwnList) {
  FileDescriptor table;
  ASSERT_TRUE(KeepThreadTableNumber(&table, 1));
  std::optional<int32_t> seen_there = 99;
  std::thread other([&] {
    seen_there = ThreadTableNumber(&table);
    KeepThreadTableNumber(&table, 2);
  });
  other.join();
  EXPECT_EQ(seen_there, std::nullopt);
  EXPECT_EQ(ThreadTableNumber(&table), 1);
  ForgetThreadTableNumber(&table);
}

// Made before the thread's list, so destroyed after it: what it does at
// thread exit meets a list already torn down.
struct LateUser {
  const FileDescriptor* table = nullptr;
  bool* kept = nullptr;
  std::optional<int32_t>* found = nullptr;
  ~LateUser() {
    if (table == nullptr) return;
    *kept = KeepThreadTableNumber(table, 5);
    *found = ThreadTableNumber(table);
    ForgetThreadTableNumber(table);
  }
};

TEST(ThreadTableNumbersTest, ATornDownListFailsWithoutCrashing) {
  FileDescriptor table;
  bool kept = true;
  std::optional<int32_t> found = 99;
  std::thread worker([&] {
    thread_local LateUser late;
    late.table = &table;
    late.kept = &kept;
    late.found = &found;
    KeepThreadTableNumber(&table, 4);  // makes the list after `late`
  });
  worker.join();
  EXPECT_FALSE(kept);
  EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace fileaccess
