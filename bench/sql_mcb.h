// The MCB table in SQLite, as the benchmark programs compare the engine
// with it: the layout as columns (one per field, one TEXT column per memo,
// RECNO the INTEGER PRIMARY KEY, an index per other key), a harness with
// the statements of the record operations, and the bytes a process wrote.
#ifndef BENCH_SQL_MCB_H_
#define BENCH_SQL_MCB_H_

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/mcb_table.h"
#include "fileaccess/field_types.h"
#include "ptf/table/ptf_table.h"
#include "repair/mcb_layouts.h"

namespace bench {

// Bytes this process passed to write calls (/proc/self/io "wchar").
inline uint64_t WrittenBytes() {
  // Reads name/value pairs until it finds "wchar:". It returns 0 when /proc/self/io cannot be read
  // or has no such entry.
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") return value;
  }
  return 0;
}

// --- SQLite ----------------------------------------------------------------

inline void SqlCheck(int rc, sqlite3* db, const char* what) {
  // SQLITE_DONE and SQLITE_ROW also count as success, so step results can be checked with this
  // too. Any other code goes to Die together with the connection's error message.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    Die(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "?"));
  }
}

// The SQLite error text is copied before it is freed. The message names only the first 60
// characters of the statement.
inline void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    Die(sql.substr(0, 60) + ": " + text);
  }
}

// Keeps the text after the first ':' and lowercases it, so "MCB:RecNo" becomes "recno". A label
// with no ':' gives npos + 1, which is 0, so the whole label is kept.
inline std::string ColumnName(const std::string& label) {
  std::string name = label.substr(label.find(':') + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(c));
  return name;
}

// The MCB layout as SQLite columns and indexes: one column per field, one
// TEXT column per memo, RECNO as the INTEGER PRIMARY KEY and one index per
// other key.
struct SqlSchema {
  // columns and is_text run in parallel. memo_start is the index of the first memo column, and
  // statements holds CREATE TABLE followed by one CREATE INDEX per key.
  std::vector<std::string> columns;  // fields, then memos
  std::vector<bool> is_text;
  size_t memo_start = 0;
  std::vector<std::string> statements;
};

inline SqlSchema MakeSchema(const ptf::PtfTable& t) {
  SqlSchema s;
  std::string create = "CREATE TABLE mcb(";
  for (const ptf::PtfField& f : t.fields) {
    const std::string name = ColumnName(f.label);
    s.columns.push_back(name);
    const bool text = f.type == fileaccess::FieldType::kString;
    s.is_text.push_back(text);
    // Naming recno INTEGER PRIMARY KEY makes it SQLite's rowid. Field types other than string and
    // real become INTEGER columns.
    if (name == "recno") {
      create += name + " INTEGER PRIMARY KEY, ";
    } else {
      create +=
          name + (text                                     ? " TEXT, "
                  : f.type == fileaccess::FieldType::kReal ? " REAL, "
                                                           : " INTEGER, ");
    }
  }
  s.memo_start = s.columns.size();
  for (const ptf::PtfMemo& m : t.memos) {
    s.columns.push_back(ColumnName(m.label));
    s.is_text.push_back(true);
    create += ColumnName(m.label) + " TEXT, ";
  }
  // Drops the ", " after the last column.
  create.resize(create.size() - 2);
  create += ")";
  s.statements.push_back(create);
  for (const ptf::PtfKey& k : t.keys) {
    // The RECNO key gets no index, since the primary key already orders the rows by recno.
    if (k.label == repair::kMcbRecnoKey) continue;
    // The index is named after the key, and its columns are the fields of the key's components.
    // The trailing comma is replaced with ')'.
    std::string index = "CREATE INDEX " + ColumnName(k.label) + " ON mcb(";
    for (const ptf::PtfKeyComponent& c : k.components) {
      index += ColumnName(t.fields[c.field].label) + ",";
    }
    index.back() = ')';
    s.statements.push_back(index);
  }
  return s;
}

class SqlBench {
 public:
  // With `create`, the schema is made first.
  SqlBench(const std::string& file, bool wal, const SqlSchema& schema,
           bool create = false)
      : schema_(schema) {
    SqlCheck(sqlite3_open(file.c_str(), &db_), db_, "open");
    Exec(db_, "PRAGMA synchronous=FULL");
    Exec(db_, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    if (create) {
      for (const std::string& sql : schema.statements) Exec(db_, sql);
    }
    // All statements are prepared once here and reused through sqlite3_reset.
    get_ = Prepare("SELECT * FROM mcb WHERE recno=?1");
    scan_ = Prepare("SELECT * FROM mcb ORDER BY recno");
    // Only the memo columns are updated. Parameter ?1 is recno and memo column c binds as ?(c+2),
    // so with memo_start 16 the first memo column is ?18. Put binds exactly these numbers, and the
    // unused parameters in between stay NULL.
    std::string update = "UPDATE mcb SET ";
    for (size_t c = schema_.memo_start; c < schema_.columns.size(); ++c) {
      update += schema_.columns[c] + "=?" + std::to_string(c + 2) + ",";
    }
    update.back() = ' ';
    update += "WHERE recno=?1";
    put_ = Prepare(update);
  }
  ~SqlBench() {
    for (sqlite3_stmt* s : {get_, scan_, put_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  sqlite3* db() { return db_; }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    SqlCheck(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), db_,
             "prepare");
    return s;
  }

  // Reads every column of the current row of `s` into the row image and
  // the memo buffers, as a read of the PTF engine fills its buffers.
  void ReadColumns(sqlite3_stmt* s) {
    // Memo columns are copied whole into memos_, which has 16 slots. A text field copies at most
    // 64 bytes, and an integer field copies 4 bytes, each at offset at % 300 in row_. Since 299 +
    // 64 < 400, no copy leaves row_. at still advances by the text's full length.
    const int n = sqlite3_column_count(s);
    size_t at = 0;
    for (int c = 0; c < n; ++c) {
      if (static_cast<size_t>(c) >= schema_.memo_start) {
        const unsigned char* text = sqlite3_column_text(s, c);
        const int len = sqlite3_column_bytes(s, c);
        std::string& buffer = memos_[c - schema_.memo_start];
        buffer.assign(reinterpret_cast<const char*>(text),
                      static_cast<size_t>(len));
      } else if (schema_.is_text[c]) {
        const int len = sqlite3_column_bytes(s, c);
        const unsigned char* text = sqlite3_column_text(s, c);
        std::memcpy(row_ + at % 300, text, std::min(len, 64));
        at += static_cast<size_t>(len);
      } else {
        const int64_t v = sqlite3_column_int64(s, c);
        std::memcpy(row_ + at % 300, &v, 4);
        at += 4;
      }
    }
  }

  // The INSERT is prepared on the first call, with one numbered placeholder per column in schema
  // order. It is reset after each step, and its bindings are cleared so any column not bound below
  // is stored as NULL.
  void Insert(uint32_t row) {
    if (insert_ == nullptr) {
      std::string sql = "INSERT INTO mcb VALUES(";
      for (size_t c = 0; c < schema_.columns.size(); ++c) {
        sql += "?" + std::to_string(c + 1) + ",";
      }
      sql.back() = ')';
      insert_ = Prepare(sql);
    }
    const RowValues v = ValuesOf(row);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    // Column() maps a column name to its 1-based parameter number. SQLITE_TRANSIENT makes SQLite
    // copy the text, since `value` and `text` are locals.
    auto bind_int = [&](const char* name, int32_t value) {
      sqlite3_bind_int(insert_, Column(name), value);
    };
    auto bind_text = [&](const char* name, const std::string& value) {
      sqlite3_bind_text(insert_, Column(name), value.c_str(),
                        static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    bind_int("recno", v.recno);
    bind_int("assembly", v.assembly);
    bind_int("process", v.process);
    bind_int("likeroot", v.likeroot);
    bind_int("rank", v.rank);
    bind_int("material", v.material);
    bind_int("partgroup", v.partgroup);
    bind_int("location", v.location);
    bind_int("basedon", v.basedon);
    bind_int("resource", v.resource);
    bind_int("resgroup", v.resgroup);
    bind_text("rectype", v.rectype);
    bind_text("itemname", v.itemname);
    bind_text("quantity", v.quantity);
    bind_text("length", v.length);
    bind_text("width", v.width);
    for (size_t m = 0; m < schema_.columns.size() - schema_.memo_start; ++m) {
      // Inserted memos use text version 0. Put writes other versions.
      const std::string text = MemoText(row, m, 0, MemoSize(m));
      sqlite3_bind_text(insert_, static_cast<int>(schema_.memo_start + m + 1),
                        text.c_str(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
    SqlCheck(sqlite3_step(insert_), db_, "insert");
    sqlite3_reset(insert_);
  }

  // A recno with no row goes to Die instead of leaving stale buffers.
  void Get(int32_t recno) {
    sqlite3_reset(get_);
    sqlite3_bind_int(get_, 1, recno);
    if (sqlite3_step(get_) != SQLITE_ROW) Die("get");
    ReadColumns(get_);
  }

  void Put(uint32_t row, uint32_t version) {
    sqlite3_reset(put_);
    // Rows count from 0 and recno from 1, so row 0 updates recno 1.
    sqlite3_bind_int(put_, 1, static_cast<int>(row + 1));
    for (size_t m = 0; m < schema_.columns.size() - schema_.memo_start; ++m) {
      const std::string text = MemoText(row, m, version, MemoSize(m));
      sqlite3_bind_text(put_, static_cast<int>(schema_.memo_start + m + 2),
                        text.c_str(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
    SqlCheck(sqlite3_step(put_), db_, "update");
  }

  // The caller steps and resets the scan statement itself and reads each row with ReadColumns.
  sqlite3_stmt* scan() { return scan_; }
  const std::string& memo(size_t m) const { return memos_[m]; }

  // Clearing insert_ means a later Insert prepares the statement again.
  void FinalizeInsert() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
  }

 private:
  // Linear search over columns, returning the 1-based number used by the INSERT placeholders. An
  // unknown name goes to Die.
  int Column(const char* name) {
    for (size_t c = 0; c < schema_.columns.size(); ++c) {
      if (schema_.columns[c] == name) return static_cast<int>(c + 1);
    }
    Die(std::string("no column ") + name);
  }

  // Only a reference is held, so the SqlSchema must outlive this object.
  const SqlSchema& schema_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  uint8_t row_[400] = {};
  std::string memos_[16];
};

// Recreates the file with the schema and inserts all rows in one transaction in DELETE journal
// mode. FinalizeInsert must run before `b` is destroyed. The destructor finalizes only the other
// three statements, and sqlite3_close returns SQLITE_BUSY while any statement is unfinalized.
inline void BuildSqlite(const std::string& file, uint32_t rows,
                        const SqlSchema& schema) {
  std::filesystem::remove(file);
  SqlBench b(file, /*wal=*/false, schema, /*create=*/true);
  Exec(b.db(), "BEGIN");
  for (uint32_t row = 0; row < rows; ++row) b.Insert(row);
  Exec(b.db(), "COMMIT");
  b.FinalizeInsert();
}

}  // namespace bench

#endif  // BENCH_SQL_MCB_H_
