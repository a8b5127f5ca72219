// The login-records feeder on records made with the C library's struct: which records count, which
// process serves each, and texts taken byte for byte however hostile.
#include "utmp_feed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "fixtures.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"

namespace {

using kalosync::FeedResult;
using kalosync::FeedStatus;
using synctest::UtmpBytes;
using synctest::UtmpRecord;

// Expected times are made from this with LocalTimeText, so the tests hold in whatever time zone
// they run.
constexpr time_t kLoginTime = 1766409600;

// An SSH session as sshd lays it out (listener, privileged monitor that the record names, the user's
// process and shell), a Telnet login, a console login and a terminal multiplexer's pane.
synctest::FakeProcessTable Machine() {
  // Each entry gives a pid, a process name and the parent's pid. The user's shell 202, for
  // instance, leads up through 201, 200 and 100 to 1, so three sshd processes lie above it.
  synctest::FakeProcessTable table;
  table.Add(100, "sshd", 1);
  table.Add(200, "sshd", 100);
  table.Add(201, "sshd", 200);
  table.Add(202, "bash", 201);
  table.Add(300, "in.telnetd", 1);
  table.Add(301, "login", 300);
  table.Add(302, "bash", 301);
  // Unlike 301, this login has no telnetd above it, so it stands for a session at the machine
  // itself.
  table.Add(400, "login", 1);
  table.Add(499, "tmux: server", 1);
  table.Add(500, "bash", 499);
  return table;
}

// Each case parses a file of one record, so a wrong row can only come from that record. Nearest
// matters for SSH: a record naming 200 is served by 200 itself, but one naming shell 202 meets 201
// first. For Telnet, 302 leads past login 301 to 300, whereas login 400 finds no server above it
// and stands for itself.
TEST(UtmpFeedTest, EachLiveLoginIsServedByItsNearestSshdOrTelnetd) {
  static const struct {
    const char* label;
    short record_type;
    pid_t record_pid;
    // When false, no row is expected and the pid and type after it are not looked at.
    bool row;
    unsigned int pid;
    int type;
  } cases[] = {
      {"record of sshd's monitor", USER_PROCESS, 200, true, 200, KALO_CONN_SSH},
      {"record of the user's shell", USER_PROCESS, 202, true, 201, KALO_CONN_SSH},
      {"telnet login", USER_PROCESS, 301, true, 300, KALO_CONN_TELNET},
      {"shell of a telnet login", USER_PROCESS, 302, true, 300, KALO_CONN_TELNET},
      {"console login", USER_PROCESS, 400, true, 400, KALO_CONN_LOGIN},
      {"multiplexer pane: no login", USER_PROCESS, 500, false, 0, 0},
      {"process gone: a stale record", USER_PROCESS, 999, false, 0, 0},
      {"logged out", DEAD_PROCESS, 202, false, 0, 0},
      {"getty waiting", LOGIN_PROCESS, 400, false, 0, 0},
      {"init process", INIT_PROCESS, 400, false, 0, 0},
      {"boot time", BOOT_TIME, 0, false, 0, 0},
      {"no pid", USER_PROCESS, 0, false, 0, 0},
  };
  const synctest::FakeProcessTable table = Machine();
  for (const auto& c : cases) {
    const FeedResult result = kalosync::ParseUtmp(
        UtmpBytes({UtmpRecord(c.record_type, c.record_pid, "alice", "pts/3", "192.0.2.7", kLoginTime)}),
        table);
    // A record that gives no row is still a good read: skipping it must not turn the status into
    // an error.
    ASSERT_EQ(result.status, FeedStatus::kRead) << c.label;
    // An assertion rather than an expectation, because rows[0] is read below.
    ASSERT_EQ(result.rows.size(), c.row ? 1u : 0u) << c.label;
    if (!c.row) continue;
    const kalosync::ConnRow& row = result.rows[0];
    EXPECT_EQ(row.pid, c.pid) << c.label;
    EXPECT_EQ(row.type, c.type) << c.label;
    EXPECT_EQ(row.who, "alice") << c.label;
    EXPECT_EQ(row.from, "192.0.2.7") << c.label;
    EXPECT_EQ(row.descr, "pts/3") << c.label;
    EXPECT_EQ(row.time, kalosync::LocalTimeText(kLoginTime)) << c.label;
  }
}

// Skipped records stand before and between the logins, so four records must give two rows without
// shifting or mixing their fields.
TEST(UtmpFeedTest, ManyRecordsGiveOneRowEachInFileOrder) {
  const synctest::FakeProcessTable table = Machine();
  const FeedResult result = kalosync::ParseUtmp(
      UtmpBytes({UtmpRecord(BOOT_TIME, 0, "reboot", "~", "6.1.0", kLoginTime),
                 UtmpRecord(USER_PROCESS, 400, "root", "tty1", "", kLoginTime + 1),
                 UtmpRecord(DEAD_PROCESS, 202, "", "pts/0", "", kLoginTime + 2),
                 UtmpRecord(USER_PROCESS, 200, "bob", "pts/1", "192.0.2.8", kLoginTime + 3)}),
      table);
  ASSERT_EQ(result.status, FeedStatus::kRead);
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0].who, "root");
  EXPECT_EQ(result.rows[0].from, "");
  EXPECT_EQ(result.rows[1].who, "bob");
  // The offset of 3 seconds belongs to the fourth record, which shows that the row took its own
  // record's time and not a neighbour's.
  EXPECT_EQ(result.rows[1].time, kalosync::LocalTimeText(kLoginTime + 3));
}

// A session the PAM feeder lists (by its monitor, 200) gives no row of its own here, only its terminal;
// an unclaimed one still gives its row.
TEST(UtmpFeedTest, ARecordOfAClaimedSessionGivesItsTerminalAndNoRow) {
  const synctest::FakeProcessTable table = Machine();
  kalosync::ClaimedSessions claimed;
  // The first record names shell 202, whose nearest sshd is 201, yet the claim is on 200: it has
  // to be found further up the parents. Record 302 leads through 301 and 300 to 1 and meets no
  // claimed pid. 777 has no record at all.
  claimed.pids = {200, 777};
  const FeedResult result =
      kalosync::ParseUtmp(UtmpBytes({UtmpRecord(USER_PROCESS, 202, "alice", "pts/3", "192.0.2.7", kLoginTime),
                                     UtmpRecord(USER_PROCESS, 302, "bob", "pts/4", "192.0.2.8", kLoginTime)}),
                          table, &claimed);
  ASSERT_EQ(result.status, FeedStatus::kRead);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].who, "bob");
  // The claimed pid 777 must gain no entry. The size is checked before the lookup below, since
  // indexing a map can itself add one.
  ASSERT_EQ(claimed.lines.size(), 1u);
  // The terminal is filed under the claimed pid 200, not under 202, which the record names.
  EXPECT_EQ(claimed.lines[200], "pts/3");
}

// The parser must neither escape, repair nor reject these texts, so the same strings serve as
// input and as expected output.
TEST(UtmpFeedTest, HostileTextsAreTakenByteForByte) {
  static const struct {
    const char* label;
    // In the full case the C library's user field is followed directly by the host field. Read as
    // a C string, who would come out as 32 u's with the h's running on behind them.
    std::string user, line, host;
  } cases[] = {
      {"markup", "<b>al</b>", "<i>", "<script>alert(1)</script>"},
      {"quotes and SQL", "x'); DROP TABLE connections; --", "\"pts\"", "a'b\"c"},
      {"control characters", "\x1b[31mred", "pts\r\n/0", "host\x07\x08"},
      {"invalid UTF-8", "\xff\xfe\xc3", "\xc0\xaf", "\xed\xa0\x80"},
      // Fields filled to the last byte carry no NUL; the text stops at the field's end.
      {"full fields", std::string(32, 'u'), std::string(32, 'l'), std::string(256, 'h')},
  };
  const synctest::FakeProcessTable table = Machine();
  for (const auto& c : cases) {
    const FeedResult result = kalosync::ParseUtmp(
        UtmpBytes({UtmpRecord(USER_PROCESS, 200, c.user, c.line, c.host, kLoginTime)}), table);
    ASSERT_EQ(result.status, FeedStatus::kRead) << c.label;
    ASSERT_EQ(result.rows.size(), 1u) << c.label;
    EXPECT_EQ(result.rows[0].who, c.user) << c.label;
    EXPECT_EQ(result.rows[0].descr, c.line) << c.label;
    EXPECT_EQ(result.rows[0].from, c.host) << c.label;
  }
}

// The record has no field for the address family, so the parser has to tell IPv4 from IPv6 by the
// address bytes alone.
TEST(UtmpFeedTest, WithoutAHostTheBinaryAddressIsTheClient) {
  static const struct {
    const char* label;
    int family;
    const char* address;
  } cases[] = {
      {"IPv4", AF_INET, "192.0.2.7"},
      {"IPv6", AF_INET6, "2001:db8::7"},
  };
  const synctest::FakeProcessTable table = Machine();
  for (const auto& c : cases) {
    struct utmp record = UtmpRecord(USER_PROCESS, 200, "alice", "pts/0", "", kLoginTime);
    // inet_pton writes 4 bytes for IPv4 and 16 for IPv6, in network order, into the same array.
    ASSERT_EQ(inet_pton(c.family, c.address, record.ut_addr_v6), 1) << c.label;
    const FeedResult result = kalosync::ParseUtmp(UtmpBytes({record}), table);
    ASSERT_EQ(result.rows.size(), 1u) << c.label;
    EXPECT_EQ(result.rows[0].from, c.address) << c.label;
  }
}

// The input is one valid record repeated and then cut to size, so its length is the only thing
// wrong with it.
TEST(UtmpFeedTest, TruncatedOrHugeRecordsAreMalformed) {
  const std::string one = UtmpBytes({UtmpRecord(USER_PROCESS, 200, "alice", "pts/0", "h", kLoginTime)});
  static const struct {
    const char* label;
    // The last size is the smallest whole number of records above the limit. With records of 384
    // bytes and a limit of 1000, 1000 / 384 + 1 gives 3 records, or 1152 bytes. Being a whole
    // multiple, it can fail only for being too large.
    size_t size;
  } cases[] = {
      {"cut in the first record", sizeof(struct utmp) - 1},
      {"half a record after a whole one", sizeof(struct utmp) + sizeof(struct utmp) / 2},
      {"larger than any login-records file",
       (kalosync::kMaxUtmpBytes / sizeof(struct utmp) + 1) * sizeof(struct utmp)},
  };
  const synctest::FakeProcessTable table = Machine();
  for (const auto& c : cases) {
    std::string bytes;
    while (bytes.size() < c.size) bytes += one;
    // The loop above adds whole records until the size is reached or passed; this cuts off the
    // surplus, leaving the last record incomplete in the first two cases.
    bytes.resize(c.size);
    const FeedResult result = kalosync::ParseUtmp(bytes, table);
    EXPECT_EQ(result.status, FeedStatus::kMalformed) << c.label;
    // In the second case a whole record precedes the cut one, and even that must give no row.
    EXPECT_TRUE(result.rows.empty()) << c.label;
    EXPECT_FALSE(result.error.empty()) << c.label;
  }
  // No bytes are zero whole records, which is a valid file with nobody logged in.
  EXPECT_EQ(kalosync::ParseUtmp("", table).status, FeedStatus::kRead);
}

TEST(UtmpFeedTest, ReadingTellsAbsentFromMalformed) {
  kalotest::TempRoot dir;
  ASSERT_TRUE(dir.ok());
  const synctest::FakeProcessTable table = Machine();
  EXPECT_EQ(kalosync::ReadUtmp(dir.Path("none"), table).status, FeedStatus::kAbsent);
  EXPECT_EQ(kalosync::ReadUtmp(dir.Path("var"), table).status, FeedStatus::kMalformed);  // a folder
  ASSERT_TRUE(
      dir.WriteFile("utmp", UtmpBytes({UtmpRecord(USER_PROCESS, 301, "carol", "pts/9", "h", kLoginTime)})));
  const FeedResult read = kalosync::ReadUtmp(dir.Path("utmp"), table);
  ASSERT_EQ(read.status, FeedStatus::kRead);
  ASSERT_EQ(read.rows.size(), 1u);
  // The record names login 301, so 300 shows that reading from a file finds the serving process as
  // ParseUtmp does.
  EXPECT_EQ(read.rows[0].pid, 300u);
  // 100 bytes are fewer than one record, so the file opens and reads but its content is refused.
  ASSERT_TRUE(dir.WriteFile("cut", std::string(100, 'x')));
  EXPECT_EQ(kalosync::ReadUtmp(dir.Path("cut"), table).status, FeedStatus::kMalformed);
}

}  // namespace
