// The service connections source: reading the connection log, the order of its rows and the folding
// of the records of one server process.
#include "sources/service_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_syslib.h"
#include "service_fold.h"

namespace {

// Feeds made-up records through the faked connection log into GetSDKSessions and checks which rows
// come out, in what order, and how records of one process merge into one row. The fixture resets
// the fake before each test, and loops over cases reset it again, because the log, the read result
// and the recorded messages all live in that shared state. The last test calls the row comparison
// directly, without the fake. The order it checks is also the one the expected rows of the other
// tests follow.
struct Expected {
  unsigned int pid;
  const char* from;
  const char* descr;
  const char* time;
};

class ServiceSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

// The size check comes first because the loop advances the list's iterator by the expected count
// and would otherwise run past the end. A failed ASSERT leaves only this helper, so the calling
// test goes on to its next case. User and type are not compared here.
void ExpectRows(const SessionList& list, const std::vector<Expected>& expected, const std::string& label) {
  ASSERT_EQ(list.size(), expected.size()) << label;
  auto row = list.begin();
  for (size_t i = 0; i < expected.size(); ++i, ++row) {
    EXPECT_EQ(row->pid, expected[i].pid) << label << " row " << i;
    EXPECT_EQ(row->from, expected[i].from) << label << " row " << i;
    EXPECT_EQ(row->descr, expected[i].descr) << label << " row " << i;
    EXPECT_EQ(row->time, expected[i].time) << label << " row " << i;
  }
}

TEST_F(ServiceSessionsTest, FoldsTheRecordsOfOneProcess) {
  const int CIFS = KALO_CONN_CIFS, NFS = KALO_CONN_NFS, AFP = KALO_CONN_AFP;
  // Folding works along the sorted rows, so the expected texts follow description order, not log
  // order. In the first case b, a, c are logged with t1, t3, t2; the row reads "a, b, c" and takes
  // the latest time, t3. Times compare as plain text, which is also calendar order for
  // zero-padded, year-first dates.
  static const struct {
    const char* label;
    std::vector<fake::Record> log;
    // For the repeated description, the sorted order is a (01/03), b (01/09), b (01/12). The first
    // b is added and raises the time to 01/09; the second b repeats the description just added and
    // is skipped with its time, so 01/12 never shows.
    std::vector<Expected> rows;
  } cases[] = {
      {"three shares in sorted order",
       {{10, "t1", "h1", "bob", "b", CIFS},
        {10, "t3", "h1", "bob", "a", CIFS},
        {10, "t2", "h1", "bob", "c", CIFS}},
       {{10, "h1", "a, b, c", "t3"}}},
      {"one description once, the earliest of it leading",
       {{10, "t1", "h1", "bob", "docs", CIFS}, {10, "t2", "h1", "bob", "docs", CIFS}},
       {{10, "h1", "docs", "t1"}}},
      {"NFS from two addresses stays two rows",
       {{20, "t1", "h2", "bob", "x", NFS}, {20, "t2", "h1", "ann", "y", NFS}},
       {{20, "h1", "y", "t2"}, {20, "h2", "x", "t1"}}},
      {"NFS from one address folds",
       {{20, "t1", "h1", "bob", "x", NFS}, {20, "t2", "h1", "bob", "y", NFS}},
       {{20, "h1", "x, y", "t2"}}},
      {"NFS beside another type of the same process stays apart, after it",
       {{20, "t1", "h1", "bob", "b", NFS}, {20, "t2", "h9", "bob", "a", CIFS}},
       {{20, "h9", "a", "t2"}, {20, "h1", "b", "t1"}}},
      {"rows without a process never fold",
       {{0, "t", "h1", "bob", "a", CIFS}, {0, "t", "h1", "bob", "b", CIFS}},
       {{0, "h1", "a", "t"}, {0, "h1", "b", "t"}}},
      {"different processes never fold",
       {{31, "t", "h1", "bob", "d", CIFS},
        {30, "t", "h1", "bob", "d", CIFS},
        {32, "t", "h1", "bob", "d", AFP}},
       {{30, "h1", "d", "t"}, {31, "h1", "d", "t"}, {32, "h1", "d", "t"}}},
      {"time is the latest of the added rows",
       {{40, "2026/01/03", "h", "u", "a", CIFS},
        {40, "2026/01/09", "h", "u", "b", CIFS},
        {40, "2026/01/05", "h", "u", "c", CIFS}},
       {{40, "h", "a, b, c", "2026/01/09"}}},
      {"a repeated description does not change the time",
       {{40, "2026/01/03", "h", "u", "a", CIFS},
        {40, "2026/01/12", "h", "u", "b", CIFS},
        {40, "2026/01/09", "h", "u", "b", CIFS}},
       {{40, "h", "a, b", "2026/01/09"}}},
      {"of equal descriptions the earliest leads its group",
       {{50, "late", "h2", "u", "d", CIFS}, {50, "early", "h1", "u", "d", CIFS}},
       {{50, "h1", "d", "early"}}},
      {"a repeat after a change is added again only on a change",
       {{60, "t", "h", "u", "a", CIFS},
        {60, "t", "h", "u", "a", CIFS},
        {60, "t", "h", "u", "b", CIFS},
        {60, "t", "h", "u", "b", CIFS}},
       {{60, "h", "a, b", "t"}}},
  };
  for (const auto& c : cases) {
    fake::Reset();
    fake::Sys().cur_conn = c.log;
    SessionList list;
    EXPECT_TRUE(GetSDKSessions(list)) << c.label;
    ExpectRows(list, c.rows, c.label);
  }
}

// The same log in either order gives the same rows, each with the user, address and type of the row it
// folds first: NFS clients never vanish under another user's row, and rows without a process (pid 0)
// are never one row.
TEST_F(ServiceSessionsTest, TheLogsOrderChangesNoRow) {
  const int CIFS = KALO_CONN_CIFS, NFS = KALO_CONN_NFS, LOGIN = KALO_CONN_LOGIN;
  // Unlike Expected, this carries user and type, since the point here is whose row survives a
  // fold.
  struct Row {
    unsigned int pid;
    const char* who;
    const char* from;
    const char* type;
    const char* descr;
  };
  // The first case guards against a circular order. If NFS pairs went by address but mixed pairs
  // by description, bob's z would precede carol's a (address .1 before .2), a would precede dave's
  // m, and m would precede z again. Placing NFS rows after the other types of the same process
  // breaks the circle. In the third case all descriptions and times are equal, so user and then
  // address decide: amy at .7 leads, and the other two rows fold into hers.
  static const struct {
    const char* label;
    std::vector<fake::Record> log;
    std::vector<Row> rows;
  } cases[] = {
      {"a process with NFS clients and another row",
       {{5, "t", "192.0.2.3", "dave", "m", CIFS},
        {5, "t", "192.0.2.1", "bob", "z", NFS},
        {5, "t", "192.0.2.2", "carol", "a", NFS}},
       {{5, "dave", "192.0.2.3", "CIFS", "m"},
        {5, "bob", "192.0.2.1", "NFS", "z"},
        {5, "carol", "192.0.2.2", "NFS", "a"}}},
      {"no process",
       {{0, "t", "192.0.2.1", "bob", "", CIFS}, {0, "t", "192.0.2.2", "carol", "", LOGIN}},
       {{0, "bob", "192.0.2.1", "CIFS", ""}, {0, "carol", "192.0.2.2", "LOGIN", ""}}},
      {"one process's rows equal but for who, from and type",
       {{7, "t", "192.0.2.9", "zed", "d", CIFS},
        {7, "t", "192.0.2.8", "amy", "d", LOGIN},
        {7, "t", "192.0.2.7", "amy", "d", CIFS}},
       {{7, "amy", "192.0.2.7", "CIFS", "d"}}},
      {"the shown user decides: root is admin",
       {{8, "t", "192.0.2.1", "root", "d", CIFS}, {8, "t", "192.0.2.2", "bob", "d", CIFS}},
       {{8, "admin", "192.0.2.1", "CIFS", "d"}}},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      fake::Reset();
      fake::Sys().cur_conn = c.log;
      // Only the fake's copy is reversed; the case table stays as written. Both passes are held to
      // the same expected rows.
      if (reversed) std::reverse(fake::Sys().cur_conn.begin(), fake::Sys().cur_conn.end());
      SessionList list;
      ASSERT_TRUE(GetSDKSessions(list)) << c.label;
      const std::string label = std::string(c.label) + (reversed ? ", reversed" : "");
      ASSERT_EQ(list.size(), c.rows.size()) << label;
      auto row = list.begin();
      for (const Row& expected : c.rows) {
        EXPECT_EQ(row->pid, expected.pid) << label;
        // In the root case the name must be turned into admin before sorting: admin comes before
        // bob, whereas root would come after and bob would lead the row.
        EXPECT_EQ(row->who, expected.who) << label;
        EXPECT_EQ(row->from, expected.from) << label;
        EXPECT_EQ(row->type, expected.type) << label;
        EXPECT_EQ(row->descr, expected.descr) << label;
        ++row;
      }
    }
  }
}

TEST_F(ServiceSessionsTest, RowsFollowWhatTheListAlreadyHolds) {
  fake::Sys().cur_conn = {{9, "t", "h", "bob", "x", KALO_CONN_SSH},
                          {3, "t", "h", "root", "y", KALO_CONN_FTP}};
  // The row already present has pid 1000, greater than both logged pids, so sorting the whole list
  // instead of just the new rows would move it to the end.
  SessionList list(1);
  list.front().pid = 1000;
  list.front().descr = "kept";
  ASSERT_TRUE(GetSDKSessions(list));
  ASSERT_EQ(list.size(), 3u);
  auto row = list.begin();
  EXPECT_EQ(row->pid, 1000u);
  EXPECT_EQ(row->descr, "kept");
  ++row;
  EXPECT_EQ(row->pid, 3u);
  EXPECT_EQ(row->who, "admin");
  EXPECT_EQ(row->type, "FTP");
  ++row;
  EXPECT_EQ(row->pid, 9u);
  EXPECT_EQ(row->type, "SSH");
}

TEST_F(ServiceSessionsTest, EmptyLogGivesNoRow) {
  SessionList list;
  // An empty log is a success; only a failed read returns false.
  EXPECT_TRUE(GetSDKSessions(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 1);
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

TEST_F(ServiceSessionsTest, FailedReadAppendsNothingAndLogs) {
  // Two different negative results, so that failure does not hang on -1 alone.
  for (int result : {-1, -5}) {
    fake::Reset();
    fake::Sys().cur_conn_result = result;
    // Two rows are there beforehand, to show that a failed read neither adds to the list nor
    // empties it.
    SessionList list(2);
    EXPECT_FALSE(GetSDKSessions(list)) << result;
    EXPECT_EQ(list.size(), 2u) << result;
    ASSERT_EQ(fake::Sys().syslog.size(), 1u) << result;
    const std::string& line = fake::Sys().syslog[0];
    EXPECT_EQ(line.rfind("3 ", 0), 0u) << line;
    EXPECT_NE(line.find(" Failed to get current log."), std::string::npos) << line;
  }
}

TEST(SDKSessionCmpTest, OrdersByPidThenAddressForNfsThenDescription) {
  // The defaults make rows equal in time and user, so each case differs only in what it spells
  // out.
  auto row = [](unsigned int pid, const char* type, const char* from, const char* descr,
                const char* time = "t", const char* who = "u") {
    Session s;
    s.pid = pid;
    s.type = type;
    s.from = from;
    s.descr = descr;
    s.time = time;
    s.who = who;
    return s;
  };
  // Address outranks description only between two NFS rows; for the other types it counts after
  // description, time and user. The pid 4294967295 must sort after 2, which a signed comparison
  // would get wrong by reading it as -1.
  static const struct {
    const char* label;
    Session a;
    Session b;
    // False means "not before", so it is also the answer for equal rows. Sorting needs that: a
    // comparison that puts a row before its equal is not a valid order.
    bool a_first;
  } cases[] = {
      {"smaller pid", row(1, "CIFS", "z", "z"), row(2, "CIFS", "a", "a"), true},
      {"greater pid", row(4294967295u, "CIFS", "a", "a"), row(2, "CIFS", "z", "z"), false},
      {"two NFS by address", row(5, "NFS", "h1", "z"), row(5, "NFS", "h2", "a"), true},
      {"two NFS, same address, by descr", row(5, "NFS", "h1", "b"), row(5, "NFS", "h1", "a"), false},
      {"CIFS before NFS of one process", row(5, "NFS", "h2", "a"), row(5, "CIFS", "h1", "b"), false},
      {"NFS after CIFS of one process", row(5, "CIFS", "h1", "b"), row(5, "NFS", "h2", "a"), true},
      {"equal rows", row(5, "CIFS", "h", "d"), row(5, "CIFS", "h", "d"), false},
      {"equal descriptions by time", row(5, "CIFS", "h", "d", "t2"), row(5, "CIFS", "h", "d", "t1"), false},
      {"then by who", row(5, "CIFS", "h", "d", "t", "amy"), row(5, "CIFS", "h", "d", "t", "bob"), true},
      {"then by from", row(5, "CIFS", "h2", "d"), row(5, "CIFS", "h1", "d"), false},
      {"then by type", row(5, "CIFS", "h", "d"), row(5, "LOGIN", "h", "d"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(SDKSessionCmp(c.a, c.b), c.a_first) << c.label;
}

}  // namespace
