// The service connections source: reading the connection log, the order of its rows and the folding
// of the records of one server process.
#include "sources/service_sessions.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_syslib.h"

namespace {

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
  static const struct {
    const char* label;
    std::vector<fake::Record> log;
    std::vector<Expected> rows;
  } cases[] = {
      {"three shares in sorted order",
       {{10, "t1", "h1", "bob", "b", CIFS},
        {10, "t3", "h1", "bob", "a", CIFS},
        {10, "t2", "h1", "bob", "c", CIFS}},
       {{10, "h1", "a, b, c", "t3"}}},
      {"one description once",
       {{10, "t1", "h1", "bob", "docs", CIFS}, {10, "t2", "h1", "bob", "docs", CIFS}},
       {{10, "h1", "docs", "t2"}}},
      {"NFS from two addresses stays two rows",
       {{20, "t1", "h2", "bob", "x", NFS}, {20, "t2", "h1", "ann", "y", NFS}},
       {{20, "h1", "y", "t2"}, {20, "h2", "x", "t1"}}},
      {"NFS from one address folds",
       {{20, "t1", "h1", "bob", "x", NFS}, {20, "t2", "h1", "bob", "y", NFS}},
       {{20, "h1", "x, y", "t2"}}},
      {"NFS next to another type of the same process folds",
       {{20, "t1", "h1", "bob", "b", NFS}, {20, "t2", "h9", "bob", "a", CIFS}},
       {{20, "h9", "a, b", "t2"}}},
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
      {"the later record of equals leads its group",
       {{50, "early", "h1", "u", "d", CIFS}, {50, "late", "h2", "u", "d", CIFS}},
       {{50, "h2", "d", "late"}}},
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

TEST_F(ServiceSessionsTest, RowsFollowWhatTheListAlreadyHolds) {
  fake::Sys().cur_conn = {{9, "t", "h", "bob", "x", KALO_CONN_SSH},
                          {3, "t", "h", "root", "y", KALO_CONN_FTP}};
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
  EXPECT_TRUE(GetSDKSessions(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 1);
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

TEST_F(ServiceSessionsTest, FailedReadAppendsNothingAndLogs) {
  for (int result : {-1, -5}) {
    fake::Reset();
    fake::Sys().cur_conn_result = result;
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
  auto row = [](unsigned int pid, const char* type, const char* from, const char* descr) {
    Session s;
    s.pid = pid;
    s.type = type;
    s.from = from;
    s.descr = descr;
    return s;
  };
  static const struct {
    const char* label;
    Session a;
    Session b;
    bool a_first;
  } cases[] = {
      {"smaller pid", row(1, "CIFS", "z", "z"), row(2, "CIFS", "a", "a"), true},
      {"greater pid", row(4294967295u, "CIFS", "a", "a"), row(2, "CIFS", "z", "z"), false},
      {"two NFS by address", row(5, "NFS", "h1", "z"), row(5, "NFS", "h2", "a"), true},
      {"two NFS, same address, by descr", row(5, "NFS", "h1", "b"), row(5, "NFS", "h1", "a"), false},
      {"NFS and CIFS by descr", row(5, "NFS", "h2", "a"), row(5, "CIFS", "h1", "b"), true},
      {"equal rows", row(5, "CIFS", "h", "d"), row(5, "CIFS", "h", "d"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SDKSessionCmp(c.a, c.b), c.a_first) << c.label;
}

}  // namespace
