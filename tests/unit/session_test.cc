// The Session record: filling from log records and requests, type names, equality, the two rules and
// the JSON item.
#include "session/session.h"

#include <gtest/gtest.h>

namespace {

// Checks the session row by itself, with no use of the faked system library. Rows are filled
// either from a connection log record or from request values, then read back through their fields,
// the comparison, the two rules and the JSON item. One helper builds log records with a fixed
// time, address and description; the other builds rows from request values, which leave time and
// description empty. Several tests fill the same row twice to see what the second call changes or
// leaves alone.
KALO_CURCONN MakeRecord(unsigned int pid, const char* who, int type) {
  // Static, because the record keeps bare pointers that must outlive this call. All records share
  // these buffers.
  static char time_text[] = "2026/12/22 09:15:02";
  static char from_text[] = "192.0.2.9";
  static char descr_text[] = "projects";
  KALO_CURCONN record;
  record.pid = pid;
  record.time = time_text;
  record.from = from_text;
  // The field is not const but may point at a string literal here, so nothing may write through
  // it.
  record.who = const_cast<char*>(who);
  record.descr = descr_text;
  record.type = type;
  return record;
}

Session MakeRow(unsigned int pid, const std::string& who, const std::string& from, const std::string& type) {
  Session row;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a row. Callers must pass a nonzero pid and nonempty texts, or the fill
  // is refused.
  EXPECT_TRUE(row.setValue(pid, type, who, from));
  return row;
}

TEST(SessionTest, FillsEveryFieldFromALogRecord) {
  KALO_CURCONN record = MakeRecord(4711, "bob", KALO_CONN_CIFS);
  Session row;
  ASSERT_TRUE(row.setValue(&record));
  EXPECT_EQ(row.pid, 4711u);
  EXPECT_EQ(row.time, "2026/12/22 09:15:02");
  EXPECT_EQ(row.who, "bob");
  EXPECT_EQ(row.from, "192.0.2.9");
  EXPECT_EQ(row.descr, "projects");
  EXPECT_EQ(row.type, "CIFS");
}

TEST(SessionTest, ShowsOnlyTheExactUserRootAsAdmin) {
  static const struct {
    const char* log_user;
    const char* who;
  } cases[] = {{"root", "admin"}, {"Root", "Root"}, {"root2", "root2"}, {"ROOT", "ROOT"}, {"", ""}};
  for (const auto& c : cases) {
    KALO_CURCONN record = MakeRecord(1, c.log_user, KALO_CONN_SSH);
    Session row;
    ASSERT_TRUE(row.setValue(&record)) << c.log_user;
    EXPECT_EQ(row.who, c.who) << c.log_user;
  }
}

TEST(SessionTest, NullRecordLeavesTheRowAlone) {
  Session row = MakeRow(9, "ann", "192.0.2.1", "FTP");
  EXPECT_FALSE(row.setValue(static_cast<const KALO_CURCONN*>(nullptr)));
  EXPECT_EQ(row.pid, 9u);
  EXPECT_EQ(row.who, "ann");
  EXPECT_EQ(row.type, "FTP");
}

TEST(SessionTest, NullTextsOfARecordReadAsEmpty) {
  KALO_CURCONN record = MakeRecord(3, nullptr, KALO_CONN_AFP);
  // A std::string must not be built from a null pointer, so the fill has to turn null into an
  // empty text itself.
  record.descr = nullptr;
  Session row;
  ASSERT_TRUE(row.setValue(&record));
  EXPECT_EQ(row.who, "");
  EXPECT_EQ(row.descr, "");
}

TEST(SessionTest, NamesEveryTypeCode) {
  // Codes are written as numbers, so a changed constant shows up as a wrong name. The unknown ones
  // cover the gap at 6, both edges (3 and 14), and values far outside.
  static const struct {
    int code;
    const char* name;
  } cases[] = {{4, "CIFS"},    {5, "AFP"},      {7, "FTP"},      {8, "TELNET"},  {9, "HTTP/HTTPS"},
               {10, "SSH"},    {11, "LOGIN"},   {12, "NFS"},     {13, "SFTP"},   {6, "UNKNOWN"},
               {0, "UNKNOWN"}, {14, "UNKNOWN"}, {-1, "UNKNOWN"}, {3, "UNKNOWN"}, {1000, "UNKNOWN"}};
  for (const auto& c : cases) {
    KALO_CURCONN record = MakeRecord(1, "bob", c.code);
    Session row;
    ASSERT_TRUE(row.setValue(&record)) << c.code;
    EXPECT_EQ(row.type, c.name) << "code " << c.code;
  }
}

TEST(SessionTest, RequestValuesWithAMissingPartAreRefused) {
  static const struct {
    unsigned int pid;
    const char* type;
    const char* who;
    const char* from;
  } cases[] = {
      {0, "CIFS", "bob", "192.0.2.1"},
      {5, "", "bob", "192.0.2.1"},
      {5, "CIFS", "", "192.0.2.1"},
      {5, "CIFS", "bob", ""},
  };
  for (const auto& c : cases) {
    KALO_CURCONN record = MakeRecord(77, "carl", KALO_CONN_SSH);
    Session row;
    // Filling the row first makes a half-applied refusal visible: had the pid been stored before
    // the empty type was noticed, 77 would be gone.
    ASSERT_TRUE(row.setValue(&record));
    EXPECT_FALSE(row.setValue(c.pid, c.type, c.who, c.from)) << c.pid << "/" << c.type << "/" << c.who;
    EXPECT_EQ(row.pid, 77u);
    EXPECT_EQ(row.who, "carl");
    EXPECT_EQ(row.type, "SSH");
    EXPECT_EQ(row.time, "2026/12/22 09:15:02");
    EXPECT_EQ(row.descr, "projects");
  }
}

TEST(SessionTest, RequestValuesClearTimeAndDescrAndKeepTheTypeAsGiven) {
  KALO_CURCONN record = MakeRecord(77, "carl", KALO_CONN_SSH);
  Session row;
  ASSERT_TRUE(row.setValue(&record));
  // The type is stored without a check against the known names. Time and description from the
  // earlier fill must go, as they belong to another connection.
  ASSERT_TRUE(row.setValue(12, "whatever", "dave", "192.0.2.5"));
  EXPECT_EQ(row.pid, 12u);
  EXPECT_EQ(row.type, "whatever");
  EXPECT_EQ(row.who, "dave");
  EXPECT_EQ(row.from, "192.0.2.5");
  EXPECT_EQ(row.time, "");
  EXPECT_EQ(row.descr, "");
}

TEST(SessionTest, EqualityIgnoresTimeAndDescrOnly) {
  const Session base = MakeRow(10, "bob", "192.0.2.1", "CIFS");
  Session other = base;
  other.time = "2030/01/01 00:00:00";
  other.descr = "elsewhere";
  EXPECT_TRUE(base.is_equal(other));

  static const struct {
    const char* field;
    unsigned int pid;
    const char* who;
    const char* from;
    const char* type;
  } cases[] = {
      {"pid", 11, "bob", "192.0.2.1", "CIFS"},
      {"who", 10, "Bob", "192.0.2.1", "CIFS"},
      {"from", 10, "bob", "192.0.2.2", "CIFS"},
      {"type", 10, "bob", "192.0.2.1", "AFP"},
  };
  // Each case changes a single field, so dropping any one of the four from the comparison fails
  // its own case. "Bob" also shows that case counts.
  for (const auto& c : cases) {
    EXPECT_FALSE(base.is_equal(MakeRow(c.pid, c.who, c.from, c.type))) << c.field;
  }
}

TEST(SessionTest, RulesForKickingAndDisabling) {
  // Kicking depends on the type alone: NFS is refused. Disabling is refused for NFS as well, and
  // also for user names with a backslash or an @, so DOM\bob on CIFS can be kicked but not
  // disabled.
  static const struct {
    const char* type;
    const char* who;
    bool can_be_kicked;
    bool user_can_be_disabled;
  } cases[] = {
      {"CIFS", "bob", true, true},
      {"NFS", "bob", false, false},
      {"NFS", "DOM\\bob", false, false},
      {"CIFS", "DOM\\bob", true, false},
      {"SSH", "bob@example.org", true, false},
      {"HTTP/HTTPS", "admin", true, true},
      {"nfs", "bob", true, true},  // type names are compared exactly
  };
  for (const auto& c : cases) {
    const Session row = MakeRow(1, c.who, "192.0.2.1", c.type);
    EXPECT_EQ(row.check_can_be_kicked(), c.can_be_kicked) << c.type << " " << c.who;
    EXPECT_EQ(row.check_user_can_be_disabled(), c.user_can_be_disabled) << c.type << " " << c.who;
  }
}

TEST(SessionTest, JsonItemCarriesEveryFieldAndBothRules) {
  // The largest pid shows that the number stays unsigned all the way into the JSON; as a signed
  // int it would come out as -1.
  KALO_CURCONN record = MakeRecord(4294967295u, "DOM\\eve", KALO_CONN_CIFS);
  Session row;
  ASSERT_TRUE(row.setValue(&record));
  Json::Value item;
  row.toJson(item);
  // Six fields and two rules. The count has to come before the lookups, because operator[] on a
  // non-const Json::Value adds a missing member and would change the size.
  EXPECT_EQ(item.size(), 8u);
  EXPECT_EQ(item["time"], "2026/12/22 09:15:02");
  EXPECT_EQ(item["who"], "DOM\\eve");
  EXPECT_EQ(item["from"], "192.0.2.9");
  EXPECT_EQ(item["type"], "CIFS");
  EXPECT_EQ(item["descr"], "projects");
  ASSERT_TRUE(item["pid"].isUInt());
  EXPECT_EQ(item["pid"].asUInt(), 4294967295u);
  EXPECT_EQ(item["user_can_be_disabled"], false);
  EXPECT_EQ(item["can_be_kicked"], true);
}

TEST(SessionTest, JsonItemOfARequestRowHasEmptyTimeAndDescr) {
  Json::Value item;
  MakeRow(42, "bob", "192.0.2.1", "NFS").toJson(item);
  // An empty time is still a string, not a JSON null.
  EXPECT_TRUE(item["time"].isString());
  EXPECT_EQ(item["time"], "");
  EXPECT_EQ(item["descr"], "");
  EXPECT_EQ(item["pid"].asUInt(), 42u);
  EXPECT_EQ(item["can_be_kicked"], false);
  EXPECT_EQ(item["user_can_be_disabled"], false);
}

}  // namespace
