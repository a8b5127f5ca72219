// Samba's JSON status report as the SMB feeder reads it: reports in the form smbstatus --json writes,
// hostile texts kept as data, and reports that are cut, huge or of another shape refused whole.
#include "smbstatus_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixtures.h"
#include "kalo/kalo_sys.h"

namespace {

using kalosync::FeedResult;
using kalosync::FeedStatus;
using synctest::SmbStatusReport;
using synctest::SmbTcon;

// Feeds report texts straight to ParseSmbStatusReport and checks the FeedResult, so no smbd,
// process or file is needed. A readable report gives kRead and its rows, which may be none; a
// report with one bad spot gives kMalformed and no rows, never the part that was good. Most texts
// come from the SmbStatusReport builder, whose fields are session id, pid, user, machine, share
// and connect time, and some are then edited as strings. ParseIsoTime, which has the rules for
// connect times, is tested by itself at the end.
constexpr char kConnectedAt[] = "2026-12-22T16:05:48.220624+00:00";

// Four tree connections go in and three rows come out, because the IPC$ one is dropped: it is
// Samba's channel for remote calls, not a share in use. The other two connections of session
// 687577932 stay two rows with the same pid and user.
TEST(SmbStatusReportTest, EveryShareInUseIsARowOfItsSmbd) {
  const std::string report = SmbStatusReport({
      {"687577932", "15507", "alice", "192.0.2.7", "projects", kConnectedAt},
      {"687577932", "15507", "alice", "192.0.2.7", "IPC$", kConnectedAt},
      {"687577932", "15507", "alice", "192.0.2.7", "photos", "2026-12-22T17:00:00.5+01:00"},
      {"11", "16001", "DOMAIN\\bob", "2001:db8::9", "projects", "2026-12-22T16:10:00Z"},
  });
  const FeedResult result = kalosync::ParseSmbStatusReport(report);
  ASSERT_EQ(result.status, FeedStatus::kRead) << result.error;
  ASSERT_EQ(result.rows.size(), 3u);
  // The times are UTC seconds with the fraction dropped. 16:05:48.220624+00:00 is 1797955548;
  // 17:00:00.5+01:00 is 16:00:00 UTC, so 1797955200, which is 348 seconds earlier. Rows are
  // expected in the order of the report.
  static const struct {
    unsigned int pid;
    const char* who;
    const char* from;
    const char* descr;
    time_t time;
  } expected[] = {
      {15507, "alice", "192.0.2.7", "projects", 1797955548},
      {15507, "alice", "192.0.2.7", "photos", 1797955200},
      {16001, "DOMAIN\\bob", "2001:db8::9", "projects", 1797955800},
  };
  for (size_t i = 0; i < 3; ++i) {
    const kalosync::ConnRow& row = result.rows[i];
    EXPECT_EQ(row.pid, expected[i].pid) << i;
    EXPECT_EQ(row.who, expected[i].who) << i;
    EXPECT_EQ(row.from, expected[i].from) << i;
    EXPECT_EQ(row.descr, expected[i].descr) << i;
    // A row holds its time as local text, so the expected value goes through the same conversion
    // and the test passes in whatever time zone the machine has.
    EXPECT_EQ(row.time, kalosync::LocalTimeText(expected[i].time)) << i;
    EXPECT_EQ(row.type, KALO_CONN_CIFS) << i;
  }
}

// No rows is a good answer here, not an error: the status must be kRead, which a caller can tell
// from kMalformed with its equally empty rows.
TEST(SmbStatusReportTest, AnEmptyServerAndAVanishedSessionGiveNoRow) {
  // smbstatus without a running smbd, as it prints it.
  const FeedResult idle = kalosync::ParseSmbStatusReport(
      R"({"timestamp": "2026-12-22T16:05:34.631466+0000", "version": "4.17.12-Debian", )"
      R"("smb_conf": "/etc/samba/smb.conf", "sessions": {}, "tcons": {}})");
  ASSERT_EQ(idle.status, FeedStatus::kRead) << idle.error;
  EXPECT_TRUE(idle.rows.empty());
  // The tree connection's session ended between smbstatus's two reads.
  std::string report = SmbStatusReport({{"5", "15507", "alice", "192.0.2.7", "projects", kConnectedAt}});
  // The session id stands in the report more than once. Searching with the "machine" key behind it
  // finds the tree connection's copy, so the connection now names session 6 while the sessions
  // still hold 5.
  const size_t at = report.find("\"session_id\": \"5\", \"machine\"");
  ASSERT_NE(at, std::string::npos);
  report.replace(at, strlen("\"session_id\": \"5\""), "\"session_id\": \"6\"");
  const FeedResult vanished = kalosync::ParseSmbStatusReport(report);
  ASSERT_EQ(vanished.status, FeedStatus::kRead) << vanished.error;
  EXPECT_TRUE(vanished.rows.empty());
}

// The parser must neither escape, cut nor repair these texts: each comes back byte for byte,
// invalid UTF-8 included. Making them harmless is left to whoever stores or shows them.
TEST(SmbStatusReportTest, HostileTextsAreKeptAsData) {
  static const struct {
    const char* label;
    std::string user, machine, share;
  } cases[] = {
      {"markup", "<img src=x onerror=alert(1)>", "<b>192.0.2.7</b>", "<script>x</script>"},
      {"quotes and SQL", "o'brien\"", "x'); DROP TABLE connections; --", "a\"b'c"},
      {"control characters", "\x1b[2Jbob", "192.0.2.7\r\n", "share\x01\x7f"},
      {"invalid UTF-8", "\xff\xfe", "\xc3\x28", "\xed\xa0\x80\xc0\xaf"},
      {"valid UTF-8", "J\xc3\xbcrgen", "192.0.2.7", "\xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const auto& c : cases) {
    const FeedResult result = kalosync::ParseSmbStatusReport(
        SmbStatusReport({{"1", "4711", c.user, c.machine, c.share, kConnectedAt}}));
    ASSERT_EQ(result.status, FeedStatus::kRead) << c.label << ": " << result.error;
    ASSERT_EQ(result.rows.size(), 1u) << c.label;
    EXPECT_EQ(result.rows[0].who, c.user) << c.label;
    EXPECT_EQ(result.rows[0].from, c.machine) << c.label;
    EXPECT_EQ(result.rows[0].descr, c.share) << c.label;
  }
}

TEST(SmbStatusReportTest, ReportsThatCannotBeTrustedAreRefusedWhole) {
  const std::string good = SmbStatusReport({{"1", "4711", "alice", "192.0.2.7", "projects", kConnectedAt}});
  // Changes the first match only. ASSERT cannot be used in a lambda that returns a value, so a
  // missing text is reported with EXPECT and the good report comes back unchanged.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Each edit spoils one spot of a report that is otherwise good. The pid's text runs on to
  // "tcon_id" so that it matches the tree connection's pid and not another one. A NUL would end
  // the share's name at "pro" for code that reads C strings, and with a duplicate key the share
  // could be taken as either "projects" or "other".
  static const struct {
    const char* label;
    const char* from;
    const char* to;
  } edits[] = {
      {"pid not a number",
       "\"pid\": \"4711\", \"task_id\": \"0\", \"vnn\": \"4294967295\", \"unique_id\": "
       "\"3364911571688708969\"}, \"tcon_id\"",
       "\"pid\": \"47x1\", \"task_id\": \"0\", \"vnn\": \"4294967295\", \"unique_id\": "
       "\"3364911571688708969\"}, \"tcon_id\""},
      {"share not a text", "\"service\": \"projects\"", "\"service\": 7"},
      {"share holds a NUL", "\"service\": \"projects\"", "\"service\": \"pro\\u0000jects\""},
      {"connect time of another form", kConnectedAt, "22/12/2026 16:05"},
      {"connect time without zone", kConnectedAt, "2026-12-22T16:05:48"},
      {"user not a text", "\"username\": \"alice\"", "\"username\": null"},
      {"duplicate key", "\"service\": \"projects\"", "\"service\": \"projects\", \"service\": \"other\""},
      {"trailing text", "\"open_files\": {}\n}", "\"open_files\": {}\n} {}"},
  };
  for (const auto& e : edits) {
    const FeedResult result = kalosync::ParseSmbStatusReport(replaced(e.from, e.to));
    EXPECT_EQ(result.status, FeedStatus::kMalformed) << e.label;
    EXPECT_TRUE(result.rows.empty()) << e.label;
    EXPECT_FALSE(result.error.empty()) << e.label;
  }
  // An absent "tcons" or an array in its place is refused, while the empty object of an idle
  // server is read as no connections. The last text is one byte over kMaxSmbStatusBytes.
  static const struct {
    const char* label;
    std::string report;
  } whole[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not JSON", "No locked files\n"},
      {"an array", "[]"},
      {"no tcons", R"({"sessions": {}})"},
      {"tcons an array", R"({"sessions": {}, "tcons": []})"},
      {"nested too deep", std::string(200, '[') + std::string(200, ']')},
      {"larger than the limit", std::string(kalosync::kMaxSmbStatusBytes + 1, ' ')},
  };
  for (const auto& w : whole) {
    const FeedResult result = kalosync::ParseSmbStatusReport(w.report);
    EXPECT_EQ(result.status, FeedStatus::kMalformed) << w.label;
    EXPECT_TRUE(result.rows.empty()) << w.label;
  }
}

TEST(SmbStatusReportTest, AThousandSessionsAreRead) {
  const FeedResult result = kalosync::ParseSmbStatusReport(synctest::SmbStatusReportOfSize(1000, 20000));
  ASSERT_EQ(result.status, FeedStatus::kRead) << result.error;
  ASSERT_EQ(result.rows.size(), 1000u);
  // A thousand different pids with 20000 as the lowest and 20999 as the highest leave no gap, so
  // no session was lost or read twice.
  std::set<unsigned int> pids;
  for (const kalosync::ConnRow& row : result.rows) {
    pids.insert(row.pid);
    EXPECT_EQ(row.who, "user" + std::to_string(row.pid - 20000)) << row.pid;
  }
  EXPECT_EQ(pids.size(), 1000u);
  EXPECT_EQ(*pids.begin(), 20000u);
  EXPECT_EQ(*pids.rbegin(), 20999u);
}

// The accepted forms name the same instant: 11:35:48-04:30 is 11:35:48 plus 4:30, again 16:05:48
// UTC. An offset may be written with or without its colon, but a time without a zone is refused,
// as are a dot without digits, a one-digit offset and text after the zone.
TEST(SmbStatusReportTest, IsoTimes) {
  static const struct {
    const char* text;
    bool ok;
    time_t value;
  } cases[] = {
      {"2026-12-22T16:05:48.220624+00:00", true, 1797955548},
      {"2026-12-22T16:05:48+00:00", true, 1797955548},
      {"2026-12-22T17:05:48.1+01:00", true, 1797955548},
      {"2026-12-22T17:05:48+0100", true, 1797955548},
      {"2026-12-22T11:35:48-04:30", true, 1797955548},
      {"2026-12-22T16:05:48Z", true, 1797955548},
      {"2026-12-22T16:05:48", false, 0},
      {"2026-12-22 16:05:48Z", false, 0},
      {"2026-13-22T16:05:48Z", false, 0},
      {"2026-12-22T16:05:48.Z", false, 0},
      {"2026-12-22T16:05:48+1", false, 0},
      {"2026-12-22T16:05:48Zjunk", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    time_t value = 0;
    EXPECT_EQ(kalosync::ParseIsoTime(c.text, &value), c.ok) << c.text;
    // The value is compared only after a success; what a refused text leaves in it is not part of
    // the test.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
