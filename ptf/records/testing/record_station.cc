// A station for the multi-process tests of the record operations: a
// separate process that opens the table of testing/record_table.h in a
// file and runs record operations on command, one command per line on
// standard input:
//
//   open                    OPEN the table (read/write, deny none)
//   set ID NAME GRP         the record buffer's fields ("-" for a blank name)
//   note TEXT...            the NOTE memo's text (the rest of the line)
//   hold SECONDS            HOLD (-1: no limit)
//   watch | release         WATCH, RELEASE
//   getid ID                GET by the ID key
//   get RECNO               GET by pointer
//   setptr RECNO            SET(file, pointer)
//   next | put | delete     NEXT, PUT, DELETE
//
// Every command answers one line:
//   rc=CODE cur=RECNO id=ID grp=GRP name=NAME note=NOTE
// (NAME and NOTE without trailing blanks). A PtfFail answers rc=90.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "ptf/records/record_ops.h"
#include "ptf/records/testing/record_table.h"

namespace {

using fileaccess::DriverOp;
using ptf::testing::RecordTable;

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

void Answer(RecordTable& t, int rc) {
  std::ostringstream line;
  line << "rc=" << rc << " cur=" << t.Current() << " id=" << t.id()
       << " grp=" << t.grp() << " name=" << Trimmed(t.name())
       << " note=" << t.Note();
  std::printf("%s\n", line.str().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\\!TABLE\n", argv[0]);
    return 2;
  }
  ptf::PtfEngine engine;
  RecordTable t(&engine, argv[1]);
  ptf::PtfTable& table = t.table();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    int rc = 0;
    if (command == "open") {
      rc = t.Open();
    } else if (command == "set") {
      int32_t id = 0;
      int32_t grp = 0;
      std::string name;
      in >> id >> name >> grp;
      t.Set(id, name == "-" ? "" : name, grp);
    } else if (command == "note") {
      std::string text;
      std::getline(in >> std::ws, text);
      t.SetNote(text);
    } else if (command == "hold") {
      int32_t seconds = -1;
      in >> seconds;
      rc = ptf::Hold(table, seconds);
    } else if (command == "watch") {
      rc = ptf::Watch(table);
    } else if (command == "release") {
      rc = t.Run(DriverOp::kRELEASE, [&] { return ptf::ReleaseRow(table); });
    } else if (command == "getid") {
      int32_t id = 0;
      in >> id;
      t.Set(id, "", 0);
      rc = t.Get(RecordTable::kIdKey);
    } else if (command == "get") {
      uint32_t recno = 0;
      in >> recno;
      rc = t.GetPointer(recno);
    } else if (command == "setptr") {
      int32_t recno = 0;
      in >> recno;
      rc = ptf::SetFilePointer(table, recno);
    } else if (command == "next") {
      rc = t.Next();
    } else if (command == "put") {
      rc = t.Put();
    } else if (command == "delete") {
      rc = t.Delete();
    } else if (command == "addmany") {
      // addmany N FROM: N rows with ids FROM, FROM+1, ..., each its own ADD
      // (and commit); NAME "rID", GRP ID mod 3, NOTE "note ID".
      int32_t count = 0;
      int32_t from = 0;
      in >> count >> from;
      for (int32_t id = from; id < from + count && rc == 0; ++id) {
        t.Set(id, "r" + std::to_string(id), id % 3);
        t.SetNote("note " + std::to_string(id));
        rc = t.Add();
      }
    } else {
      rc = -2;
    }
    Answer(t, rc);
  }
  return 0;
}
