#include "repair/repair_run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fileaccess/dispatch.h"
#include "fileaccess/driver_interface.h"
#include "fileaccess/error_state.h"
#include "fileaccess/text.h"
#include "repair/file_check.h"
#include "repair/messages.h"
#include "repair/splash.h"

namespace repair {

namespace {

using fileaccess::Clip;
using fileaccess::ERROR;
using fileaccess::ERRORCODE;

constexpr size_t kFileNameLength = 256;
// NewFile is opened for reading and writing, OldFile, which is only read,
// for reading; other stations may read either file but not write it while
// the run holds them. So a read-only backup (no write permission, a
// read-only mount) serves as OldFile, and several runs may share one.
constexpr int32_t kNewFileOpenMode =
    fileaccess::kOpenReadWrite | fileaccess::kOpenShareDenyWrite;
constexpr int32_t kOldFileOpenMode =
    fileaccess::kOpenReadOnly | fileaccess::kOpenShareDenyWrite;
// The table inside each data file.
constexpr std::string_view kTableSuffix = "\\!MCB";

// The two error codes that end the walk or skip a record without a message.
constexpr int32_t kRecordNotAvailable = 33;  // NEXT past the last record
constexpr int32_t kRecordNotFound = 35;      // no partner in OldFile

std::string Param(const std::vector<std::string>& params, size_t index) {
  std::string value = index < params.size() ? params[index] : std::string();
  return fileaccess::PadTo(value, kFileNameLength);
}

std::string ErrorText() { return std::string(Clip(ERROR())); }

// Shows `text` and ends the program with exit code 1. Without a terminal
// the progress text reached so far is written first.
[[noreturn]] void Fail(platform::Console* console, const std::string& text,
                       SplashScreen* splash = nullptr) {
  if (splash != nullptr) splash->WriteLatest();
  ShowMessage(console, text);
  console->Halt(kExitFailed);
  std::abort();  // Halt does not return
}

void SetName(std::array<char, kMcbNameSize>* name, const std::string& file) {
  std::string value(Clip(file));
  value += kTableSuffix;
  fileaccess::StoreFixed(value, name->data(), name->size());
}

fileaccess::KeyDescriptor* Key(const fileaccess::FileDescriptor& table,
                               std::string_view label) {
  return fileaccess::FindKey(table, label);
}

// Copies the seven memos that the damaged upgrade emptied from the old
// record into the new one, each as a whole buffer.
void CopyMemos(const fileaccess::FileDescriptor& from,
               fileaccess::FileDescriptor* to) {
  for (const MemoCopy& copy : kCopiedMemos) {
    fileaccess::MemoDescriptor* source =
        fileaccess::FindMemo(from, copy.mcb21p4p0);
    fileaccess::MemoDescriptor* target = fileaccess::FindMemo(*to, copy.mcb);
    if (source == nullptr || target == nullptr || source->buffer == nullptr ||
        target->buffer == nullptr) {
      continue;
    }
    std::memcpy(target->buffer, source->buffer,
                std::min(source->size, target->size));
  }
}

}  // namespace

std::string UsageText(const std::string& program) {
  std::string text = "Repair 21.4.0 MCB upgrade:\n\nUsage:\n";
  text += Clip(program);
  text += " NewFile Oldfile\n";
  text += " NewFile must refer to the MCB file after it was upgraded.\n";
  text += " OldFile must refer to the MCB file before it was upgraded.\n";
  text +=
      "\nNB: This utility must only be used to repair an early upgrade from ";
  text +=
      "21.3.12 to 21.4.0, it restores the MEMO fields that the upgrade "
      "missed. ";
  text +=
      "ONLY USE THIS UTILITY IF YOU'VE BEEN TOLD TO DO SO BY A BRISKEL "
      "ENGINEER";
  return text;
}

void RepairRun(const std::vector<std::string>& params,
               const RunEnvironment& environment, const McbTables& tables) {
  platform::Console* const console = environment.console;
  const std::string newfile = Param(params, 1);
  const std::string oldfile = Param(params, 2);
  const std::string program = params.empty() ? std::string() : params[0];

  if (GXISAFILE(newfile) == 0 || GXISAFILE(oldfile) == 0 ||
      fileaccess::EqualPadded(newfile, oldfile)) {
    Fail(console, UsageText(program));
  }

  ShowMessage(console,
              "About to repair the 21.4.0 upgrade on the MCB using " +
                  std::string(Clip(oldfile)) + " as the 21.3.12 version and " +
                  std::string(Clip(newfile)) +
                  " as the (damaged) 21.4.0 version.\n\nPress OK when ready");

  SplashScreen splash(console, environment.clock);
  WaitNoticeWindow notice_window(environment.waits, &splash);
  splash.ZXOPENSPLASH();

  SetName(&Mcb21P4P0Name, oldfile);
  SetName(&McbName, newfile);

  fileaccess::FileDescriptor* mcb = tables.Mcb();
  fileaccess::FileDescriptor* old = tables.Mcb21P4P0();

  fileaccess::Open(mcb, kNewFileOpenMode);
  if (ERRORCODE() != 0) {
    Fail(console,
         "Cannot open: " + std::string(Clip(newfile)) + " as mcb\n\n" +
             ErrorText(),
         &splash);
  }
  fileaccess::Open(old, kOldFileOpenMode);
  if (ERRORCODE() != 0) {
    Fail(console,
         "Cannot open: " + std::string(Clip(oldfile)) + " as mcb:21:4:0\n\n" +
             ErrorText(),
         &splash);
  }

  const int32_t records = static_cast<int32_t>(fileaccess::RecordsFile(mcb));
  int32_t checked = 0;
  int32_t skipped = 0;
  const auto progress = [&] {
    return std::to_string(checked) + " of " + std::to_string(records) +
           ", skipped " + std::to_string(skipped);
  };

  SetRecno(mcb, 0);
  fileaccess::KeyDescriptor* recno_key = Key(*mcb, kMcbRecnoKey);
  fileaccess::SetKeyKey(recno_key, recno_key);
  fileaccess::Stream(old);

  fileaccess::KeyDescriptor* old_recno_key = Key(*old, kMcb21P4P0RecnoKey);
  int32_t last_recno = 0;
  for (;;) {
    fileaccess::Next(mcb);
    if (ERRORCODE() != 0) {
      if (ERRORCODE() == kRecordNotAvailable) break;
      Fail(console,
           "Cannot read: MCB after record " + std::to_string(last_recno) +
               "\n\n" + ErrorText(),
           &splash);
    }
    last_recno = Recno(*mcb);
    ++checked;
    splash.ZXUPDATESPLASH(progress());

    SetRecno(old, Recno(*mcb));
    fileaccess::GetFileKey(old_recno_key);
    if (ERRORCODE() != 0) {
      if (ERRORCODE() == kRecordNotFound) {
        ++skipped;
        continue;
      }
      Fail(console,
           "Cannot read: record " + std::to_string(Recno(*mcb)) +
               " in mcb:21:4:0\n\n" + ErrorText(),
           &splash);
    }

    CopyMemos(*old, mcb);

    fileaccess::Put(mcb);
    if (ERRORCODE() != 0) {
      Fail(console,
           "Cannot update: record " + std::to_string(Recno(*mcb)) +
               " in MCB\n\n" + ErrorText(),
           &splash);
    }
  }

  fileaccess::Flush(old);
  // The window showed its last text before the last record's partner was
  // looked up; the log of an unattended run ends with the final counts.
  if (checked > 0) splash.WalkEnded(progress());
  splash.ZXCLOSESPLASH();
}

}  // namespace repair
