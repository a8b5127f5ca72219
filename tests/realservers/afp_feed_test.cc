// The AFP feeder's pieces on fixtures: afpstats' session lines, the TCP tables and descriptor links of
// a /proc laid out in a temporary folder, the rows made of an answer, and a bus socket that is not
// there or answers nothing.
#include "afp_feed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "afp_peer.h"
#include "afpstats_report.h"
#include "fixtures.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"

namespace {

using kalosync::FeedStatus;

// Takes the full year and a month counted from 1, and shifts both to what struct tm holds: 2026
// and 12 become 126 and 11. The result is in the machine's time zone, so the expected logins hold
// wherever the test runs.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether daylight saving applies on that date; 0 would put summer times
  // an hour off in zones that have it.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// A session line carries no year, so each case also passes the moment at which it is read. User
// and volume names may hold the ", " that parts the fields: "name: x, pid: y, pid: 9" has to give
// the user "x, pid: y" and pid 9.
TEST(AfpFeedTest, SessionLines) {
  const time_t now = LocalTime(2026, 12, 25, 20, 0, 0);
  // Ten seconds into 2027: "Dec 31 23:59:59" with the year of this moment would lie almost a year
  // ahead, so 2026 is expected.
  const time_t new_year = LocalTime(2027, 1, 1, 0, 0, 10);
  static const struct {
    const char* label;
    std::string line;
    time_t now;
    bool ok;
    const char* user;
    pid_t pid;
    time_t login;
    const char* state;
    // A lone "-" in the line stands for no volumes and is expected back as an empty text.
    const char* volumes;
  } cases[] = {
      {"as netatalk 4.2 writes it",
       "name: alice, pid: 24126, logintime: Dec 25 19:57:07, state: active, volumes: -", now, true, "alice",
       24126, LocalTime(2026, 12, 25, 19, 57, 7), "active", ""},
      {"volumes whose names hold the separator",
       "name: bob, pid: 7, logintime: Dec  5 08:01:02, state: sleeping, volumes: Projects, 2026, Home", now,
       true, "bob", 7, LocalTime(2026, 12, 5, 8, 1, 2), "sleeping", "Projects, 2026, Home"},
      {"a user name that holds \", pid: \"",
       "name: x, pid: y, pid: 9, logintime: Jan  1 00:00:00, state: active, volumes: v", now, true,
       "x, pid: y", 9, LocalTime(2026, 1, 1, 0, 0, 0), "active", "v"},
      {"a login last year, read on new year's day",
       "name: c, pid: 5, logintime: Dec 31 23:59:59, state: active, volumes: -", new_year, true, "c", 5,
       LocalTime(2026, 12, 31, 23, 59, 59), "active", ""},
      {"no user", "name: , pid: 5, logintime: Dec 31 23:59:59, state: active, volumes: -", now, false, "", 0,
       0, "", ""},
      {"another form", "user alice pid 5", now, false, "", 0, 0, "", ""},
      {"pid 0", "name: a, pid: 0, logintime: Dec 25 19:57:07, state: active, volumes: -", now, false, "", 0,
       0, "", ""},
      {"no month", "name: a, pid: 3, logintime: Foo 25 19:57:07, state: active, volumes: -", now, false, "",
       0, 0, "", ""},
      {"hour 24", "name: a, pid: 3, logintime: Dec 25 24:00:00, state: active, volumes: -", now, false, "", 0,
       0, "", ""},
      {"no volumes", "name: a, pid: 3, logintime: Dec 25 19:57:07, state: active", now, false, "", 0, 0, "",
       ""},
      {"a NUL", std::string("name: a\0b, pid: 3, logintime: Dec 25 19:57:07, state: active, volumes: -", 70),
       now, false, "", 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    kalosync::AfpSession session;
    std::string error;
    ASSERT_EQ(kalosync::ParseAfpStatsLine(c.line, c.now, &session, &error), c.ok) << c.label;
    // A refused line must give a reason; its expected fields are mere fillers and are not
    // compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(session.user, c.user) << c.label;
    EXPECT_EQ(session.pid, c.pid) << c.label;
    EXPECT_EQ(session.login, c.login) << c.label;
    EXPECT_EQ(session.state, c.state) << c.label;
    EXPECT_EQ(session.volumes, c.volumes) << c.label;
  }
}

constexpr char kTcpHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A TCP line of /proc/net/tcp.
std::string TcpLine(const std::string& local, const std::string& remote, const char* state, int inode) {
  // The inode is what ties a line to a process: the same number stands in the "socket:[N]" link of
  // the descriptor that holds the socket.
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000     0        0 " + std::to_string(inode) +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// Lays out a small /proc for one listening afpd and four sessions. A client is found in two steps:
// from a process's descriptor links to its socket inodes, then from an inode to its line in the
// TCP tables.
class AfpProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(proc_.ok());
    // The listening afpd (100) listens on 548 (0x0224) of 127.0.0.1 and of every IPv6 address.
    Process(100, {11, 13});
    Process(200, {21, 22});  // a session from 192.0.2.9, and its connection to the CNID server
    Process(300, {31});      // a session whose client went away: only the CNID connection is left
    Process(400, {41});      // a session from 2001:db8::7
    Process(500, {51});      // a session from an IPv4 client on the IPv6 socket
    const std::string tcp = std::string(kTcpHeading) + TcpLine("0100007F:0224", "00000000:0000", "0A", 11) +
                            TcpLine("0100007F:0224", "090200C0:C350", "01", 21) +
                            TcpLine("0100007F:D431", "0100007F:125C", "01", 22) +
                            TcpLine("0100007F:D432", "0100007F:125C", "01", 31) + "garbage line\n";
    const std::string tcp6 =
        std::string(kTcpHeading) +
        TcpLine("00000000000000000000000000000000:0224", "00000000000000000000000000000000:0000", "0A", 13) +
        TcpLine("00000000000000000000000001000000:0224", "B80D0120000000000000000007000000:C351", "01", 41) +
        TcpLine("0000000000000000FFFF00000100007F:0224", "0000000000000000FFFF00000A0200C0:C352", "01", 51);
    // Only the listener gets a net folder, so the sessions' sockets can be found only through its
    // tables.
    ASSERT_TRUE(proc_.MakeFolder("100/net"));
    ASSERT_TRUE(proc_.WriteFile("100/net/tcp", tcp));
    ASSERT_TRUE(proc_.WriteFile("100/net/tcp6", tcp6));
  }

  void Process(pid_t pid, const std::vector<int>& inodes) const {
    const std::string fd = std::to_string(pid) + "/fd";
    ASSERT_TRUE(proc_.MakeFolder(fd));
    ASSERT_EQ(symlink("/dev/null", proc_.Path(fd + "/0").c_str()), 0);
    // Sockets start at descriptor 3: inodes 11 and 13 become fd/3 and fd/4. The links dangle,
    // which is enough because their text alone carries the inode.
    for (size_t i = 0; i < inodes.size(); ++i) {
      const std::string target = "socket:[" + std::to_string(inodes[i]) + "]";
      ASSERT_EQ(symlink(target.c_str(), proc_.Path(fd + "/" + std::to_string(i + 3)).c_str()), 0);
    }
  }

  kalotest::TempRoot proc_;
};

// Session 200 holds two sockets, and only the one whose local port is 548 may name the client.
// Session 500 must come out as plain IPv4, without the ::ffff: prefix. Process 600 has no folder
// at all and gives an empty peer.
TEST_F(AfpProcTest, TheClientIsThePeerOfTheSessionsSocketOnTheListeningPort) {
  const kalosync::AfpPeers peers(proc_.path(), 100);
  static const struct {
    pid_t session;
    const char* peer;
  } cases[] = {{200, "192.0.2.9"}, {300, ""}, {400, "2001:db8::7"}, {500, "192.0.2.10"}, {600, ""}};
  for (const auto& c : cases) EXPECT_EQ(peers.PeerOf(c.session), c.peer) << c.session;
  // Without the listener's tables no session has a client.
  EXPECT_EQ(kalosync::AfpPeers(proc_.path(), 999).PeerOf(200), "");
}

// Five well-formed lines go in and one row comes out. Each of the others fails one condition: 300
// has no client, 400 has another program name, 500 has another parent, and 600 is not in the
// process table.
TEST_F(AfpProcTest, RowsOnlyForLiveSessionsOfTheListeningAfpd) {
  synctest::FakeProcessTable processes;
  processes.Add(100, "afpd", 1);
  processes.Add(200, "afpd", 100);
  processes.Add(300, "afpd", 100);
  processes.Add(400, "sshd", 100);  // not an afpd
  processes.Add(500, "afpd", 1);    // not a child of the one that answers
  kalosync::AfpStatsAnswer answer;
  answer.owner = 100;
  for (const int pid : {200, 300, 400, 500, 600}) {
    answer.lines.push_back("name: u" + std::to_string(pid) + ", pid: " + std::to_string(pid) +
                           ", logintime: Jan  2 03:04:05, state: active, volumes: Projects, Home");
  }
  kalosync::FeedResult result = kalosync::AfpRows(answer, processes, proc_.path());
  ASSERT_EQ(result.status, FeedStatus::kRead) << result.error;
  ASSERT_EQ(result.rows.size(), 1u);
  const kalosync::ConnRow& row = result.rows[0];
  EXPECT_EQ(row.pid, 200u);
  EXPECT_EQ(row.who, "u200");
  EXPECT_EQ(row.from, "192.0.2.9");
  EXPECT_EQ(row.descr, "Projects, Home");
  EXPECT_EQ(row.type, KALO_CONN_AFP);
  // The first four characters are the year, which depends on the day the test runs, so only the
  // rest is compared.
  EXPECT_EQ(row.time.substr(4), "/01/02 03:04:05");

  // One unreadable line discards the whole answer, even though the line of session 200 is still
  // good.
  answer.lines.push_back("not a session");
  result = kalosync::AfpRows(answer, processes, proc_.path());
  EXPECT_EQ(result.status, FeedStatus::kMalformed);
  EXPECT_TRUE(result.rows.empty());
  // The bad line is still in the answer, so this also shows that the status is looked at before
  // the lines.
  answer.status = FeedStatus::kAbsent;
  EXPECT_EQ(kalosync::AfpRows(answer, processes, proc_.path()).status, FeedStatus::kAbsent);
}

TEST(AfpFeedTest, BusSockets) {
  kalotest::TempRoot dir;
  ASSERT_TRUE(dir.ok());
  synctest::FakeProcessTable processes;
  EXPECT_EQ(kalosync::ReadAfpStats("", processes).status, FeedStatus::kAbsent);
  EXPECT_EQ(kalosync::AskAfpStats(dir.Path("no-bus")).status, FeedStatus::kAbsent);
  // A path that is not absolute counts as a wrong setting, not as a missing bus.
  EXPECT_EQ(kalosync::AskAfpStats("relative/bus").status, FeedStatus::kMalformed);
  // A socket that accepts and never speaks D-Bus: asked within the bound, not believed.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = dir.Path("mute");
  // Strictly shorter, so that the zeroed structure leaves a NUL after the copied path.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)), 0);
  // The kernel completes connections into the backlog without an accept, so the client connects
  // and then waits for a reply that never comes.
  ASSERT_EQ(listen(listener, 4), 0);
  const kalosync::AfpStatsAnswer mute = kalosync::AskAfpStats(path, 300);
  EXPECT_EQ(mute.status, FeedStatus::kMalformed);
  EXPECT_FALSE(mute.error.empty());
  // Closing leaves the socket file in place, so the next call meets a refused connection where
  // "no-bus" met a missing file.
  close(listener);
  // A socket file nothing listens on any more: no bus runs.
  EXPECT_EQ(kalosync::AskAfpStats(path).status, FeedStatus::kAbsent);
}

}  // namespace
