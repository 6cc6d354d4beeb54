// A station for the multi-process tests of the commit layer: a separate
// process that opens the same PTF file and reads, writes or holds locks on
// command.
//
//   ptf_commit_station FILE build GEN   create FILE with generation GEN
//   ptf_commit_station FILE loop GEN    commit generations GEN, GEN+1, ...
//                                       forever, printing "commit G" when
//                                       the commit of G starts and "G" when
//                                       it has ended
//   ptf_commit_station FILE read        print the generation FILE holds, or
//                                       "mixed <reason>"
//   ptf_commit_station FILE hold-read   take a read access (reader slot),
//                                       print "held", keep it until a line
//                                       or the end of standard input, then
//                                       print "released"
//   ptf_commit_station FILE lock ID     LockId(ID); print its result; keep
//                                       the lock until standard input ends
//
// Generations follow the pattern of generation.h. Every answer is one line
// on standard output; failures print "error <text>" and exit 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/file.h"
#include "ptf/commit/commit_protocol.h"
#include "ptf/commit/record_tree_hooks.h"
#include "ptf/commit/testing/test_station.h"
#include "ptf/store/ptf_fail.h"

namespace {

using ptf::CommitProtocol;
using ptf::PtfFile;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& text) {
  Say("error " + text);
  std::exit(1);
}

void WaitForInput() {
  std::string line;
  std::getline(std::cin, line);
}

int Run(int argc, char** argv) {
  if (argc < 3) Fail("usage");
  const std::string name = argv[1];
  const std::string command = argv[2];
  const auto arg = [&](int i) -> uint32_t {
    if (argc <= i) Fail("missing argument");
    return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
  };
  ptf::PtfTreeHooks tree;
  CommitProtocol protocol(platform::DefaultFileSystem(), &tree);
  ptf::testing::TestStation station(platform::DefaultFileSystem(), &protocol,
                                    &tree);
  PtfFile& file = station.file;
  namespace mode = ptf::testing::station_mode;
  const uint32_t open_mode = command == "build"  ? mode::kCreate
                             : command == "read" ? mode::kRead
                                                 : mode::kWrite;
  if (const int rc = station.Open(name, open_mode); rc != 0) {
    Fail("open " + std::to_string(rc));
  }
  const auto commit = [&](uint32_t gen) {
    if (const int rc = station.CommitGeneration(gen); rc != 0) {
      Fail("commit " + std::to_string(rc));
    }
  };
  if (command == "build") {
    commit(arg(3));
    Say("ok");
  } else if (command == "loop") {
    for (uint32_t gen = arg(3);; ++gen) {
      if (!station.BeginWrite()) Fail("access check");
      ptf::testing::WriteGeneration(file, gen);
      Say("commit " + std::to_string(gen));
      if (const int rc = protocol.Commit(file); rc != 0) {
        Fail("commit " + std::to_string(rc));
      }
      protocol.EndWrite(file);
      Say(std::to_string(gen));
    }
  } else if (command == "read") {
    std::string why;
    const auto gen = station.Read(&why);
    Say(gen ? std::to_string(*gen) : "mixed " + why);
  } else if (command == "hold-read") {
    if (protocol.AccessCheck(file, /*wait=*/true) != 0) Fail("access check");
    Say("held");
    WaitForInput();
    protocol.Release(file);
    Say("released");
  } else if (command == "lock") {
    Say(std::to_string(protocol.LockId(file, nullptr, arg(3))));
    WaitForInput();
  } else {
    Fail("unknown command " + command);
  }
  file.Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const ptf::PtfFail& e) {
    Fail(e.what());
  }
}
