#include "fileaccess/trace_log.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "fileaccess/declaration_text.h"
#include "fileaccess/text.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace fileaccess {

namespace {

// Puts the thread's last platform error back when it goes: tracing must not
// change what an operation reports.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(platform::LastError()) {}
  ~LastErrorKeeper() { platform::SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  const int saved_;
};

// Appends `text` to *line with every tab, CR and LF made a blank.
void AppendField(std::string_view text, std::string* line) {
  for (const char c : text) {
    line->push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
  }
}

// "YYYY-MM-DD HH:MM:SS.hh".
std::string FormatDateTime(const platform::LocalDateTime& t) {
  char buf[64];
  const int n = std::snprintf(
      buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month,
      t.day, t.hour, t.minute, t.second, t.hundredths);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

struct TraceLog::Impl {
  platform::FileSystem* fs;
  std::string driver_name;
  std::unique_ptr<platform::File> file;  // none while off
  std::string file_name;                 // empty while off
  uint64_t end = 0;                      // where the next line goes
  uint8_t options[2] = {0, 0};

  // Appends `bytes` at the end, or drops them when the write fails.
  void Append(std::string_view bytes) {
    if (!file || bytes.empty()) return;
    size_t written = 0;
    const int e = file->WriteAt(end, bytes.data(), bytes.size(), &written);
    if (e == platform::kErrNone && written == bytes.size()) {
      end += bytes.size();
      return;
    }
    // Dropped. Cut off what a short write left, so that the next line
    // starts cleanly where this one would have; when even that fails, the
    // next line still overwrites the fragment from its start.
    if (written > 0) file->SetSize(end);
  }
};

TraceLog::TraceLog(platform::FileSystem* fs, std::string driver_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->fs = fs;
  impl_->driver_name = std::move(driver_name);
}

TraceLog::~TraceLog() = default;

bool TraceLog::Open(const std::string& file_name) {
  Close();
  if (file_name.empty()) return false;
  const LastErrorKeeper keeper;
  try {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::kWrite;
    options.share = platform::FileShare::kDenyNone;
    options.disposition = platform::FileDisposition::kOpenOrCreate;
    options.owner_only = true;
    std::unique_ptr<platform::File> file;
    if (impl_->fs->Open(file_name, options, &file) != platform::kErrNone ||
        !file) {
      return false;
    }
    uint64_t size = 0;
    if (file->GetSize(&size) != platform::kErrNone) return false;
    impl_->file_name = file_name;
    impl_->file = std::move(file);
    impl_->end = size;
    return true;
  } catch (...) {
    Close();
    return false;
  }
}

void TraceLog::Close() {
  impl_->file.reset();
  impl_->file_name.clear();
  impl_->end = 0;
}

bool TraceLog::on() const { return impl_->file != nullptr; }

const std::string& TraceLog::file_name() const { return impl_->file_name; }

uint8_t TraceLog::option(int index) const {
  return index == 0 || index == 1 ? impl_->options[index] : 0;
}

void TraceLog::set_option(int index, uint8_t value) {
  if (index == 0 || index == 1) impl_->options[index] = value;
}

void TraceLog::WriteDeclaration(const FileDescriptor& table) {
  if (!on()) return;
  const LastErrorKeeper keeper;
  try {
    const std::optional<std::string> text =
        DeclarationText(table, impl_->driver_name);
    if (text.has_value()) {
      impl_->Append(*text);
      return;
    }
    std::string line = "The declaration of the table";
    const std::string name = TakeText(table.name);
    if (!name.empty()) {
      line += " '";
      AppendField(name, &line);
      line += "'";
    }
    line += " could not be rendered (its record layout cannot be decoded)\n";
    impl_->Append(line);
  } catch (...) {
    // Dropped like a failed write.
  }
}

void TraceLog::WriteEntry(std::string_view table_name, DriverOp op,
                          std::string_view key_label, int result) {
  if (!on()) return;
  const LastErrorKeeper keeper;
  try {
    std::string line = FormatDateTime(platform::CurrentLocalDateTime());
    line += '\t';
    AppendField(table_name, &line);
    line += '\t';
    const std::string_view op_name = DriverOpName(op);
    if (op_name.empty()) {
      line += std::to_string(OpCode(op));
    } else {
      line += op_name;
    }
    line += '\t';
    AppendField(key_label, &line);
    line += '\t';
    line += std::to_string(result);
    line += '\n';
    impl_->Append(line);
  } catch (...) {
    // Dropped like a failed write.
  }
}

void TraceLog::WriteLine(std::string_view text) {
  if (!on()) return;
  const LastErrorKeeper keeper;
  try {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    impl_->Append(line);
  } catch (...) {
    // Dropped like a failed write.
  }
}

}  // namespace fileaccess
