// Redirected tables over loopback against the same table opened here and
// against SQLite: NEXT through a key, a read by key, and a rewrite of a
// row's memo, in microseconds per operation.
//
//   remote_bench [ROWS]   (5000 rows unless told otherwise)
//
// A redirected table forwards NEXT, SET and RESET but refuses PUT and runs
// GET by key locally, where the table is not open; the remote read by key
// is therefore SET(key, key) followed by NEXT, two calls over the wire, and
// the remote PUT is reported as refused.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileaccess/dispatch.h"
#include "fileaccess/error_state.h"
#include "fileaccess/error_texts.h"
#include "fileaccess/table_template.h"
#include "fileaccess/text.h"
#include "platform/testing/loopback.h"
#include "platform/testing/serving_user.h"
#include "ptf/driver/properties.h"
#include "ptf/driver/ptf_driver_entry.h"
#include "ptf/driver/testing/redirect_script.h"
#include "repair/mcb_layouts.h"

namespace {

using Clock = std::chrono::steady_clock;
using fileaccess::DriverOp;
using fileaccess::ERRORCODE;
using fileaccess::FileDescriptor;

// The open mode passed to every OPEN in Measure, for the local run and the redirected run alike.
constexpr int32_t kOpenMode = 0x22;
// Both PTF runs and the SQLite run use these same counts, so their per-operation figures cover
// equal work.
constexpr int kLookups = 2000;
constexpr int kPuts = 500;

// Built once, on the first call, with the PTF driver entry. Later calls return the same
// declarations, so main's descriptor and the one Measure receives are one object.
repair::McbTables& Tables() {
  static repair::McbTables tables(&ptf::PtfDriverEntry);
  return tables;
}

// Reports the engine's ERRORCODE() at the moment of failure and ends the whole process with exit
// code 1.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "remote_bench: %s failed (%d)\n", what, ERRORCODE());
    std::exit(1);
  }
}

// Average microseconds per operation; for example, 2 ms spent over 2000 lookups gives 1.0 us.
double MicrosPer(Clock::duration elapsed, int count) {
  return std::chrono::duration<double, std::micro>(elapsed).count() / count;
}

// A put below zero marks a PUT that was refused; Print tests exactly that.
struct Figures {
  double next = 0;
  double get = 0;
  double put = -1;  // -1: refused
};

// NEXT through RECNOKEY over every row; reads by key of random rows; PUT of
// a changed memo on rows read by key (`put` false: not measured).
Figures Measure(FileDescriptor* mcb, int rows, bool remote) {
  // The key is looked up by name before OPEN and is then used both to walk the rows and to read by
  // key.
  fileaccess::KeyDescriptor* key =
      fileaccess::FindKey(*mcb, repair::kMcbRecnoKey);
  Figures f;
  fileaccess::Open(mcb, kOpenMode);
  Check(ERRORCODE() == 0, "OPEN");
  fileaccess::SetKey(key);
  auto start = Clock::now();
  int read = 0;
  // Any nonzero code stops the walk, not only the end of the table. The row-count Check below
  // therefore catches a walk that stopped early.
  for (fileaccess::Next(mcb); ERRORCODE() == 0; fileaccess::Next(mcb)) ++read;
  f.next = MicrosPer(Clock::now() - start, read);
  Check(read == rows, "NEXT over every row");

  // Seed 7 with a range of 1 to rows inclusive. Every run draws the same record numbers, and each
  // of them exists.
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, rows);
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    const int32_t recno = pick(random);
    repair::SetRecno(mcb, recno);
    // The remote run positions on the key and reads with NEXT. The Check below then demands that
    // the record read carries the requested recno, so landing on a later record fails.
    if (remote) {
      fileaccess::SetKeyKey(key, key);
      fileaccess::Next(mcb);
    } else {
      fileaccess::GetFileKey(key);
    }
    Check(ERRORCODE() == 0 && repair::Recno(*mcb) == recno, "read by key");
  }
  f.get = MicrosPer(Clock::now() - start, kLookups);

  // Only the PUT call itself is timed. The GET that loads the row and the filling of the NOTES
  // buffer stay outside `putting`.
  if (!remote) {
    fileaccess::MemoDescriptor* memo = fileaccess::FindMemo(*mcb, "MCB:NOTES");
    Clock::duration putting{};
    for (int i = 0; i < kPuts; ++i) {
      repair::SetRecno(mcb, pick(random));
      fileaccess::GetFileKey(key);
      Check(ERRORCODE() == 0, "GET before PUT");
      // Writes a text that differs on each pass, so that every PUT really changes the memo.
      fileaccess::StoreFixed("changed " + std::to_string(i), memo->buffer,
                             memo->size);
      const auto before = Clock::now();
      fileaccess::Put(mcb);
      putting += Clock::now() - before;
      Check(ERRORCODE() == 0, "PUT");
    }
    f.put = MicrosPer(putting, kPuts);
  } else {
    // One PUT with no timing: the redirected table must refuse it with exactly this error. f.put
    // then stays at -1.
    fileaccess::Put(mcb);
    Check(ERRORCODE() == fileaccess::kErrUnsupportedDriverFunction,
          "PUT refused");
  }
  fileaccess::Destroy(mcb, 0);
  return f;
}

// Return codes are not checked here. The table is loaded in one transaction, and each later UPDATE
// runs in autocommit, so every one of them commits on its own.
Figures MeasureSqlite(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE mcb(recno INTEGER PRIMARY KEY, notes TEXT);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO mcb VALUES(?, ?)", -1, &insert, nullptr);
  for (int r = 1; r <= rows; ++r) {
    sqlite3_bind_int(insert, 1, r);
    const std::string note = "note " + std::to_string(r);
    // SQLITE_TRANSIENT makes SQLite copy the text, because `note` is destroyed at the end of each
    // pass.
    sqlite3_bind_text(insert, 2, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);

  Figures f;
  sqlite3_stmt* scan = nullptr;
  sqlite3_prepare_v2(db, "SELECT recno, notes FROM mcb ORDER BY recno", -1,
                     &scan, nullptr);
  auto start = Clock::now();
  int read = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) ++read;
  f.next = MicrosPer(Clock::now() - start, read);
  sqlite3_finalize(scan);

  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, rows);
  sqlite3_stmt* get = nullptr;
  sqlite3_prepare_v2(db, "SELECT recno, notes FROM mcb WHERE recno = ?", -1,
                     &get, nullptr);
  start = Clock::now();
  for (int i = 0; i < kLookups; ++i) {
    sqlite3_bind_int(get, 1, pick(random));
    sqlite3_step(get);
    sqlite3_reset(get);
  }
  f.get = MicrosPer(Clock::now() - start, kLookups);
  sqlite3_finalize(get);

  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(db, "UPDATE mcb SET notes = ? WHERE recno = ?", -1, &put,
                     nullptr);
  // Each timed UPDATE includes its binds and its own commit. The rows come from the same
  // generator, continuing the sequence after the lookups.
  start = Clock::now();
  for (int i = 0; i < kPuts; ++i) {
    const std::string note = "changed " + std::to_string(i);
    sqlite3_bind_text(put, 1, note.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(put, 2, pick(random));
    sqlite3_step(put);
    sqlite3_reset(put);
  }
  f.put = MicrosPer(Clock::now() - start, kPuts);
  sqlite3_finalize(put);
  sqlite3_close(db);
  return f;
}

void Print(const char* what, const Figures& f) {
  // Rows per second is the inverse of the time per NEXT; for example, 2 us gives 500000 rows/s.
  std::printf("%-28s NEXT %8.2f us (%9.0f rows/s)  read by key %8.2f us  ",
              what, f.next, 1e6 / f.next, f.get);
  if (f.put < 0) {
    std::printf("PUT refused (80)\n");
  } else {
    std::printf("PUT with memo %8.2f us\n", f.put);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which ends the program with exit code 2.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (rows <= 0) return 2;
  setenv("PTF_REDIRECTION_LIBRARY", PTF_REMOTE_LIBRARY, 1);
  char pattern[] = "/tmp/remote-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string root = dir + "/root";
  std::filesystem::create_directory(root);
  std::vector<int32_t> recnos;
  for (int r = 1; r <= rows; ++r) recnos.push_back(r);
  FileDescriptor* mcb = Tables().Mcb();
  Check(
      ptf::testing_redirect::MakeMcbTable(mcb, root + "/data.ptf", recnos) == 0,
      "making the table");

  std::printf("%d rows, %d reads by key, %d PUTs\n", rows, kLookups, kPuts);
  // The same table is first addressed by its local path, with the table name after the suffix.
  fileaccess::StoreFixed(root + "/data.ptf\\!MCB", repair::McbName.data(),
                         repair::McbName.size());
  Print("local table", Measure(mcb, rows, /*remote=*/false));

  // As root the server serves as the owner of its root directory.
  platform::testing::GiveRootToNobody(root);
  // The forked child replaces itself with the server. If execl fails, the child ends with exit
  // code 127.
  const int port = platform::testing::FreePort();
  const pid_t server = fork();
  if (server == 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    execl(PTF_SERVER_PATH, PTF_SERVER_PATH, "--root", root.c_str(), "--listen",
          listen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits at most 200 x 25 ms = 5 s for the port. The program goes on even if the server never
  // listens.
  for (int i = 0; i < 200 && !platform::testing::Listening(port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string remote =
      "ptf://127.0.0.1:" + std::to_string(port) + "/data.ptf!MCB";
  // Sets the remote-name property, which redirects mcb. From then on, Measure's OPEN and its later
  // calls go to the server.
  Check(ptf::testing_redirect::SetProperty(mcb, ptf::kPropRemoteName, remote) ==
            0,
        "redirecting");
  Print("redirected over loopback", Measure(mcb, rows, /*remote=*/true));
  // Stops the server and reaps it before SQLite runs.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  // The SQLite database lives in the temporary directory, outside the server's root.
  Print("SQLite (autocommit)", MeasureSqlite(dir + "/mcb.db", rows));
  std::filesystem::remove_all(dir);
  return 0;
}
