// The operations the frame carries out itself: SEND, NAME, CLEAR, LOCK with
// and without a time limit, QUERY_KEY, the entry's own address, the
// multi-file transaction, and the accepted and refused codes.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fileaccess/error_texts.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/text.h"
#include "ptf/driver/driver_context.h"
#include "ptf/driver/driver_options.h"
#include "ptf/driver/handlers.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/rules.h"
#include "ptf/records/record_ops.h"

namespace ptf::handlers {

namespace {

constexpr int kRefused = fileaccess::kErrUnsupportedDriverFunction;

constexpr char kSendRegister[] = "REGISTER";
constexpr char kSendImportFile[] = "IMPORTFILE";
constexpr char kImportFileText[] = "File Driver does not support File Import";
constexpr char kImportFileCaption[] = "File Import";

// LOCKfilesec: the pause between two attempts, and its trace line.
constexpr uint32_t kLockRetryMilliseconds = 1000;
constexpr int64_t kHundredthsPerSecond = 100;
constexpr char kLockingFailedTrace[] = "Locking failed with error ";

// CLEAR: what memo buffers are filled with.
constexpr char kClearBlank = ' ';
constexpr char kClearHigh = static_cast<char>(0xFF);
constexpr char kClearLow = 0x00;

// Whether `a` equals `b` in the runtime's collating order.
bool CollatesEqual(const DriverTable& t, std::string_view a,
                   std::string_view b) {
  if (a.size() != b.size()) return false;
  const CharsetTables& charset = t.engine->current_charset;
  for (size_t i = 0; i < a.size(); ++i) {
    if (charset.Weight(static_cast<uint8_t>(a[i])) !=
        charset.Weight(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// SEND: the two built-in commands, else the driver command interpreter.
int Send(OperationCall& c) {
  DriverTable& t = *c.table;
  const std::string command = c.text_a.value_or(std::string());
  if (CollatesEqual(t, command, kSendRegister)) {
    c.value = reinterpret_cast<fileaccess::DriverValue>(t.registration);
    c.text_result = std::to_string(c.value);
    // A table attached only to ask is thrown away before the next
    // operation.
    if (!t.is_open()) t.discard_pending = true;
    return 0;
  }
  if (CollatesEqual(t, command, kSendImportFile)) {
    if (!t.is_open()) {
      c.context->console().MessageBox(
          {kImportFileText, kImportFileCaption, platform::MessageIcon::kWarning,
           platform::kButtonOk, platform::kButtonOk});
    }
    return fileaccess::kErrFileNotOpen;
  }
  if (std::optional<std::string> answer = RunDriverCommand(t, command)) {
    c.text_result = std::move(*answer);
  }
  return 0;
}

// NAME: the table's name while it is open, else the declaration's name
// value as its length convention gives it.
int Name(OperationCall& c) {
  const DriverTable& t = *c.table;
  c.text_result = (t.state & TableState::kOpen) != 0
                      ? t.name
                      : fileaccess::TakeText(c.descriptor->name);
  return 0;
}

// CLEAR: the record buffer through the runtime's clear of the declared
// fields (a clear value other than 0 fills it with the highest or lowest
// bytes), then every memo and BLOB buffer.
int Clear(OperationCall& c) {
  DriverTable& t = *c.table;
  const int32_t value = c.words.Int(0);
  if (t.record_buffer != nullptr) {
    if (value == 0) {
      fileaccess::ClearRecord(c.descriptor->record_layout, t.record_buffer,
                              t.record_length);
    } else {
      std::memset(t.record_buffer, value > 0 ? kClearHigh : kClearLow,
                  t.record_length);
    }
  }
  for (size_t i = 0; i < t.memos.size(); ++i) {
    PtfMemo& memo = t.memos[i];
    if (memo.is_blob()) {
      if (value == 0) {
        SetBlobProperty(t, static_cast<uint32_t>(i + 1),
                        static_cast<int32_t>(kBlobPropSize), "0");
      }
      continue;
    }
    if (memo.value == nullptr) continue;
    const char fill = value > 0          ? kClearHigh
                      : value < 0        ? kClearLow
                      : memo.is_binary() ? kClearLow
                                         : kClearBlank;
    std::memset(memo.value, fill, memo.size);
  }
  return 0;
}

// LOCKfile: LOCK repeated as long as another station holds the lock.
int LockFile(OperationCall& c) {
  int rc;
  do {
    rc = Lock(*c.table);
  } while (rc == fileaccess::kErrFileAlreadyLocked);
  return rc;
}

// LOCKfilesec: LOCK repeated, a second apart, until it succeeds or the
// time is up; the last attempt's code is the result. The DriverLock is kept
// while waiting.
int LockFileSec(OperationCall& c) {
  DriverTable& t = *c.table;
  platform::Clock& clock = t.engine->clock();
  const int64_t deadline =
      clock.Hundredths() + int64_t{c.words.Int(0)} * kHundredthsPerSecond;
  while (true) {
    const int rc = Lock(t);
    if (rc == 0) return 0;
    if (t.trace != nullptr && t.trace->on()) {
      t.trace->WriteLine(kLockingFailedTrace + std::to_string(rc));
    }
    clock.Sleep(kLockRetryMilliseconds);
    if (clock.Hundredths() >= deadline) return rc;
  }
}

// QUERY_KEY: the 1-based ordinal of the current key, 0 in record order.
int QueryKey(OperationCall& c) {
  const DriverTable& t = *c.table;
  c.value = 0;
  for (size_t i = 0; i < t.keys.size(); ++i) {
    if (&t.keys[i] == t.current_key) c.value = static_cast<int32_t>(i + 1);
  }
  return 0;
}

int EntryAddress(OperationCall& c) {
  c.value = reinterpret_cast<fileaccess::DriverValue>(&PtfDriverEntry);
  return 0;
}

int Logout(OperationCall& c) {
  c.context->transaction().Join(*c.table->file);
  return 0;
}

int Commit(OperationCall& c) { return c.context->transaction().Commit(); }

int Rollback(OperationCall& c) {
  c.context->transaction().Abort();
  return 0;
}

// The bare table made for this operation is freed again by the frame.
int BareAttach(OperationCall& c) {
  c.free_table = c.table->bare;
  return kRefused;
}

int Accept(OperationCall&) { return 0; }
int Refuse(OperationCall&) { return kRefused; }

}  // namespace ptf::handlers
