// The rules of "kick_connection" on their own: which elements of the request name a connection, the
// equality key, and which requested connections the live log confirms.
#include "methods/kick_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_text.h"

namespace {

using kalotest::ParseJson;

// These tests call the rules directly with parsed JSON and rows, without the fakes or the handler.
// They follow a request through its steps: single fields are read strictly by JSON type, whole
// elements become rows or web kicks, and rows without an exact equal in the live log are removed.
// This helper fills a row through setValue and expects it to accept the values, so a mistyped row
// fails the test instead of passing as a mere mismatch.
Session Row(unsigned int pid, const std::string& type, const std::string& who, const std::string& from) {
  Session row;
  EXPECT_TRUE(row.setValue(pid, type, who, from));
  return row;
}

// An absent pid is accepted as 0, while a pid of the wrong form is refused. The upper limit is
// 4294967295, the largest unsigned 32-bit value; one more is refused rather than wrapped to 0.
TEST(KickRulesTest, ReadsThePidOnlyFromAJsonIntegerThatFitsInThirtyTwoBits) {
  static const struct {
    const char* label;
    const char* element;
    bool accepted;
    unsigned int pid;
  } cases[] = {
      {"absent", "{}", true, 0},
      {"zero", R"({"pid": 0})", true, 0},
      {"plain", R"({"pid": 4711})", true, 4711},
      {"largest", R"({"pid": 4294967295})", true, 4294967295u},
      {"too large", R"({"pid": 4294967296})", false, 0},
      {"negative", R"({"pid": -1})", false, 0},
      {"a whole number as a real", R"({"pid": 5.0})", false, 0},
      {"fractional", R"({"pid": 5.5})", false, 0},
      {"text", R"({"pid": "5"})", false, 0},
      {"boolean", R"({"pid": true})", false, 0},
      {"null", R"({"pid": null})", false, 0},
  };
  for (const auto& c : cases) {
    // The starting value 99 is no expected result, so each case proves that the output is written,
    // also on refusal.
    unsigned int pid = 99;
    EXPECT_EQ(ReadElementPid(ParseJson(c.element), &pid), c.accepted) << c.label;
    EXPECT_EQ(pid, c.pid) << c.label;
  }
}

// As with the pid, absent is accepted and gives the empty text, while null is a wrong type and is
// refused.
TEST(KickRulesTest, ReadsATextOnlyFromAJsonString) {
  static const struct {
    const char* label;
    const char* element;
    bool accepted;
    const char* text;
  } cases[] = {
      {"absent", "{}", true, ""},
      {"string", R"({"who": "bob"})", true, "bob"},
      {"empty string", R"({"who": ""})", true, ""},
      {"number", R"({"who": 7})", false, ""},
      {"null", R"({"who": null})", false, ""},
      {"array", R"({"who": ["bob"]})", false, ""},
  };
  for (const auto& c : cases) {
    // Old content must not survive: a refused or absent field leaves the text empty, so a value
    // from a previous element cannot leak into the next one.
    std::string text = "left over";
    EXPECT_EQ(ReadElementText(ParseJson(c.element), "who", &text), c.accepted) << c.label;
    EXPECT_EQ(text, c.text) << c.label;
  }
}

// Reading a field and filling a row are separate hurdles. A pid of 0 or a missing user passes the
// field readers, but the row still needs a non-zero pid, a user and an address.
TEST(KickRulesTest, KeepsTheServiceElementsThatFillARow) {
  static const struct {
    const char* label;
    const char* service_conn;
    size_t rows;
  } cases[] = {
      {"one whole element", R"([{"pid": 10, "type": "CIFS", "who": "bob", "from": "192.0.2.9"}])", 1},
      {"not an array", R"({"pid": 10, "type": "CIFS", "who": "bob", "from": "192.0.2.9"})", 0},
      {"an element that is no object", R"([10, "bob"])", 0},
      {"pid 0", R"([{"pid": 0, "type": "CIFS", "who": "bob", "from": "192.0.2.9"}])", 0},
      {"no user", R"([{"pid": 10, "type": "CIFS", "from": "192.0.2.9"}])", 0},
      {"no address", R"([{"pid": 10, "type": "CIFS", "who": "bob"}])", 0},
      {"a pid as text", R"([{"pid": "10", "type": "CIFS", "who": "bob", "from": "192.0.2.9"}])", 0},
      {"a user as a number", R"([{"pid": 10, "type": "CIFS", "who": 7, "from": "192.0.2.9"}])", 0},
      {"one good among bad",
       R"([{"pid": -4}, 3, {"pid": 11, "type": "FTP", "who": "eve", "from": "198.51.100.2"}])", 1},
  };
  for (const auto& c : cases) {
    // A bad element costs only itself: -4 and 3 are dropped, and the FTP element after them still
    // gives a row.
    EXPECT_EQ(RequestedServiceConnections(ParseJson(c.service_conn)).size(), c.rows) << c.label;
  }
  const SessionList rows = RequestedServiceConnections(
      ParseJson(R"([{"pid": 10, "type": "FTP", "who": "bob", "from": "192.0.2.9"}])"));
  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().pid, 10u);
  EXPECT_EQ(rows.front().who, "bob");
  EXPECT_EQ(rows.front().from, "192.0.2.9");
}

// Web elements are held to less than service elements: eve has no address and is still kept. The
// wrongly typed user and the bare text are dropped, which leaves two of four.
TEST(KickRulesTest, ReadsEachWebElementByUserAndAddress) {
  const HttpKickSessionList kicks = RequestedWebSessions(
      ParseJson(R"([{"who": "bob", "from": "192.0.2.9"}, {"who": 3}, "x", {"who": "eve"}])"));
  ASSERT_EQ(kicks.size(), 2u);
  EXPECT_EQ(kicks.front().who, "bob");
  EXPECT_EQ(kicks.front().from, "192.0.2.9");
  EXPECT_FALSE(kicks.front().ignore_from);
  EXPECT_FALSE(kicks.front().any_case);
  EXPECT_EQ(kicks.back().who, "eve");
  EXPECT_EQ(kicks.back().from, "");
  // A missing address stays an empty text to be compared; it does not turn into a match for every
  // address.
  EXPECT_FALSE(kicks.back().ignore_from);
  // A single object is not taken as a list of one.
  EXPECT_TRUE(RequestedWebSessions(ParseJson(R"({"who": "bob"})")).empty());
}

TEST(KickRulesTest, TheEqualityKeyTellsRowsApartThatPlainJoiningWouldNot) {
  // "a b" + "c" and "a" + "b c" joined with a space are the same text; the key keeps them apart.
  EXPECT_NE(EqualityKey(Row(1, "CIFS", "a b", "c")), EqualityKey(Row(1, "CIFS", "a", "b c")));
  // The pid and the type are part of the key too, so a change in either one alone must give a
  // different key.
  EXPECT_NE(EqualityKey(Row(1, "CIFS", "bob", "192.0.2.9")), EqualityKey(Row(2, "CIFS", "bob", "192.0.2.9")));
  EXPECT_NE(EqualityKey(Row(1, "CIFS", "bob", "192.0.2.9")), EqualityKey(Row(1, "FTP", "bob", "192.0.2.9")));
  // Two rows built separately from equal values share a key, so the key depends on content and not
  // on the object.
  EXPECT_EQ(EqualityKey(Row(1, "CIFS", "bob", "192.0.2.9")), EqualityKey(Row(1, "CIFS", "bob", "192.0.2.9")));
}

// A request must equal one live row as a whole. Pid 20 and bob's other values are both in the log,
// but in different rows, so that mixture is dropped. Letter case counts as well, unlike in the
// user filter of the list.
TEST(KickRulesTest, KeepsOnlyTheRequestsThatTheLiveLogReportsExactly) {
  const SessionList live = {Row(10, "CIFS", "bob", "192.0.2.9"), Row(20, "FTP", "eve", "198.51.100.2")};
  static const struct {
    const char* label;
    unsigned int pid;
    const char* type;
    const char* who;
    const char* from;
    bool kept;
  } cases[] = {
      {"the same row", 10, "CIFS", "bob", "192.0.2.9", true},
      {"another pid", 11, "CIFS", "bob", "192.0.2.9", false},
      {"another user", 10, "CIFS", "eve", "192.0.2.9", false},
      {"the user in other letter case", 10, "CIFS", "BOB", "192.0.2.9", false},
      {"another address", 10, "CIFS", "bob", "192.0.2.10", false},
      {"another type", 10, "FTP", "bob", "192.0.2.9", false},
      {"another live row's pid with this row's rest", 20, "CIFS", "bob", "192.0.2.9", false},
      {"the second live row", 20, "FTP", "eve", "198.51.100.2", true},
  };
  for (const auto& c : cases) {
    SessionList requested = {Row(c.pid, c.type, c.who, c.from)};
    // The requested list is cut down in place, and the live list is only read.
    KeepLiveConnections(requested, live);
    EXPECT_EQ(requested.size(), c.kept ? 1u : 0u) << c.label;
  }
  SessionList none = {Row(10, "CIFS", "bob", "192.0.2.9")};
  // An empty live log confirms nothing, so every request is removed rather than let through.
  KeepLiveConnections(none, SessionList());
  EXPECT_TRUE(none.empty());
}

}  // namespace
