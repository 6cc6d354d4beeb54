/*
 * Stands in for the file driver and the console so tests can script a repair run. Each
 * ScriptedDriver sets itself as the instance that Entry forwards to; Handle logs every operation
 * as an OpRecord and then answers it. NEXT walks new_rows in order from the SETkeykey cursor,
 * GETfilekey reads old_rows, and PUT saves the memo buffers into puts, with chosen error codes
 * taking priority in each case. ScriptedConsole records boxes and status texts, answers boxes from
 * a queue, raises a key press at a chosen status, and turns Halt into an exception.
 */
#include "repair/testing/scripted_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "repair/mcb_layouts.h"

namespace repair::testing {

namespace {

using fileaccess::DriverOp;

// Only the most recently constructed driver gets calls.
ScriptedDriver* current = nullptr;

constexpr int32_t kRecordNotAvailable = 33;
constexpr int32_t kRecordNotFound = 35;

// Puts the row's memo values into the table's memo buffers, blanking the
// rest, as a read of the row does.
void LoadMemos(fileaccess::FileDescriptor* table, const ScriptedRow& row) {
  for (int i = 0; i < table->memo_count; ++i) {
    fileaccess::MemoDescriptor* memo = table->memos[i];
    if (memo->buffer == nullptr) continue;
    // The buffer is blanked first, so a shorter value leaves trailing blanks and a longer one is
    // cut to memo->size.
    std::memset(memo->buffer, ' ', memo->size);
    auto it = row.memos.find(std::string(fileaccess::TakeText(memo->label)));
    if (it == row.memos.end()) continue;
    std::memcpy(memo->buffer, it->second.data(),
                std::min<size_t>(it->second.size(), memo->size));
  }
}

}  // namespace

ScriptedDriver::ScriptedDriver() { current = this; }

ScriptedDriver::~ScriptedDriver() {
  // A newer driver has already replaced this one, so the pointer is left alone.
  if (current == this) current = nullptr;
}

fileaccess::DriverValue ScriptedDriver::Entry(fileaccess::DriverOp op,
                                              fileaccess::FileDescriptor* table,
                                              fileaccess::OperationArgs args) {
  if (current == nullptr) throw std::logic_error("no scripted driver");
  return current->Handle(op, table, args);
}

std::string ScriptedDriver::Label(const fileaccess::FileDescriptor* table) {
  // The two tables are told apart only by record length.
  return table->record_length == kMcbRecordLength ? "MCB" : "MCB:21:4:0";
}

void ScriptedDriver::Fail(fileaccess::FileDescriptor* table, int32_t code) {
  fileaccess::PostError(code);
  fileaccess::SetErrorTable(table);
}

void ScriptedDriver::Succeed() { fileaccess::ClearError(); }

std::vector<std::string> ScriptedDriver::OpNames() const {
  std::vector<std::string> names;
  for (const OpRecord& record : ops) {
    names.push_back(std::string(fileaccess::DriverOpName(record.op)) + " " +
                    record.table);
  }
  return names;
}

fileaccess::DriverValue ScriptedDriver::Handle(
    fileaccess::DriverOp op, fileaccess::FileDescriptor* table,
    fileaccess::OperationArgs args) {
  OpRecord record;
  record.op = op;
  record.table = Label(table);
  for (size_t i = 0; i < args.size(); ++i) {
    record.words.push_back(args.Word(i).bits());
  }
  // The RECNO is taken before the operation runs, so a NEXT records the previous row's RECNO.
  record.recno = Recno(*table);
  if (op == DriverOp::kOPEN) {
    record.name =
        std::string(fileaccess::Clip(fileaccess::TakeText(table->name)));
  }
  ops.push_back(record);
  const std::string label = record.table;

  switch (op) {
    case DriverOp::kOPEN: {
      auto it = open_error.find(label);
      if (it != open_error.end()) {
        Fail(table, it->second);
        // After a failed OPEN no memo buffers are allocated, and LoadMemos skips them.
        return 0;
      }
      for (int i = 0; i < table->memo_count; ++i) {
        fileaccess::AllocateMemoBuffer(table->memos[i]);
      }
      Succeed();
      return 0;
    }
    case DriverOp::kRECORDSfile:
      Succeed();
      // The count is new_rows for whichever table is asked.
      return static_cast<fileaccess::DriverValue>(new_rows.size());
    case DriverOp::kSETkeykey: {
      int32_t from = Recno(*table);
      cursor_ = 0;
      // With rows 1, 3 and 5 and a start of 4, the cursor lands on index 2 (row 5); a start past
      // every row makes the next NEXT fail as not available.
      while (cursor_ < new_rows.size() && new_rows[cursor_].recno < from) {
        ++cursor_;
      }
      Succeed();
      return 0;
    }
    case DriverOp::kNEXT: {
      // The count covers every NEXT, failed ones included, and SETkeykey never resets it; a forced
      // failure leaves the cursor where it is, so the next NEXT reads the same row.
      ++nexts_;
      auto it = next_error.find(nexts_);
      if (it != next_error.end()) {
        Fail(table, it->second);
        return 0;
      }
      if (cursor_ >= new_rows.size()) {
        Fail(table, kRecordNotAvailable);
        return 0;
      }
      const ScriptedRow& row = new_rows[cursor_++];
      SetRecno(table, row.recno);
      LoadMemos(table, row);
      Succeed();
      return 0;
    }
    case DriverOp::kGETfilekey: {
      int32_t recno = Recno(*table);
      auto forced = get_error.find(recno);
      if (forced != get_error.end()) {
        Fail(table, forced->second);
        return 0;
      }
      auto it = old_rows.find(recno);
      if (it == old_rows.end()) {
        Fail(table, kRecordNotFound);
        return 0;
      }
      LoadMemos(table, it->second);
      Succeed();
      return 0;
    }
    case DriverOp::kPUT: {
      int32_t recno = Recno(*table);
      auto forced = put_error.find(recno);
      if (forced != put_error.end()) {
        Fail(table, forced->second);
        return 0;
      }
      // The delay comes after the forced-error check, so a PUT that fails returns at once.
      if (put_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(put_delay_ms));
      }
      // The hook runs before the row is added to puts.
      if (on_put) on_put(recno);
      ScriptedRow written;
      written.recno = recno;
      for (int i = 0; i < table->memo_count; ++i) {
        fileaccess::MemoDescriptor* memo = table->memos[i];
        // Each memo is saved without its blank padding.
        std::string value(memo->buffer, memo->size);
        written.memos[std::string(fileaccess::TakeText(memo->label))] =
            std::string(fileaccess::Clip(value));
      }
      puts.push_back(written);
      Succeed();
      return 0;
    }
    case DriverOp::kDESTROY:
      for (int i = 0; i < table->memo_count; ++i) {
        // These free the buffers that OPEN allocated.
        fileaccess::FreeMemoBuffer(table->memos[i]);
      }
      return 0;
    default:
      Succeed();
      return 0;
  }
}

unsigned ScriptedConsole::MessageBox(
    const platform::MessageBoxRequest& request) {
  // ERRORCODE is recorded while the box is up, so a test can check which error it reported.
  boxes.push_back({request, fileaccess::ERRORCODE()});
  platform::MessageBoxRequest normal = platform::NormalizeMessageBox(request);
  // OK-only boxes, and any box asked after the answers run out, get the default button without
  // using up an answer.
  if (normal.buttons == platform::kButtonOk || answers.empty()) {
    return normal.default_button;
  }
  unsigned answer = answers.front();
  answers.pop_front();
  return answer;
}

void ScriptedConsole::ShowStatus(const std::string& text) {
  statuses.push_back(text);
  // After the push, size() is the 1-based index, so key_at_status[3] raises a key at the third
  // status text.
  auto it = key_at_status.find(static_cast<int>(statuses.size()));
  if (it != key_at_status.end()) waiting_key_ = it->second;
}

bool ScriptedConsole::KeyWaiting() { return waiting_key_.has_value(); }

int ScriptedConsole::TakeKey() {
  // When no key is waiting the result is 0, which SplashScreen ignores.
  int key = waiting_key_.value_or(0);
  waiting_key_.reset();
  return key;
}

// A test catches Halted to read the exit code instead of the process ending.
void ScriptedConsole::Halt(int exit_code) { throw Halted{exit_code}; }

}  // namespace repair::testing
