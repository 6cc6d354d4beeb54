/*
 * Checks ParseRemoteName on one plain name and one TLS name, including a file that holds "!" and a
 * bracketed IPv6 host, and on a list of names it must refuse.
 */
#include "tools/remote/remote_name.h"

#include <gtest/gtest.h>

namespace ptfremote {
namespace {

TEST(RemoteNameTest, ReadsTheFormsAndRefusesTheRest) {
  const auto name = ParseRemoteName("ptf://127.0.0.1:7413/sub/data.ptf!MCB");
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->tls);
  EXPECT_EQ(name->address, "127.0.0.1:7413");
  EXPECT_EQ(name->file, "sub/data.ptf");
  EXPECT_EQ(name->table, "MCB");

  const auto secure = ParseRemoteName("ptfs://[::1]:9/a!b!T:21");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  EXPECT_EQ(secure->address, "[::1]:9");
  EXPECT_EQ(secure->file, "a!b");  // the last "!" ends the file
  EXPECT_EQ(secure->table, "T:21");

  // Each bad name breaks one rule: a missing or wrong scheme, no port, a port of 0, 65536 or not
  // numeric, an empty host, file or table, no "!", no "/" after the address, or an unclosed
  // bracket.
  for (const char* bad :
       {"", "data.ptf!MCB", "http://h:1/f!T", "ptf://h/f!T", "ptf://h:0/f!T",
        "ptf://h:65536/f!T", "ptf://h:1x/f!T", "ptf://:1/f!T", "ptf://h:1/f",
        "ptf://h:1/!T", "ptf://h:1/f!", "ptf://h:1", "ptf://[::1:1/f!T"}) {
    EXPECT_FALSE(ParseRemoteName(bad)) << bad;
  }
}

}  // namespace
}  // namespace ptfremote
