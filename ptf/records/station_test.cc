// Two stations in separate processes on one file: a row held by one
// against PUT, DELETE and a limited HOLD of the other, and WATCH against
// another station's change.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/testing/scoped_temp_dir.h"
#include "ptf/commit/testing/station_process.h"
#include "ptf/records/testing/record_table.h"

namespace ptf {
namespace {

using testing::RecordTable;
using testing::StationProcess;

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PtfEngine engine;
    RecordTable t(&engine, Name());
    ASSERT_EQ(t.Create(), 0);
    for (int32_t id = 1; id <= 5; ++id) {
      t.Set(id, "row" + std::to_string(id), id % 2);
      t.SetNote("note of " + std::to_string(id));
      ASSERT_EQ(t.Add(), 0);
    }
    ASSERT_EQ(t.Close(), 0);
  }

  std::string Name() const { return dir_.Name("stations.ptf") + "\\!T"; }

  std::unique_ptr<StationProcess> Start() {
    auto s = std::make_unique<StationProcess>(RECORD_STATION,
                                              std::vector<std::string>{Name()});
    EXPECT_TRUE(s->started());
    EXPECT_EQ(Ask(*s, "open").substr(0, 5), "rc=0 ");
    return s;
  }

  // Sends a command and returns the answer line.
  static std::string Ask(StationProcess& s, const std::string& command,
                         int timeout_ms = 20000) {
    s.WriteLine(command);
    return s.ReadLine(timeout_ms).value_or("(no answer)");
  }
  static std::string Rc(const std::string& answer) {
    return answer.substr(0, answer.find(' '));
  }

  platform::ScopedTempDir dir_;
};

TEST_F(StationTest, HeldRowAgainstPutDeleteAndALimitedHold) {
  auto a = Start();
  auto b = Start();
  EXPECT_EQ(Rc(Ask(*a, "hold -1")), "rc=0");
  const std::string held = Ask(*a, "getid 3");
  ASSERT_EQ(Rc(held), "rc=0") << held;
  EXPECT_NE(held.find("name=row3"), std::string::npos) << held;

  // B reads without a hold, but cannot change or delete the row.
  ASSERT_EQ(Rc(Ask(*b, "getid 3")), "rc=0");
  Ask(*b, "set 3 changed 1");
  EXPECT_EQ(Rc(Ask(*b, "put")), "rc=5");
  EXPECT_EQ(Rc(Ask(*b, "delete")), "rc=33");

  // B's NEXT with a hold of 2 seconds onto the held row: 43 after about
  // two seconds.
  const std::string cur = held.substr(held.find("cur=") + 4);
  Ask(*b, "setptr " + cur.substr(0, cur.find(' ')));
  Ask(*b, "hold 2");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Rc(Ask(*b, "next")), "rc=43");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 4.0);

  // Released by A, the row is B's to change.
  EXPECT_EQ(Rc(Ask(*a, "release")), "rc=0");
  ASSERT_EQ(Rc(Ask(*b, "getid 3")), "rc=0");
  Ask(*b, "set 3 changed 1");
  EXPECT_EQ(Rc(Ask(*b, "put")), "rc=0");
  const std::string seen = Ask(*a, "getid 3");
  EXPECT_NE(seen.find("name=changed"), std::string::npos) << seen;
}

TEST_F(StationTest, WatchedRowChangedByAnotherStation) {
  auto a = Start();
  auto b = Start();
  Ask(*a, "watch");
  ASSERT_EQ(Rc(Ask(*a, "getid 4")), "rc=0");
  ASSERT_EQ(Rc(Ask(*b, "getid 4")), "rc=0");
  Ask(*b, "set 4 theirs 0");
  Ask(*b, "note their note");
  ASSERT_EQ(Rc(Ask(*b, "put")), "rc=0");

  Ask(*a, "set 4 mine 0");
  Ask(*a, "note my note");
  EXPECT_EQ(Rc(Ask(*a, "put")), "rc=89");
  // The row stays as B left it, for both stations.
  for (StationProcess* s : {a.get(), b.get()}) {
    const std::string row = Ask(*s, "getid 4");
    EXPECT_NE(row.find("name=theirs"), std::string::npos) << row;
    EXPECT_NE(row.find("note=their note"), std::string::npos) << row;
  }
  // Read again, A's PUT goes through.
  Ask(*a, "set 4 mine 0");
  EXPECT_EQ(Rc(Ask(*a, "put")), "rc=0");
  const std::string row = Ask(*b, "getid 4");
  EXPECT_NE(row.find("name=mine"), std::string::npos) << row;
}

}  // namespace
}  // namespace ptf
