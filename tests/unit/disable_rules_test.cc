// The rules of "disable_user" on their own: which names may be disabled, which live connections are
// theirs (by the listing's letter-case rule), which web sessions end, and what a refusal logs.
#include "methods/disable_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_syslib.h"
#include "json_text.h"

namespace {

using kalotest::ParseJson;

// Only the pid and the user vary from row to row. A setValue that refuses the values is reported
// as a failure here, but the row is still returned and the test goes on.
Session Live(unsigned int pid, const std::string& who) {
  Session row;
  EXPECT_TRUE(row.setValue(pid, "CIFS", who, "192.0.2.9"));
  return row;
}

// Keeps the order of the rows, so comparing its result also checks that ConnectionsOf leaves the
// live connections in their order.
std::vector<unsigned int> Pids(const SessionList& rows) {
  std::vector<unsigned int> pids;
  for (const Session& row : rows) pids.push_back(row.pid);
  return pids;
}

class DisableRulesTest : public ::testing::Test {
 protected:
  // The failures a test plans in upper_fails live in the shared fake, so they are cleared before
  // the next test.
  void SetUp() override { fake::Reset(); }
};

TEST_F(DisableRulesTest, KeepsTheNamesThatMayBeDisabledSortedAndOnce) {
  static const struct {
    const char* label;
    const char* users;
    NameList names;
  } cases[] = {
      {"sorted byte-wise", R"(["carol", "Bob", "alice"])", {"Bob", "alice", "carol"}},
      {"each once", R"(["bob", "bob", "alice", "bob"])", {"alice", "bob"}},
      {"the caller's own name dropped", R"(["admin", "bob"])", {"bob"}},
      {"the caller's name in other case kept", R"(["ADMIN"])", {"ADMIN"}},
      {"a domain name with a backslash", R"(["CORP\\bob", "eve"])", {"eve"}},
      {"a domain name with an at sign", R"(["bob@corp", "eve"])", {"eve"}},
      {"elements that are not strings", R"([1, null, ["bob"], {"who": "bob"}, "eve"])", {"eve"}},
      {"a name holding U+0000", R"(["admin\u0000x", "bob\u0000", "eve"])", {"eve"}},
      {"not an array", R"({"users": "bob"})", {}},
      {"empty", "[]", {}},
  };
  // The caller is "admin" in each row. Byte order puts "Bob" before "alice", because 'B' is 0x42
  // and 'a' is 0x61.
  for (const auto& c : cases) {
    EXPECT_EQ(NamesToDisable(ParseJson(c.users), "admin"), c.names) << c.label;
  }
}

// Only ASCII letters fold: J\xC3\xA9r\xC3\xB4me and J\xC3\x89R\xC3\xB4me are two accounts.
TEST_F(DisableRulesTest, AConnectionIsAUsersByNameOrByTheUpperCasedKey) {
  const NameList names = {"bob", "j\xC3\xA9r\xC3\xB4me"};
  NameList keys;
  ASSERT_TRUE(KeysOf(names, &keys));
  EXPECT_EQ(keys, (NameList{"BOB", "J\xC3\xA9R\xC3\xB4ME"}));
  const SessionList live = {Live(1, "bob"),
                            Live(2, "BOB"),
                            Live(3, "Bob"),
                            Live(4, "bobby"),
                            Live(5, "J\xC3\x89R\xC3\xB4me"),
                            Live(6, "eve"),
                            Live(7, "CORP\\bob"),
                            Live(8, "J\xC3\xA9R\xC3\xB4mE")};
  // Pid 1 matches a name byte for byte. Pids 2 and 3 match through the key BOB, and pid 8 through
  // its own upper-cased form. Pid 5 carries the bytes C3 89 where the key has C3 A9, so it stays
  // out.
  EXPECT_EQ(Pids(ConnectionsOf(names, keys, live)), (std::vector<unsigned int>{1, 2, 3, 8}));
  EXPECT_TRUE(ConnectionsOf(NameList(), NameList(), live).empty());
}

TEST_F(DisableRulesTest, ANameWithoutAKeyStillEndsItsConnectionsByteForByte) {
  fake::Sys().upper_fails = {"bob"};
  const NameList names = {"alice", "bob"};
  NameList keys;
  // The false result reports the missing key, yet the keys that could be made are still delivered,
  // so the caller can go on with them.
  EXPECT_FALSE(KeysOf(names, &keys));
  EXPECT_EQ(keys, NameList{"ALICE"});
  const SessionList live = {Live(1, "bob"), Live(2, "BOB"), Live(3, "ALICE")};
  // Pid 1 is found by its exact name and pid 3 by the key ALICE. Pid 2 would need the key BOB,
  // which was never made.
  EXPECT_EQ(Pids(ConnectionsOf(names, keys, live)), (std::vector<unsigned int>{1, 3}));
}

TEST_F(DisableRulesTest, ALiveUserWithoutAKeyTakesNoOtherUsersKey) {
  // The row before the failing one must not lend it its key.
  const NameList names = {"alice"};
  NameList keys;
  ASSERT_TRUE(KeysOf(names, &keys));
  // Set only after KeysOf has succeeded, so the conversion that fails is the one for the live row.
  // If the result for "Alice" were still in use then, pid 2 would match ALICE as well.
  fake::Sys().upper_fails = {"mallory"};
  const SessionList live = {Live(1, "Alice"), Live(2, "mallory")};
  EXPECT_EQ(Pids(ConnectionsOf(names, keys, live)), (std::vector<unsigned int>{1}));
}

TEST_F(DisableRulesTest, EndsEveryWebSessionOfEachNameFromAnyAddressInAnyCase) {
  const HttpKickSessionList kicks = WebSessionsOf({"alice", "bob"});
  ASSERT_EQ(kicks.size(), 2u);
  EXPECT_EQ(kicks.front().who, "alice");
  EXPECT_EQ(kicks.back().who, "bob");
  // A kick bound to an address, to exact letter case or to listed session ids could miss some of
  // the user's sessions.
  for (const HttpKickSession& kick : kicks) {
    EXPECT_TRUE(kick.ignore_from) << kick.who;
    EXPECT_TRUE(kick.any_case) << kick.who;
    EXPECT_TRUE(kick.session_ids.empty()) << kick.who;
  }
  EXPECT_TRUE(WebSessionsOf({}).empty());
}

TEST_F(DisableRulesTest, ARefusalLogsWhyByTheLibrarysError) {
  static const struct {
    const char* label;
    int error;
    const char* text;
  } cases[] = {
      {"the last administrator", ORVEX_ERR_LAST_ADMIN, "connections error_disable_admin_name"},
      {"no such user", ORVEX_ERR_NO_USER, "error error_system_busy"},
      {"out of memory", ORVEX_ERR_NOMEM, "error error_system_busy"},
      {"no error", 0, "error error_system_busy"},
  };
  // Just one error has its own text. The others, 0 included, share the general one, so a failure
  // that left no error code is logged too.
  for (const auto& c : cases) EXPECT_STREQ(DisableFailureText(c.error), c.text) << c.label;
}

}  // namespace
