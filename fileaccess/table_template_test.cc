/*
 * Tests TableTemplate against the rules in its header. Driver records each DESTROY it receives
 * (first key label, integer argument, thread) in a mutex-guarded list, and the tests check that
 * list after the threads that made copies have ended or after RunThreadTeardown. Declarations
 * supplies a named table with two keys and a memo, followed by a bare table. The tests check four
 * things: that copies are patched and kept apart per thread; that teardown follows reverse
 * declaration order; that a registered dependency outlives the teardown; and that more than 255
 * keys is refused.
 */
#include "fileaccess/table_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/record_layout.h"

namespace fileaccess {
namespace {

// One DESTROY seen by Driver; the label tells the two tables apart, since table b has no keys and
// is logged as "-".
struct Destroyed {
  std::string label;  // first key label, or "-" for a table without keys
  int32_t word;
  std::thread::id thread;
};

// Guards `destroyed`, because DESTROY arrives on worker threads during their thread end while the
// test thread reads the list after join.
std::mutex mu;
std::vector<Destroyed> destroyed;

// On OPEN it attaches state the way a driver does (an open record, memo
// buffers) and leaves it for the teardown to free.
DriverValue Driver(DriverOp op, FileDescriptor* table, OperationArgs args) {
  // Leaves an open record whose mode is the first integer argument, plus one memo buffer per memo,
  // all for the teardown to free.
  if (op == DriverOp::kOPEN) {
    EnsureOpenRecord(table)->mode = static_cast<uint32_t>(args.Int(0));
    for (uint8_t m = 0; m < table->memo_count; ++m) {
      AllocateMemoBuffer(table->memos[m]);
    }
  }
  // Only DESTROY is logged, so the list shows exactly which tables the teardown reached, in which
  // order and on which thread.
  if (op == DriverOp::kDESTROY) {
    std::lock_guard<std::mutex> lock(mu);
    destroyed.push_back(
        {table->key_count ? TakeText(table->keys[0]->label) : "-", args.Int(0),
         std::this_thread::get_id()});
  }
  return 0;
}

// Global so that it outlives every template; it is referenced through TextRef::Fixed with 15
// bytes, and copies must point at it rather than at a copy.
char shared_name[16] = "shared.ptf     ";

FieldSpec MakeField(FieldType type, uint32_t size, const char* label) {
  FieldSpec s;
  s.type = type;
  s.size = size;
  s.label = label;
  return s;
}

// Table a's record is 10 bytes: the 4-byte long at offset 0 and the 6-byte string after it, which
// is why a cleared buffer reads as four zero bytes and six blanks.
std::vector<TableDeclaration> Declarations() {
  TableDeclaration a;
  a.driver_entry = &Driver;
  a.name = TextRef::Fixed(shared_name, 15);
  a.attributes = kTableCreate | kTableThread;
  a.record_length = 10;
  a.record_layout = RecordLayoutBuilder()
                        .Add(MakeField(FieldType::kLong, 4, "A:ID"))
                        .Add(MakeField(FieldType::kString, 6, "A:NAME"))
                        .Finish();
  a.keys.push_back({"A:IDKEY", "", kKeyOpt, {1}});
  a.keys.push_back({"A:NAMEKEY", "", kKeyDup, {-2, 1}});
  a.memos.push_back({"A:NOTES", "", kMemoDeclared, 32});

  // With no keys or memos, the copy's key and memo pointers stay null and its DESTROY entry is
  // logged as "-".
  TableDeclaration b;  // no keys, no memos
  b.driver_entry = &Driver;
  b.attributes = kTableThread;
  b.record_length = 2;
  b.record_layout = RecordLayoutBuilder()
                        .Add(MakeField(FieldType::kShort, 2, "B:N"))
                        .Finish();
  return {a, b};
}

class TableTemplateTest : public ::testing::Test {
 protected:
  // Tears down any copies the test thread still holds before clearing the list, so that their
  // DESTROY entries cannot be counted by this test.
  void SetUp() override {
    RunThreadTeardown();
    std::lock_guard<std::mutex> lock(mu);
    destroyed.clear();
  }
  // Leaves no copies on the test thread for the next test's SetUp to destroy.
  void TearDown() override { RunThreadTeardown(); }
};

TEST_F(TableTemplateTest, ThreadCopyIsPatched) {
  TableTemplate tables(Declarations());
  const FileDescriptor* ta = tables.TemplateTable(0);
  FileDescriptor* a = tables.Table(0);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, ta);
  EXPECT_EQ(tables.Table(0), a);  // one copy per thread

  EXPECT_EQ(a->kind, kTableKind);
  EXPECT_EQ(a->driver_entry, &Driver);
  EXPECT_EQ(a->driver_state, nullptr);
  EXPECT_EQ(a->open_record, nullptr);
  EXPECT_EQ(a->options, 0);
  EXPECT_EQ(a->attributes, kTableCreate | kTableThread);
  EXPECT_EQ(a->name.address, shared_name);  // names stay shared
  EXPECT_EQ(a->record_layout.data(), ta->record_layout.data());

  EXPECT_NE(a->record_buffer, ta->record_buffer);
  EXPECT_EQ(tables.ThreadCopy(ta->record_buffer), a->record_buffer);
  // The record layout clears the long field to zeros and the string field to blanks.
  const uint8_t cleared[10] = {0, 0, 0, 0, ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(std::memcmp(a->record_buffer, cleared, 10), 0);

  ASSERT_EQ(a->key_count, 2);
  EXPECT_NE(a->keys, ta->keys);
  EXPECT_EQ(tables.ThreadCopy(ta->keys), a->keys);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(a->keys[k], tables.ThreadCopy(ta->keys[k]));
    EXPECT_EQ(a->keys[k]->owner, a);
    EXPECT_EQ(a->keys[k]->driver_key, nullptr);
    EXPECT_EQ(a->keys[k]->components, ta->keys[k]->components);
    EXPECT_EQ(a->keys[k]->label.address, ta->keys[k]->label.address);
  }
  EXPECT_EQ(a->keys[1]->component_count, 2);
  EXPECT_EQ(a->keys[1]->components[0], -2);
  // The lowercase label still finds the key declared as "A:NAMEKEY".
  EXPECT_EQ(FindKey(*a, "a:namekey"), a->keys[1]);

  ASSERT_EQ(a->memo_count, 1);
  EXPECT_EQ(a->memos[0], tables.ThreadCopy(ta->memos[0]));
  EXPECT_EQ(a->memos[0]->buffer, nullptr);
  EXPECT_EQ(a->memos[0]->driver_memo, nullptr);
  EXPECT_EQ(a->memos[0]->size, 32u);
  EXPECT_EQ(FindMemo(*a, "A:NOTES"), a->memos[0]);

  FileDescriptor* b = tables.Table(1);
  EXPECT_EQ(b->key_count, 0);
  EXPECT_EQ(b->memo_count, 0);
  EXPECT_EQ(b->keys, nullptr);
  EXPECT_EQ(b->memos, nullptr);
  // Table b was declared without a name, so its TextRef has no address.
  EXPECT_EQ(b->name.address, nullptr);

  // Items outside the block are shared.
  EXPECT_EQ(tables.ThreadCopy(shared_name), shared_name);
}

// The worker must see a zero buffer and error code 0, and its writes must not reach the test
// thread's copy or error state.
TEST_F(TableTemplateTest, ThreadsHaveTheirOwnBuffersAndErrors) {
  TableTemplate tables(Declarations());
  FileDescriptor* mine = tables.Table(0);
  RecordBuffer(*mine).SetLong(0, 11);
  PostError(kErrRecordNotFound);

  int32_t seen_before = -1;
  int32_t seen_code = -1;
  FileDescriptor* theirs = nullptr;
  std::thread([&] {
    theirs = tables.Table(0);
    seen_before = RecordBuffer(*theirs).GetLong(0);
    RecordBuffer(*theirs).SetLong(0, 22);
    seen_code = ERRORCODE();
    PostError(kErrAccessDenied);
  }).join();

  EXPECT_NE(theirs, mine);
  EXPECT_EQ(seen_before, 0);
  EXPECT_EQ(seen_code, 0);
  EXPECT_EQ(RecordBuffer(*mine).GetLong(0), 11);
  EXPECT_EQ(ERRORCODE(), kErrRecordNotFound);
}

TEST_F(TableTemplateTest, ThreadEndDestroysTablesInReverseOrder) {
  TableTemplate tables(Declarations());
  std::thread::id worker;
  std::thread([&] {
    worker = std::this_thread::get_id();
    // 0x22 becomes the open record's mode; the open record and memo buffer are left for the
    // thread-end teardown.
    Open(tables.Table(0), 0x22);  // leaves an open record and memo buffer
    tables.Table(1);
  }).join();
  std::lock_guard<std::mutex> lock(mu);
  // Both tables are destroyed once the worker ends, even though only table 0 was opened, because
  // the thread's copy of the block holds every table.
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].label, "-");  // the table declared last first
  EXPECT_EQ(destroyed[1].label, "A:IDKEY");
  for (const Destroyed& d : destroyed) {
    EXPECT_EQ(d.word, 1);
    EXPECT_EQ(d.thread, worker);
  }
}

TEST_F(TableTemplateTest, ExplicitTeardownDestroysAndLaterUseStartsAfresh) {
  TableTemplate tables(Declarations());
  FileDescriptor* a = tables.Table(0);
  Open(a, 0x22);
  RecordBuffer(*a).SetLong(0, 5);
  RunThreadTeardown();
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0].label, "-");
    EXPECT_EQ(destroyed[1].label, "A:IDKEY");
  }
  FileDescriptor* again = tables.Table(0);
  // A fresh copy is cleared again, so the 5 written before the teardown is gone.
  EXPECT_EQ(RecordBuffer(*again).GetLong(0), 0);
  EXPECT_EQ(again->open_record, nullptr);
}

// Neither the template's destructor nor another thread's end sends DESTROY when no thread ever
// made a copy.
TEST_F(TableTemplateTest, ATemplateWithoutThreadUseDestroysNothing) {
  { TableTemplate tables(Declarations()); }
  std::thread([] {}).join();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(destroyed.empty());
}

// Per-thread state of another layer, registered as a teardown dependency.
thread_local bool probe_alive = false;
// Stands for another layer's per-thread state; probe_alive shows whether the current thread's
// Probe exists.
struct Probe {
  Probe() { probe_alive = true; }
  ~Probe() { probe_alive = false; }
};
// Creates the thread's Probe on the first call only.
void TouchProbe() {
  thread_local Probe probe;
  (void)probe;
}
// Written on the worker during its teardown and read only after join.
bool probe_seen_by_destroy = false;
DriverValue ProbingDriver(DriverOp op, FileDescriptor*, OperationArgs) {
  if (op == DriverOp::kDESTROY) probe_seen_by_destroy = probe_alive;
  return 0;
}

TEST_F(TableTemplateTest, RegisteredStateOutlivesTheTeardown) {
  RegisterTeardownDependency(&TouchProbe);
  std::vector<TableDeclaration> decls = Declarations();
  decls[0].driver_entry = &ProbingDriver;
  TableTemplate tables(std::move(decls));
  // Touched only after the first copy: without the registration the probe
  // would be made after the tables and destroyed before their teardown.
  std::thread([&] {
    tables.Table(0);
    TouchProbe();
  }).join();
  EXPECT_TRUE(probe_seen_by_destroy);
}

TEST_F(TableTemplateTest, RefusesMoreThan255Keys) {
  std::vector<TableDeclaration> decls = Declarations();
  // 256 keys on table b exceed the 255 limit, so construction throws.
  decls[1].keys.resize(256);
  EXPECT_THROW(TableTemplate{std::move(decls)}, std::invalid_argument);
}

}  // namespace
}  // namespace fileaccess
