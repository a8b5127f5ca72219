// The methods "list_by_user" and "download" end to end: kalo-webapi loads the built module, which reads
// a real connection log and a real session file on a temporary root through the real system library.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo_test_support.h"

namespace {

// The report up to and including its header row, with the shipped English texts.
constexpr char kReportHead[] =
    "Content-Type:application/xxx\r\n"
    "Content-Disposition:attachment; filename=\"currentlog.html\"\r\n"
    "Cache-Control: no-store\r\n\r\n"
    "<html><head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
    "<title>Current Connections</title>\n"
    "</head>\n"
    "<body>\n"
    "<center><h2> Current Connections </h2></center>\n"
    "<table border=1 width=95%>\n"
    "<tr><th>Time</th><th>User</th><th>Client</th><th>service</th><th>Resource</th></tr>\n";
// A report without data rows is kReportHead followed directly by this text. sizeof counts the
// closing NUL, so the tail is sizeof - 1 = 22 characters long.
constexpr char kReportTail[] = "</table></body></html>";

// The cells go in as they are, so a caller passes text that is already escaped, such as "&lt;" for
// "<". An empty cell still gives its <td></td> pair, and no newline follows a row.
std::string ReportRow(const std::vector<std::string>& cells) {
  std::string row = "<tr>";
  for (const std::string& cell : cells) row += "<td align=\"left\" >" + cell + "</td>";
  return row + "</tr>";
}

// The first cell (the time) of each data row of a report.
std::vector<std::string> RowTimes(const std::string& report) {
  // With "<tr>" in the pattern just the first cell of a row matches. The header row opens with
  // "<tr><th>" and is passed over.
  static const std::string open = "<tr><td align=\"left\" >";
  std::vector<std::string> times;
  for (size_t at = report.find(open); at != std::string::npos; at = report.find(open, at)) {
    // Moving past the match makes at the start of the cell's text, and it also lets the next find
    // go on to a later row instead of finding this one again.
    at += open.size();
    times.push_back(report.substr(at, report.find("</td>", at) - at));
  }
  return times;
}

// One import line of kalo-connlog; jsoncpp escapes the texts.
std::string Connection(unsigned int pid, const std::string& time, const std::string& from,
                       const std::string& who, const std::string& descr, const std::string& type) {
  Json::Value line(Json::objectValue);
  line["pid"] = pid;
  line["time"] = time;
  line["from"] = from;
  line["who"] = who;
  line["descr"] = descr;
  line["type"] = type;
  // FastWriter ends its text with a newline, so the results of several calls can be joined with +
  // and still give one record per line.
  return Json::FastWriter().write(line);
}

// One line of the session file, its id the letter 32 times.
std::string SessionLine(char id_letter, const std::string& user, const std::string& client, long login_time,
                        unsigned int seq, const std::string& agent) {
  return kalotest::SessionLine(std::string(32, id_letter), user, client, login_time, seq, agent);
}

// This is earlier than every connection time in the fixtures, so in the default order, newest
// first, the web session's row comes last.
constexpr long k0830Utc = 1797928200;  // 2026/12/22 08:30:00 in UTC

// Every test gets its own root and log capture. A test first fills the two sources with a fixture,
// or leaves them out, then runs one method through Call and judges the exit code, the output and
// the captured log.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // The capture has to exist before the first Tool call, because Tool takes its environment from
    // Env, which reads log_.
    log_ = std::make_unique<kalotest::SyslogCapture>(root_.path());
    Tool("kalo-user", {"add", "admin", "--admin"});
    // These three are no administrators. The account root matters to the listing: a log row of
    // root is shown as admin, so the caller root must not get it.
    for (const char* user : {"bob", "alice", "root"}) Tool("kalo-user", {"add", user});
  }

  // Tool and Call share this environment, so the tools that fill the root and the module that
  // reads it agree on time zone, language and log. With UTC, k0830Utc reads as 2026/12/22 08:30:00
  // on any machine.
  std::vector<kalotest::EnvChange> Env() const {
    std::vector<kalotest::EnvChange> env = log_->Env();
    env.push_back({"TZ", "UTC"});  // login times become these time texts
    env.push_back({"KALO_LANG", "enu"});
    env.push_back({"KALO_ROOT", root_.path()});
    return env;
  }

  // A failing tool ends just this helper, since ASSERT returns from the function it stands in.
  // During SetUp the fatal failure still keeps the test body from running.
  void Tool(const std::string& name, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {kalotest::ProgramPath(name), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.stdin_text = input;
    options.env = Env();
    const kalotest::RunResult run = kalotest::RunProgram(argv, options);
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.Describe();
  }

  void ImportConnections(const std::string& lines) { Tool("kalo-connlog", {"import", "-"}, lines); }
  void WriteSessions(const std::string& lines) { ASSERT_TRUE(root_.WriteFile("run/sessions", lines, 0600)); }

  // The exit code is left unjudged here, unlike in Tool, because several tests expect the method
  // to fail.
  kalotest::RunResult Call(const std::string& user, const std::string& method,
                           const std::vector<std::string>& params = {}) const {
    const std::vector<std::string> argv = kalotest::WebapiArgv(root_.path(), user, method, params);
    kalotest::RunOptions options;
    options.env = Env();
    return kalotest::RunProgram(argv, options);
  }

  // Output that does not parse is recorded as a failure and the test goes on. Members looked up in
  // a null value read as null, so the checks that follow fail without a crash.
  static Json::Value Envelope(const kalotest::RunResult& run) {
    Json::Value envelope;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(run.out.data(), run.out.data() + run.out.size(), &envelope, &errors)) {
      ADD_FAILURE() << "no JSON answer: " << run.Describe();
    }
    return envelope;
  }

  // The pids of a successful "list_by_user" answer, and its total in *total.
  std::vector<unsigned int> OwnPids(const std::string& user, const std::vector<std::string>& params,
                                    int* total) const {
    const kalotest::RunResult run = Call(user, "list_by_user", params);
    EXPECT_EQ(run.exit_code, 0) << user << ": " << run.Describe();
    const Json::Value envelope = Envelope(run);
    EXPECT_TRUE(envelope["success"].asBool()) << user << ": " << run.out;
    std::vector<unsigned int> pids;
    // The pids keep the order of the answer, because the tests compare sorting and paging as well
    // as membership. A web session's pid is the seq of its session line, such as 7 for bob.
    for (const Json::Value& item : envelope["data"]["items"]) pids.push_back(item["pid"].asUInt());
    *total = envelope["data"]["total"].asInt();
    return pids;
  }

  // Connections of several users who differ only in the case of their names, and two web sessions.
  void MakeUsersFixture() {
    // Times, pids and client addresses rise together, so newest first means falling pids and
    // sorting by from means rising ones. The name bobby would slip in if names were matched by
    // their beginning.
    ImportConnections(Connection(101, "2026/12/22 09:00:01", "192.0.2.1", "bob", "projects", "CIFS") +
                      Connection(102, "2026/12/22 09:00:02", "192.0.2.2", "BOB", "", "SSH") +
                      Connection(103, "2026/12/22 09:00:03", "192.0.2.3", "Bob", "/pub", "FTP") +
                      Connection(104, "2026/12/22 09:00:04", "192.0.2.4", "bobby", "home", "CIFS") +
                      Connection(105, "2026/12/22 09:00:05", "192.0.2.5", "alice", "home", "AFP") +
                      Connection(106, "2026/12/22 09:00:06", "192.0.2.6", "root", "", "SSH"));
    WriteSessions(SessionLine('a', "bob", "192.0.2.7", k0830Utc, 7, "Firefox on Linux") +
                  SessionLine('b', "alice", "192.0.2.8", k0830Utc, 8, "Chromium on Linux"));
  }

  // Two records of one process, the user root, and a web session, with markup in names and texts.
  void MakeReportFixture() {
    // The two records of pid 4711 come out as one row: it has the later time, 09:20:00, and both
    // texts with the newer first, "home, projects & <x>".
    ImportConnections(
        Connection(4711, "2026/12/22 09:15:02", "192.0.2.9", "a<b&\"c\"", "projects & <x>", "CIFS") +
        Connection(4711, "2026/12/22 09:20:00", "192.0.2.9", "a<b&\"c\"", "home", "CIFS") +
        Connection(4800, "2026/12/22 10:00:00", "192.0.2.10", "root", "", "SSH"));
    WriteSessions(SessionLine('c', "bob", "192.0.2.7", k0830Utc, 12, "Firefox \"x\" <on> Linux & 'y'"));
  }

  // Members are destroyed in reverse order, so log_, which was built on this folder's path, goes
  // before the folder does.
  kalotest::TempRoot root_;
  std::unique_ptr<kalotest::SyslogCapture> log_;
};

TEST_F(ListingTest, ListByUserShowsOnlyTheCallersRowsWithoutRegardToCase) {
  MakeUsersFixture();
  // Bob's full list is 103, 102, 101, 7. start=2 leaves 101 and 7, while offset=2 alone changes
  // nothing. With start=1, limit=2 and offset=3, start counts and the answer is 102, 101. The
  // total stays 4, as it is counted before paging, and the filter has no effect on this method.
  static const struct {
    const char* user;
    std::vector<std::string> params;
    std::vector<unsigned int> pids;
    int total;
  } cases[] = {
      {"bob", {}, {103, 102, 101, 7}, 4},
      {"bob", {"offset=2"}, {103, 102, 101, 7}, 4},
      {"bob", {"start=2"}, {101, 7}, 4},
      {"bob", {"start=1", "limit=2", "offset=3"}, {102, 101}, 4},
      {"bob", {"sort_by=from", "sort_direction=asc"}, {101, 102, 103, 7}, 4},
      {"bob", {"filter=projects"}, {103, 102, 101, 7}, 4},
      {"alice", {}, {105, 8}, 2},
      {"admin", {}, {106}, 1},  // the log's root is shown, and matched, as admin
      {"root", {}, {}, 0},
  };
  for (const auto& c : cases) {
    int total = -1;
    std::string label = c.user;
    for (const std::string& param : c.params) label += " " + param;
    // OwnPids fills total, so this check has to come before the one on total.
    EXPECT_EQ(OwnPids(c.user, c.params, &total), c.pids) << label;
    EXPECT_EQ(total, c.total) << label;
  }
}

// One unreadable source fails the whole call, even though the connection log still holds bob's
// rows. The method download treats the same failure differently and reports what is left.
TEST_F(ListingTest, ListByUserFailsWhenASourceFails) {
  MakeUsersFixture();
  WriteSessions("this is no session line\n");
  const kalotest::RunResult run = Call("bob", "list_by_user");
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  const Json::Value envelope = Envelope(run);
  EXPECT_FALSE(envelope["success"].asBool());
  EXPECT_EQ(envelope["error"]["code"].asInt(), 117);
  // Without the data member a client cannot take half a list for the full one. The log line
  // checked next tells which source failed.
  EXPECT_FALSE(envelope.isMember("data"));
  EXPECT_TRUE(log_->Contains("Failed to get current log from session file.")) << log_->Dump();
}

TEST_F(ListingTest, DownloadWritesTheWholeReportByteForByte) {
  MakeReportFixture();
  // The rows stand newest first. The user root appears as admin, and quotes, apostrophes, angle
  // brackets and ampersands are escaped in names as well as in texts.
  const std::string expected = std::string(kReportHead) +
                               ReportRow({"2026/12/22 10:00:00", "admin", "192.0.2.10", "SSH", ""}) +
                               ReportRow({"2026/12/22 09:20:00", "a&lt;b&amp;&quot;c&quot;", "192.0.2.9",
                                          "CIFS", "home, projects &amp; &lt;x&gt;"}) +
                               ReportRow({"2026/12/22 08:30:00", "bob", "192.0.2.7", "HTTP/HTTPS",
                                          "Firefox &quot;x&quot; &lt;on&gt; Linux &amp; &#39;y&#39;"}) +
                               kReportTail;
  const kalotest::RunResult run = Call("admin", "download");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

TEST_F(ListingTest, DownloadFiltersAndOrdersLikeList) {
  MakeReportFixture();
  // The filter ignores case, so PROJ finds "projects" in the joined text of pid 4711. Sorted by
  // who, "a<b" stands before "admin" because "<" sorts before "d", and limit=1 cuts nothing off.
  // Sorted by pid the order is 12, 4711, 4800. A filter without a match still gives a complete,
  // empty table.
  static const struct {
    std::vector<std::string> params;
    std::vector<std::string> times;
  } cases[] = {
      {{"filter=PROJ"}, {"2026/12/22 09:20:00"}},
      {{"sort_by=who", "sort_direction=Asc", "limit=1"},
       {"2026/12/22 09:20:00", "2026/12/22 10:00:00", "2026/12/22 08:30:00"}},
      {{"sort_by=pid", "sort_direction=asc"},
       {"2026/12/22 08:30:00", "2026/12/22 09:20:00", "2026/12/22 10:00:00"}},
      {{"filter=nothing like it"}, {}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& param : c.params) label += param + " ";
    const kalotest::RunResult run = Call("admin", "download", c.params);
    EXPECT_EQ(run.exit_code, 0) << label << run.Describe();
    // rfind with position 0 tests whether the output begins with the head. It is an ASSERT because
    // the tail check below subtracts from the output's length, which must be at least that of the
    // tail.
    ASSERT_EQ(run.out.rfind(kReportHead, 0), 0u) << label << run.out;
    EXPECT_EQ(RowTimes(run.out), c.times) << label;
    // The + 1 takes back the NUL that sizeof counts, so the last 22 characters are compared.
    EXPECT_EQ(run.out.compare(run.out.size() - sizeof kReportTail + 1, std::string::npos, kReportTail), 0)
        << label;
  }
}

// No fixture runs here, so nothing has been imported and no session file written. That is an empty
// report with exit code 0, not an error.
TEST_F(ListingTest, DownloadOfNoConnectionsIsTheBareTable) {
  const kalotest::RunResult run = Call("admin", "download");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out, std::string(kReportHead) + kReportTail);
}

// Here the call succeeds with the rows of the connection log, and bob's web session is missing
// from the table. The log message is the sole sign of the gap.
TEST_F(ListingTest, DownloadWithAFailingSourceReportsTheOther) {
  MakeReportFixture();
  WriteSessions("\"broken\n");
  const kalotest::RunResult run = Call("admin", "download");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.out, std::string(kReportHead) +
                         ReportRow({"2026/12/22 10:00:00", "admin", "192.0.2.10", "SSH", ""}) +
                         ReportRow({"2026/12/22 09:20:00", "a&lt;b&amp;&quot;c&quot;", "192.0.2.9", "CIFS",
                                    "home, projects &amp; &lt;x&gt;"}) +
                         kReportTail);
  EXPECT_TRUE(log_->Contains("Failed to get current log from session file.")) << log_->Dump();
}

TEST_F(ListingTest, DownloadOfBrokenUtf8AndMarkupIsWellFormed) {
  // The import takes JSON, which cannot carry broken UTF-8; a service may still log it, so the row is
  // written into the connection log directly.
  ImportConnections(Connection(1, "2026/12/22 06:00:00", "192.0.2.1", "carol", "x", "FTP"));
  // The INSERT creates no table, so the import above has to come first. CAST from a blob puts
  // bytes into the text columns that are not valid UTF-8.
  const kalotest::RunResult insert = kalotest::RunProgram(
      {"/usr/bin/sqlite3", root_.Path("var/connlog.db"),
       "INSERT INTO connections(pid, time, client, user, descr, type) VALUES (77, '2026/12/22 07:00:00', "
       "CAST(X'3139322E302E322E3737FF' AS TEXT), CAST(X'62FF3CC3' AS TEXT), "
       "'</td></tr></table><script>alert(1)</script>', 4)"});
  ASSERT_EQ(insert.exit_code, 0) << insert.Describe();
  const kalotest::RunResult run = Call("admin", "download");
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  // Every broken byte comes out as EF BF BD, the UTF-8 form of U+FFFD, and the valid characters
  // around it are kept. The "<" between two broken bytes of the user name is still escaped, and
  // the markup in the text closes no cell.
  EXPECT_EQ(
      run.out,
      std::string(kReportHead) +
          ReportRow({"2026/12/22 07:00:00", "b\xEF\xBF\xBD&lt;\xEF\xBF\xBD", "192.0.2.77\xEF\xBF\xBD", "CIFS",
                     "&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;script&gt;alert(1)&lt;/script&gt;"}) +
          ReportRow({"2026/12/22 06:00:00", "carol", "192.0.2.1", "FTP", "x"}) + kReportTail);
}

TEST_F(ListingTest, DownloadByACallerWhoIsNoAdministratorWritesNoReport) {
  MakeReportFixture();
  const kalotest::RunResult run = Call("bob", "download");
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  // Only the host's own one-line envelope: no header line, no byte of the document.
  EXPECT_EQ(run.out.find("Content-"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('<'), std::string::npos) << run.out;
  // The first newline is also the last character, so the output is exactly one line.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  const Json::Value envelope = Envelope(run);
  EXPECT_FALSE(envelope["success"].asBool());
  EXPECT_EQ(envelope["error"]["code"].asInt(), 105);
}

}  // namespace
