// Benchmark of the repair end to end: mcb-repair on pairs of data files made
// by ptf-sample, side by side with the same repair done by SQLite on an
// equivalent schema, and with the flush floor of the machine.
//
//   repair_bench [--rounds N] [DIRECTORY [ROWS ...]]
//
// DIRECTORY (default $TMPDIR, else /tmp) receives a scratch directory that
// is removed at the end; ROWS default to 10000 and 50000. For each count:
//   1. ptf-sample makes NEW and OLD (not timed); NEW is kept as made.
//   2. A child process reads both files through the PTF driver and loads
//      the same rows into an SQLite database: tables mcb and mcb_old, the
//      ordinary fields as columns, the memos as TEXT columns, a unique index
//      on recno in each (not timed); the database is kept as made.
//   3. N rounds (default 3), each on fresh copies of NEW and the database,
//      after a sync:
//      - mcb-repair NEW OLD as a child process, standard input from
//        /dev/null (unattended), with PTF_IO_STATS set so that it reports
//        its flushes, writes and bytes written (platform/file.h);
//      - the same repair in SQLite in a child process (rollback journal,
//        synchronous=FULL): the walk in recno order, each next row fetched
//        by a statement of its own, the partner fetched by recno, the seven
//        memo columns updated in a transaction of their own. A VFS shim
//        counts its syncs, writes and bytes written.
//   4. A child process checks that the repaired NEW and SQLite's table hold
//      the same memos in every record.
// Wall time is taken around each child; CPU time and peak resident memory
// are the child's own (wait4). Each engine is reported by its run of median
// wall time (peak memory: the highest of its runs). The flush floor is the
// fdatasync latency on a scratch file in the same directory (4 KiB
// rewritten in place, median of 200) times the flushes made; the CPU time
// of those probe flushes is reported too.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/child_run.h"
#include "bench/process_usage.h"
#include "fileaccess/descriptors.h"
#include "fileaccess/dispatch.h"
#include "fileaccess/driver_interface.h"
#include "fileaccess/error_state.h"
#include "fileaccess/record_layout.h"
#include "fileaccess/text.h"
#include "platform/file.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "repair/mcb_layouts.h"

extern char** environ;

namespace {

using fileaccess::FieldType;
using fileaccess::FileDescriptor;

constexpr int32_t kDefaultRows[] = {10000, 50000};
constexpr uint64_t kSampleSeed = 1;
constexpr int32_t kMaxRows = 1000000;  // what ptf-sample makes at most
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 99;

// Targets of the repair.
constexpr double kMaxWallShareOfSqlite = 0.5;
constexpr double kMaxCpuMsPerRecord = 0.08;
constexpr double kMaxPeakMb = 16;
// Peak memory counts as not growing with the records when the larger run's
// peak exceeds the smaller one's by no more than this.
constexpr double kFlatPeakToleranceMb = 1;

// The flush probe.
constexpr size_t kProbeBlock = 4096;
constexpr size_t kProbeBlocks = 64;
constexpr int kProbeFlushes = 200;

// The table inside each data file, and the open mode of the bench's own
// readers (read only, others may do anything).
constexpr std::string_view kTableSuffix = "\\!MCB";
constexpr int32_t kReadShared =
    fileaccess::kOpenReadOnly | fileaccess::kOpenShareDenyNone;
constexpr int32_t kEndOfTable = 33;

// SQLite's tables.
constexpr char kNewTable[] = "mcb";
constexpr char kOldTable[] = "mcb_old";

[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Mb(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// --- Child processes ---------------------------------------------------------

using bench::ChildRun;
using bench::RunChildProgram;

// Runs `body` in a forked child; what it writes to the descriptor it is
// given comes back as the payload. A body that throws ends the child with
// exit code 2 after printing why.
ChildRun RunForked(const std::function<void(int result_fd)>& body) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe failed");
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    close(fds[0]);
    int code = 0;
    try {
      body(fds[1]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "repair_bench (child): %s\n", e.what());
      code = 2;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  close(fds[1]);
  std::string payload;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    payload.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  ChildRun run = bench::FinishChild(pid, start);
  run.payload = std::move(payload);
  return run;
}

template <class T>
void SendResult(int fd, const T& value) {
  const char* p = reinterpret_cast<const char*>(&value);
  size_t done = 0;
  while (done < sizeof value) {
    const ssize_t n = write(fd, p + done, sizeof value - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      Die("cannot send a result to the parent");
    }
    done += static_cast<size_t>(n);
  }
}

template <class T>
T TakeResult(const ChildRun& run, const char* what) {
  if (run.exit_code != 0 || run.payload.size() != sizeof(T)) {
    Die(std::string(what) + " failed (exit code " +
        std::to_string(run.exit_code) + ")");
  }
  T value;
  std::memcpy(&value, run.payload.data(), sizeof value);
  return value;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The PTF tables, read through the driver ---------------------------------

// The program's two MCB declarations; only children touch them.
const repair::McbTables& Tables() {
  static const repair::McbTables tables(&ptf::PtfDriverEntry);
  return tables;
}

std::string LastError() {
  return std::to_string(fileaccess::ERRORCODE()) + " " +
         std::string(fileaccess::Clip(fileaccess::ERROR()));
}

// Opens `table` of `file` for reading, positioned before its first record in
// RECNO order.
void OpenForWalk(FileDescriptor* table,
                 std::array<char, repair::kMcbNameSize>* name_variable,
                 const std::string& file, std::string_view recno_key) {
  fileaccess::StoreFixed(file + std::string(kTableSuffix),
                         name_variable->data(), name_variable->size());
  fileaccess::Open(table, kReadShared);
  if (fileaccess::ERRORCODE() != 0) {
    Die("cannot open " + file + ": " + LastError());
  }
  repair::SetRecno(table, 0);
  fileaccess::KeyDescriptor* key = fileaccess::FindKey(*table, recno_key);
  if (key == nullptr) Die("no key " + std::string(recno_key));
  fileaccess::SetKeyKey(key, key);
  if (fileaccess::ERRORCODE() != 0) {
    Die("cannot position " + file + ": " + LastError());
  }
}

// True after NEXT read a record, false at the end of the table.
bool NextRecord(FileDescriptor* table) {
  fileaccess::Next(table);
  const int32_t code = fileaccess::ERRORCODE();
  if (code == kEndOfTable) return false;
  if (code != 0) Die("NEXT failed: " + LastError());
  return true;
}

std::string ColumnName(std::string_view label) {
  const size_t colon = label.rfind(':');
  std::string name(colon == std::string_view::npos ? label
                                                   : label.substr(colon + 1));
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

std::string MemoText(const fileaccess::MemoDescriptor& memo) {
  return std::string(
      fileaccess::Clip(std::string_view(memo.buffer, memo.size)));
}

// --- SQLite ------------------------------------------------------------------

void SqlCheck(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Die(std::string("SQLite ") + what + ": " +
        (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

void Exec(sqlite3* db, const std::string& sql) {
  SqlCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db,
           sql.c_str());
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    SqlCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr), db,
             sql.c_str());
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  // Steps once; true for a row, false when done.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    SqlCheck(rc, db_, sqlite3_sql(stmt_));
    return rc == SQLITE_ROW;
  }
  void Reset() { sqlite3_reset(stmt_); }
  int Column(std::string_view name) const {
    for (int c = 0; c < sqlite3_column_count(stmt_); ++c) {
      if (name == sqlite3_column_name(stmt_, c)) return c;
    }
    Die("no column " + std::string(name));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  explicit Database(const std::string& path, const char* vfs = nullptr) {
    SqlCheck(sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
             db_, "open");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A VFS over the default one that counts syncs, writes and bytes written.
// Its files expose the first version of the I/O methods only (no WAL, no
// memory mapping), which is all a rollback journal needs.
struct VfsCounts {
  uint64_t syncs = 0;
  uint64_t writes = 0;
  uint64_t bytes_written = 0;
  uint64_t sync_nanoseconds = 0;
};
VfsCounts g_vfs_counts;
sqlite3_vfs* g_base_vfs = nullptr;
constexpr char kCountingVfs[] = "repair_bench_counting";

struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, right behind this struct
};

sqlite3_file* Real(sqlite3_file* f) {
  return reinterpret_cast<CountingFile*>(f)->real;
}

int CfClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int CfRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xRead(Real(f), buf, n, at);
}
int CfWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  ++g_vfs_counts.writes;
  g_vfs_counts.bytes_written += static_cast<uint64_t>(n);
  return Real(f)->pMethods->xWrite(Real(f), buf, n, at);
}
int CfTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int CfSync(sqlite3_file* f, int flags) {
  ++g_vfs_counts.syncs;
  const auto start = std::chrono::steady_clock::now();
  const int rc = Real(f)->pMethods->xSync(Real(f), flags);
  g_vfs_counts.sync_nanoseconds += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now() - start)
          .count());
  return rc;
}
int CfFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int CfLock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xLock(Real(f), level);
}
int CfUnlock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CfCheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int CfFileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int CfSectorSize(sqlite3_file* f) {
  return Real(f)->pMethods->xSectorSize(Real(f));
}
int CfDeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

const sqlite3_io_methods kCountingMethods = {
    .iVersion = 1,
    .xClose = CfClose,
    .xRead = CfRead,
    .xWrite = CfWrite,
    .xTruncate = CfTruncate,
    .xSync = CfSync,
    .xFileSize = CfFileSize,
    .xLock = CfLock,
    .xUnlock = CfUnlock,
    .xCheckReservedLock = CfCheckReservedLock,
    .xFileControl = CfFileControl,
    .xSectorSize = CfSectorSize,
    .xDeviceCharacteristics = CfDeviceCharacteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

int CfOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
           int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  counting->base.pMethods = nullptr;
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  counting->real->pMethods = nullptr;
  const int rc =
      g_base_vfs->xOpen(g_base_vfs, name, counting->real, flags, out_flags);
  if (counting->real->pMethods != nullptr) {
    counting->base.pMethods = &kCountingMethods;
  }
  return rc;
}

void RegisterCountingVfs() {
  static sqlite3_vfs vfs;
  if (g_base_vfs != nullptr) return;
  g_base_vfs = sqlite3_vfs_find(nullptr);
  if (g_base_vfs == nullptr) Die("SQLite has no default VFS");
  vfs = *g_base_vfs;
  vfs.pNext = nullptr;
  vfs.zName = kCountingVfs;
  vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_base_vfs->szOsFile;
  vfs.xOpen = CfOpen;
  SqlCheck(sqlite3_vfs_register(&vfs, 0), nullptr, "register the VFS");
}

// Loads the rows of `table` (open, positioned) into `sql_table`, made with
// a column per ordinary field and a TEXT column per memo, and indexes recno.
// Returns the rows loaded.
int64_t LoadTable(FileDescriptor* table, sqlite3* db, const char* sql_table) {
  std::vector<fileaccess::FieldDescriptor> fields;
  if (!fileaccess::DecodeRecordLayout(table->record_layout, &fields).ok()) {
    Die("undecodable layout");
  }
  std::string create = std::string("CREATE TABLE ") + sql_table + "(";
  std::string insert = std::string("INSERT INTO ") + sql_table + " VALUES(";
  int columns = 0;
  const auto add = [&](std::string_view label, const char* type) {
    create += (columns == 0 ? "" : ", ") + ColumnName(label) + " " + type;
    insert += columns == 0 ? "?" : ", ?";
    ++columns;
  };
  for (const fileaccess::FieldDescriptor& field : fields) {
    switch (field.type) {
      case FieldType::kByte:
      case FieldType::kShort:
      case FieldType::kLong:
        add(field.label, "INTEGER");
        break;
      case FieldType::kReal:
        add(field.label, "REAL");
        break;
      case FieldType::kString:
        add(field.label, "TEXT");
        break;
      default:
        Die("no column type for " + field.label);
    }
  }
  for (uint8_t m = 0; m < table->memo_count; ++m) {
    add(fileaccess::TakeText(table->memos[m]->label), "TEXT");
  }
  Exec(db, create + ")");
  Statement put(db, insert + ")");

  int64_t rows = 0;
  while (NextRecord(table)) {
    const fileaccess::RecordBuffer record(*table);
    int c = 1;
    for (const fileaccess::FieldDescriptor& field : fields) {
      switch (field.type) {
        case FieldType::kByte:
          sqlite3_bind_int(put.get(), c, record.GetByte(field.offset));
          break;
        case FieldType::kShort:
          sqlite3_bind_int(put.get(), c, record.GetShort(field.offset));
          break;
        case FieldType::kLong:
          sqlite3_bind_int(put.get(), c, record.GetLong(field.offset));
          break;
        case FieldType::kReal:
          sqlite3_bind_double(put.get(), c, record.GetReal(field.offset));
          break;
        default: {
          const std::string text = record.GetString(field.offset, field.size);
          sqlite3_bind_text(put.get(), c, text.data(),
                            static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
      }
      ++c;
    }
    for (uint8_t m = 0; m < table->memo_count; ++m, ++c) {
      const std::string text = MemoText(*table->memos[m]);
      sqlite3_bind_text(put.get(), c, text.data(),
                        static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    put.Step();
    put.Reset();
    ++rows;
  }
  Exec(db, std::string("CREATE UNIQUE INDEX ") + sql_table + "_recno ON " +
               sql_table + "(recno)");
  return rows;
}

struct LoadResult {
  int64_t new_rows = 0;
  int64_t old_rows = 0;
};

void LoadSqlite(const std::string& new_file, const std::string& old_file,
                const std::string& db_path, int result_fd) {
  FileDescriptor* mcb = Tables().Mcb();
  FileDescriptor* old = Tables().Mcb21P4P0();
  OpenForWalk(mcb, &repair::McbName, new_file, repair::kMcbRecnoKey);
  OpenForWalk(old, &repair::Mcb21P4P0Name, old_file,
              repair::kMcb21P4P0RecnoKey);
  Database db(db_path);
  Exec(db.get(), "PRAGMA journal_mode=DELETE");
  Exec(db.get(), "PRAGMA synchronous=OFF");
  Exec(db.get(), "BEGIN");
  LoadResult result;
  result.new_rows = LoadTable(mcb, db.get(), kNewTable);
  result.old_rows = LoadTable(old, db.get(), kOldTable);
  Exec(db.get(), "COMMIT");
  fileaccess::Close(old);
  fileaccess::Close(mcb);
  SendResult(result_fd, result);
}

struct SqliteRepairResult {
  int64_t records = 0;  // COUNT(*) before the walk
  int64_t checked = 0;
  int64_t skipped = 0;
  int64_t updated = 0;
  VfsCounts io;
};

// The repair run's walk in SQLite, record by record as mcb-repair does it.
void SqliteRepair(const std::string& db_path, int result_fd) {
  RegisterCountingVfs();
  Database db(db_path, kCountingVfs);
  Exec(db.get(), "PRAGMA journal_mode=DELETE");
  Exec(db.get(), "PRAGMA synchronous=FULL");
  g_vfs_counts = VfsCounts();

  SqliteRepairResult result;
  {
    Statement count(db.get(), std::string("SELECT COUNT(*) FROM ") + kNewTable);
    if (count.Step()) result.records = sqlite3_column_int64(count.get(), 0);
  }
  // Every column of the next row (NEXT reads the whole record with its
  // memos), its rowid to rewrite it in place.
  Statement next(db.get(), std::string("SELECT rowid, * FROM ") + kNewTable +
                               " WHERE recno >= ?1 ORDER BY recno LIMIT 1");
  Statement partner(db.get(), std::string("SELECT * FROM ") + kOldTable +
                                  " WHERE recno = ?1");
  std::string update = std::string("UPDATE ") + kNewTable + " SET ";
  std::vector<int> old_memo_columns;
  for (size_t i = 0; i < repair::kCopiedMemos.size(); ++i) {
    update += (i == 0 ? "" : ", ") + ColumnName(repair::kCopiedMemos[i].mcb) +
              " = ?" + std::to_string(i + 1);
    old_memo_columns.push_back(
        partner.Column(ColumnName(repair::kCopiedMemos[i].mcb21p4p0)));
  }
  const int rowid_parameter = static_cast<int>(repair::kCopiedMemos.size()) + 1;
  update += " WHERE rowid = ?" + std::to_string(rowid_parameter);
  Statement put(db.get(), update);
  const int recno_column = next.Column("recno");

  // The record as read, column by column, like a record buffer.
  std::vector<std::string> texts;
  std::vector<int64_t> numbers;
  const auto read_row = [&](sqlite3_stmt* s) {
    const int n = sqlite3_column_count(s);
    texts.resize(static_cast<size_t>(n));
    numbers.resize(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER:
          numbers[static_cast<size_t>(c)] = sqlite3_column_int64(s, c);
          break;
        case SQLITE_FLOAT:
          numbers[static_cast<size_t>(c)] =
              static_cast<int64_t>(sqlite3_column_double(s, c));
          break;
        default: {
          const auto* text =
              reinterpret_cast<const char*>(sqlite3_column_text(s, c));
          texts[static_cast<size_t>(c)].assign(
              text == nullptr ? "" : text,
              static_cast<size_t>(sqlite3_column_bytes(s, c)));
        }
      }
    }
  };

  std::vector<std::string> memos(repair::kCopiedMemos.size());
  char progress[64];
  int64_t from = 0;
  for (;;) {
    sqlite3_bind_int64(next.get(), 1, from);
    if (!next.Step()) break;
    read_row(next.get());
    const int64_t rowid = sqlite3_column_int64(next.get(), 0);
    const int64_t recno = sqlite3_column_int64(next.get(), recno_column);
    next.Reset();
    from = recno + 1;
    ++result.checked;
    std::snprintf(progress, sizeof progress,
                  "%" PRId64 " of %" PRId64 ", skipped %" PRId64,
                  result.checked, result.records, result.skipped);

    sqlite3_bind_int64(partner.get(), 1, recno);
    if (!partner.Step()) {
      partner.Reset();
      ++result.skipped;
      continue;
    }
    read_row(partner.get());
    for (size_t i = 0; i < memos.size(); ++i) {
      memos[i] = texts[static_cast<size_t>(old_memo_columns[i])];
    }
    partner.Reset();

    for (size_t i = 0; i < memos.size(); ++i) {
      sqlite3_bind_text(put.get(), static_cast<int>(i + 1), memos[i].data(),
                        static_cast<int>(memos[i].size()), SQLITE_STATIC);
    }
    sqlite3_bind_int64(put.get(), rowid_parameter, rowid);
    put.Step();
    put.Reset();
    ++result.updated;
  }
  result.io = g_vfs_counts;
  SendResult(result_fd, result);
}

struct VerifyResult {
  int64_t records = 0;
  int64_t differing = 0;   // records whose memos differ
  int64_t with_notes = 0;  // records whose NOTES are not blank
};

// Compares every memo of the repaired NEW with SQLite's repaired table.
void Verify(const std::string& new_file, const std::string& db_path,
            int result_fd) {
  FileDescriptor* mcb = Tables().Mcb();
  OpenForWalk(mcb, &repair::McbName, new_file, repair::kMcbRecnoKey);
  const fileaccess::MemoDescriptor* notes =
      fileaccess::FindMemo(*mcb, repair::kCopiedMemos.back().mcb);
  if (notes == nullptr) Die("no NOTES memo");
  Database db(db_path);
  std::string select = "SELECT ";
  for (uint8_t m = 0; m < mcb->memo_count; ++m) {
    select += (m == 0 ? "" : ", ") +
              ColumnName(fileaccess::TakeText(mcb->memos[m]->label));
  }
  Statement get(db.get(), select + " FROM " + kNewTable + " WHERE recno = ?1");
  VerifyResult result;
  while (NextRecord(mcb)) {
    ++result.records;
    if (!MemoText(*notes).empty()) ++result.with_notes;
    sqlite3_bind_int64(get.get(), 1, repair::Recno(*mcb));
    bool same = get.Step();
    for (uint8_t m = 0; same && m < mcb->memo_count; ++m) {
      const auto* text =
          reinterpret_cast<const char*>(sqlite3_column_text(get.get(), m));
      same = MemoText(*mcb->memos[m]) == (text == nullptr ? "" : text);
    }
    get.Reset();
    if (!same) ++result.differing;
  }
  fileaccess::Close(mcb);
  SendResult(result_fd, result);
}

// --- The flush floor ---------------------------------------------------------

struct FlushLatency {
  double median = 0;
  double mean = 0;
  double cpu = 0;  // user and system time per rewrite and flush
};

// Latency of a flush (fdatasync) after rewriting 4 KiB in place in a
// scratch file of `directory`, through the platform's file layer.
FlushLatency MeasureFlushLatency(const std::string& directory) {
  const std::string name = directory + "/flush-probe";
  std::unique_ptr<platform::File> file;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::kReadWrite;
  options.disposition = platform::FileDisposition::kCreateAlways;
  if (platform::DefaultFileSystem()->Open(name, options, &file) != 0) {
    Die("cannot make " + name);
  }
  std::vector<char> block(kProbeBlock, 'x');
  size_t written = 0;
  for (size_t b = 0; b < kProbeBlocks; ++b) {
    if (file->WriteAt(b * kProbeBlock, block.data(), block.size(), &written) !=
        0) {
      Die("cannot write " + name);
    }
  }
  if (file->Flush() != 0) Die("cannot flush " + name);
  std::vector<double> latencies;
  const double cpu_before = bench::CpuSeconds();
  for (int i = 0; i < kProbeFlushes; ++i) {
    block[0] = static_cast<char>('a' + i % 26);
    file->WriteAt((static_cast<size_t>(i) % kProbeBlocks) * kProbeBlock,
                  block.data(), block.size(), &written);
    const auto start = std::chrono::steady_clock::now();
    if (file->Flush() != 0) Die("cannot flush " + name);
    latencies.push_back(Seconds(std::chrono::steady_clock::now() - start));
  }
  file.reset();
  platform::DefaultFileSystem()->Delete(name);
  FlushLatency result;
  result.cpu = (bench::CpuSeconds() - cpu_before) / kProbeFlushes;
  for (const double l : latencies) result.mean += l;
  result.mean /= static_cast<double>(latencies.size());
  std::sort(latencies.begin(), latencies.end());
  result.median = latencies[latencies.size() / 2];
  return result;
}

// --- One row count -----------------------------------------------------------

struct EngineFigures {
  double wall = 0;
  double cpu = 0;
  double user = 0;
  uint64_t peak = 0;
  uint64_t flushes = 0;
  uint64_t writes = 0;
  uint64_t bytes_written = 0;
  double flush_seconds = 0;  // spent inside the flushes
};

struct SizeResult {
  int32_t rows = 0;
  int64_t puts = 0;     // records with a partner
  int64_t skipped = 0;  // records without one
  FlushLatency flush;
  // The run of median wall time of each engine, with the peak memory of
  // all its runs.
  EngineFigures ptf;
  EngineFigures sqlite;
  std::vector<double> ptf_walls;  // every run, in order
  std::vector<double> sqlite_walls;
};

int64_t ParseMissing(const std::string& sample_output) {
  const std::string marker = " records of NEW have no partner";
  const size_t at = sample_output.find(marker);
  if (at == std::string::npos) Die("unexpected ptf-sample output");
  size_t start = sample_output.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return std::stoll(sample_output.substr(start, at - start));
}

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(
      from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) Die("cannot copy " + from + " to " + to + ": " + error.message());
}

// One run of mcb-repair on a fresh copy of NEW.
EngineFigures RunPtf(const std::string& stem, const std::string& pristine_new,
                     const std::string& new_file, const std::string& old_file) {
  CopyFile(pristine_new, new_file);
  const std::string stats_file = stem + "-io.txt";
  std::filesystem::remove(stats_file);
  sync();
  const ChildRun run =
      RunChildProgram({MCB_REPAIR_PATH, new_file, old_file},
                      {"PTF_IO_STATS=" + stats_file}, stem + "-repair.log");
  if (run.exit_code != 0) {
    Die("mcb-repair ended with exit code " + std::to_string(run.exit_code) +
        ": " + ReadFile(stem + "-repair.log"));
  }
  platform::IoStats io;
  if (platform::ReadIoStats(stats_file, &io) != 0) {
    Die("mcb-repair left no I/O statistics in " + stats_file);
  }
  return {run.wall_seconds, run.cpu_seconds,
          run.user_seconds, run.peak_rss_bytes,
          io.flushes,       io.writes,
          io.bytes_written, static_cast<double>(io.flush_nanoseconds) / 1e9};
}

// One run of the repair in SQLite on a fresh copy of the database.
EngineFigures RunSqlite(const std::string& pristine_db,
                        const std::string& db_path, const SizeResult& r) {
  CopyFile(pristine_db, db_path);
  std::filesystem::remove(db_path + "-journal");
  sync();
  const ChildRun run = RunForked([&](int fd) { SqliteRepair(db_path, fd); });
  const SqliteRepairResult sql =
      TakeResult<SqliteRepairResult>(run, "the SQLite repair");
  if (sql.records != r.rows || sql.checked != r.rows || sql.updated != r.puts) {
    Die("SQLite walked " + std::to_string(sql.checked) + " and updated " +
        std::to_string(sql.updated));
  }
  return {
      run.wall_seconds,     run.cpu_seconds,
      run.user_seconds,     run.peak_rss_bytes,
      sql.io.syncs,         sql.io.writes,
      sql.io.bytes_written, static_cast<double>(sql.io.sync_nanoseconds) / 1e9};
}

// The run of median wall time, with the highest peak of all runs.
EngineFigures Median(std::vector<EngineFigures> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const EngineFigures& a, const EngineFigures& b) {
              return a.wall < b.wall;
            });
  EngineFigures median = runs[runs.size() / 2];
  for (const EngineFigures& run : runs) {
    median.peak = std::max(median.peak, run.peak);
  }
  return median;
}

SizeResult RunSize(const std::string& dir, int32_t rows, int rounds) {
  SizeResult r;
  r.rows = rows;
  const std::string stem = dir + "/r" + std::to_string(rows);
  const std::string new_file = stem + "-NEW.PTF";
  const std::string old_file = stem + "-OLD.PTF";
  const std::string pristine_new = stem + "-NEW.orig";
  const std::string db_path = stem + ".sqlite";
  const std::string pristine_db = stem + ".sqlite.orig";

  std::printf("%d records: making the pair with ptf-sample...\n", rows);
  const ChildRun sample = RunChildProgram(
      {PTF_SAMPLE_PATH, "--force", "--rows", std::to_string(rows), "--seed",
       std::to_string(kSampleSeed), new_file, old_file},
      {}, stem + "-sample.log");
  if (sample.exit_code != 0) {
    Die("ptf-sample failed: " + ReadFile(stem + "-sample.log"));
  }
  r.skipped = ParseMissing(ReadFile(stem + "-sample.log"));
  r.puts = rows - r.skipped;
  CopyFile(new_file, pristine_new);

  std::printf("%d records: loading SQLite...\n", rows);
  const LoadResult load =
      TakeResult<LoadResult>(RunForked([&](int fd) {
                               LoadSqlite(new_file, old_file, pristine_db, fd);
                             }),
                             "loading SQLite");
  if (load.new_rows != rows || load.old_rows != r.puts) {
    Die("SQLite got " + std::to_string(load.new_rows) + " and " +
        std::to_string(load.old_rows) + " rows");
  }

  // The setup's dirty pages go to disk first, so that their write-back
  // does not compete with the timed runs (every run starts after a sync).
  sync();
  r.flush = MeasureFlushLatency(dir);

  // The engines take turns, so that a disturbance of the machine (other
  // programs' I/O) falls on both alike.
  std::vector<EngineFigures> ptf_runs;
  std::vector<EngineFigures> sqlite_runs;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("%d records, round %d of %d: mcb-repair", rows, round, rounds);
    std::fflush(stdout);
    ptf_runs.push_back(RunPtf(stem, pristine_new, new_file, old_file));
    std::printf(" %.1f s, SQLite", ptf_runs.back().wall);
    std::fflush(stdout);
    sqlite_runs.push_back(RunSqlite(pristine_db, db_path, r));
    std::printf(" %.1f s\n", sqlite_runs.back().wall);
    r.ptf_walls.push_back(ptf_runs.back().wall);
    r.sqlite_walls.push_back(sqlite_runs.back().wall);
  }
  r.ptf = Median(ptf_runs);
  r.sqlite = Median(sqlite_runs);

  // Both repaired copies of the last round must hold the same memos.
  const VerifyResult check = TakeResult<VerifyResult>(
      RunForked([&](int fd) { Verify(new_file, db_path, fd); }),
      "the comparison");
  if (check.records != rows || check.differing != 0) {
    Die(std::to_string(check.differing) + " of " +
        std::to_string(check.records) +
        " records differ between the repaired NEW and SQLite");
  }
  std::printf("%d records: both repairs agree on every memo (%" PRId64
              " records with notes)\n",
              rows, check.with_notes);
  return r;
}

// --- Report ------------------------------------------------------------------

void PrintEngine(const char* name, const EngineFigures& e,
                 const SizeResult& r) {
  const double rows = r.rows;
  const double puts = static_cast<double>(r.puts);
  std::printf(
      "  %-24s %7.2f %8.4f %8.4f %7.2f %7.2f %8.1f %8.1f %8.2f %7.2f %6.1f\n",
      name, e.wall, e.cpu * 1000 / rows, e.user * 1000 / rows,
      static_cast<double>(e.flushes) / rows,
      static_cast<double>(e.flushes) / puts,
      static_cast<double>(e.writes) / puts,
      static_cast<double>(e.bytes_written) / 1024 / puts, e.flush_seconds,
      r.flush.median * static_cast<double>(e.flushes), Mb(e.peak));
}

void PrintSize(const SizeResult& r) {
  std::printf("\n%d records in NEW, %" PRId64
              " with a partner in OLD (one PUT each), %" PRId64
              " skipped. fdatasync of 4 KiB: median %.3f ms, mean %.3f ms, "
              "CPU %.3f ms\n",
              r.rows, r.puts, r.skipped, r.flush.median * 1000,
              r.flush.mean * 1000, r.flush.cpu * 1000);
  std::printf("  %-24s %7s %8s %8s %7s %7s %8s %8s %8s %7s %6s\n", "", "wall s",
              "CPU ms", "user ms", "flushes", "flushes", "writes", "KB",
              "in flush", "floor", "peak");
  std::printf("  %-24s %7s %8s %8s %7s %7s %8s %8s %8s %7s %6s\n", "", "",
              "/rec", "/rec", "/rec", "/PUT", "/PUT", "wr/PUT", "s", "s", "MB");
  PrintEngine("PTF (mcb-repair)", r.ptf, r);
  PrintEngine("SQLite (journal, FULL)", r.sqlite, r);
  const auto walls = [](const std::vector<double>& list) {
    std::string text;
    for (const double w : list) {
      char item[32];
      std::snprintf(item, sizeof item, "%s%.2f", text.empty() ? "" : " ", w);
      text += item;
    }
    return text;
  };
  std::printf("  wall s of every round: PTF %s; SQLite %s\n",
              walls(r.ptf_walls).c_str(), walls(r.sqlite_walls).c_str());
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintTargets(const std::vector<SizeResult>& results) {
  std::printf("\nTargets\n");
  for (const SizeResult& r : results) {
    const double share = r.ptf.wall / r.sqlite.wall;
    const double cpu = r.ptf.cpu * 1000 / r.rows;
    std::printf(
        "  %6d records: wall %.2f of SQLite's (<= %.2f) %s; CPU "
        "%.4f ms/record (< %.2f) %s; peak %.1f MB (< %.0f) %s\n",
        r.rows, share, kMaxWallShareOfSqlite,
        Verdict(share <= kMaxWallShareOfSqlite), cpu, kMaxCpuMsPerRecord,
        Verdict(cpu < kMaxCpuMsPerRecord), Mb(r.ptf.peak), kMaxPeakMb,
        Verdict(Mb(r.ptf.peak) < kMaxPeakMb));
  }
  if (results.size() >= 2) {
    const SizeResult& small = results.front();
    const SizeResult& large = results.back();
    const double growth = Mb(large.ptf.peak) - Mb(small.ptf.peak);
    std::printf(
        "  peak from %d to %d records: %+.1f MB (flat within %.0f MB) "
        "%s\n",
        small.rows, large.rows, growth, kFlatPeakToleranceMb,
        Verdict(growth <= kFlatPeakToleranceMb));
  }
}

std::string DefaultDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: repair_bench [--rounds N] [DIRECTORY [ROWS ...]]\n";
  int rounds = kDefaultRounds;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1 || rounds > kMaxRounds) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const std::string parent = args.empty() ? DefaultDirectory() : args[0];
  std::vector<int32_t> sizes;
  for (size_t i = 1; i < args.size(); ++i) {
    const long rows = std::strtol(args[i].c_str(), nullptr, 10);
    if (rows < 1 || rows > kMaxRows) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    sizes.push_back(static_cast<int32_t>(rows));
  }
  if (sizes.empty()) {
    sizes.assign(std::begin(kDefaultRows), std::end(kDefaultRows));
  }

  std::string dir = parent + "/repair-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "repair_bench: cannot make a directory in %s\n",
                 parent.c_str());
    return 1;
  }
  int code = 0;
  try {
    std::printf("repair_bench in %s, SQLite %s, %d rounds\n", dir.c_str(),
                sqlite3_libversion(), rounds);
    const ChildRun idle = RunChildProgram({"/bin/true"}, {}, dir + "/true.log");
    std::vector<SizeResult> results;
    for (const int32_t rows : sizes) {
      results.push_back(RunSize(dir, rows, rounds));
    }
    std::printf(
        "\nwall s: elapsed time of the process. CPU, user: user + system and "
        "user time per record walked. flushes: flushes (PTF) or syncs "
        "(SQLite; the first sync of each journal also syncs the directory) "
        "per record walked and per record written. writes, KB wr: write "
        "calls and kilobytes written per record written. in flush: seconds "
        "spent inside the flushes. floor: flushes times the median fdatasync "
        "latency. peak: peak resident memory of the process (wait4; "
        "/bin/true started the same way peaks at %.1f MB). Each engine's "
        "figures are those of its run of median wall time; peak is the "
        "highest of its runs.\n",
        Mb(idle.peak_rss_bytes));
    for (const SizeResult& r : results) PrintSize(r);
    PrintTargets(results);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "repair_bench: %s\n", e.what());
    code = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return code;
}
