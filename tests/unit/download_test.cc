// The method "download": the report "currentlog.html" as the whole CGI response on standard output,
// byte for byte, for administrators only; cells escaped, titles as looked up at load time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fake_syslib.h"
#include "methods/handlers.h"
#include "recording_host.h"

namespace {

// Everything up to and including the header row, with the fake bundle's texts.
constexpr char kHead[] =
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
constexpr char kTail[] = "</table></body></html>";

using kalotest::CaptureStdout;

// Puts the cells in as they are, so a caller passes them already escaped. The space before ">" and
// the missing line break belong to the expected bytes.
std::string Row(const std::vector<std::string>& cells) {
  std::string row = "<tr>";
  for (const std::string& cell : cells) row += "<td align=\"left\" >" + cell + "</td>";
  return row + "</tr>";
}

// The cells of the document's data rows, in order, as written.
std::vector<std::string> Cells(const std::string& document) {
  static const std::string open = "<td align=\"left\" >";
  std::vector<std::string> cells;
  // After a match the position moves behind the opening tag, so the next search cannot find the
  // same cell again. A cell that is never closed ends the scan and is left out.
  for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at)) {
    at += open.size();
    const size_t end = document.find("</td>", at);
    if (end == std::string::npos) break;
    cells.push_back(document.substr(at, end - at));
  }
  return cells;
}

// The first cell (time) of every row.
std::vector<std::string> Times(const std::string& document) {
  std::vector<std::string> times;
  const std::vector<std::string> cells = Cells(document);
  // Takes cells 0, 5, 10 and so on, as a row has five columns with the time first. A change in the
  // number of columns has to change this step.
  for (size_t i = 0; i < cells.size(); i += 5) times.push_back(cells[i]);
  return times;
}

// A request whose host breaks down once the connections are being gathered.
class ThrowingRequest : public kalotest::RecordingRequest {
 public:
  std::string GetSessionFilePath() const override { throw std::runtime_error("host gone"); }
};

class DownloadTest : public ::testing::Test {
 protected:
  // Some tests call this again for each table row. It renews the fakes and both logs but not
  // request_ or response_, which those tests have to clear themselves.
  void SetUp() override {
    fake::Reset();
    fake::Sys().cur_conn = {
        {4711, "2026/12/22 09:15:02", "192.0.2.9", "bob", "projects", KALO_CONN_CIFS},
        {4800, "2026/12/22 10:00:00", "192.0.2.10", "root", "home", KALO_CONN_SSH},
    };
    fake::Sys().login_log = {
        {12, "2026/12/22 08:00:00", "192.0.2.7", "a<b&\"c\"", "Firefox <on> Linux & 'x'", KALO_CONN_HTTP},
    };
  }

  // Returns what the handler wrote to standard output. The answer goes to the shared response_, so
  // a test that downloads repeatedly and looks at the answers has to replace it in between.
  std::string Download(kalotest::RecordingRequest& request) {
    return CaptureStdout([&] { CurrentConnectionDownload(&request, &response_); });
  }
  std::string Download() { return Download(request_); }

  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

TEST_F(DownloadTest, WritesTheWholeResponseByteForByte) {
  // Newest first is the default order. The SSH user "root" is expected as "admin", and the web
  // login shows its browser text in the Resource column.
  const std::string expected = std::string(kHead) +
                               Row({"2026/12/22 10:00:00", "admin", "192.0.2.10", "SSH", "home"}) +
                               Row({"2026/12/22 09:15:02", "bob", "192.0.2.9", "CIFS", "projects"}) +
                               Row({"2026/12/22 08:00:00", "a&lt;b&amp;&quot;c&quot;", "192.0.2.7",
                                    "HTTP/HTTPS", "Firefox &lt;on&gt; Linux &amp; &#39;x&#39;"}) +
                               kTail;
  EXPECT_EQ(Download(), expected);
  // The handler is the whole response: no answer of the host's own.
  EXPECT_FALSE(response_.output_enabled());
  EXPECT_TRUE(response_.answers.empty());
}

// The report names users and their addresses: like the host's JSON answers it tells every cache to keep
// no copy, with the host's own header line, once.
TEST_F(DownloadTest, TheHeaderForbidsCaching) {
  const std::string document = Download();
  const size_t end = document.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // Keeps the line end of the last header line, so that the searched line, which includes its own
  // line end, is found in last place too.
  const std::string header = document.substr(0, end + 2);
  const std::string line = "Cache-Control: no-store\r\n";
  const size_t at = header.find(line);
  ASSERT_NE(at, std::string::npos) << header;
  // The text has to start a line. Inside another header's value it would not count as a header.
  EXPECT_TRUE(at == 0 || header[at - 1] == '\n') << header;
  EXPECT_EQ(header.find("Cache-Control", at + 1), std::string::npos) << header;
}

TEST_F(DownloadTest, NoConnectionsEndsRightAfterTheHeaderRow) {
  fake::Sys().cur_conn.clear();
  fake::Sys().login_log.clear();
  EXPECT_EQ(Download(), std::string(kHead) + kTail);
}

TEST_F(DownloadTest, CallerWhoIsNoAdministratorGetsError105AndNoByte) {
  request_.context().is_admin = false;
  EXPECT_EQ(Download(), "");
  ASSERT_EQ(response_.answers.size(), 1u);
  EXPECT_EQ(response_.code(), 105);
  EXPECT_TRUE(response_.data().isNull());
  EXPECT_TRUE(response_.output_enabled());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
  EXPECT_EQ(fake::Sys().login_log_calls, 0);
  // The three parameters are read in this order before the rights are refused, while the two
  // sources are not asked. The exact comparison also shows that no paging parameter is read.
  EXPECT_EQ(request_.reads, (std::vector<std::string>{"sort_by", "filter", "sort_direction"}));
}

TEST_F(DownloadTest, OrdersByTheChosenColumnAndDirection) {
  static const struct {
    const char* sort_by;
    const char* direction;
    std::vector<std::string> times;
  } cases[] = {
      {nullptr, nullptr, {"2026/12/22 10:00:00", "2026/12/22 09:15:02", "2026/12/22 08:00:00"}},
      {nullptr, "asc", {"2026/12/22 08:00:00", "2026/12/22 09:15:02", "2026/12/22 10:00:00"}},
      {"time", "aSc", {"2026/12/22 08:00:00", "2026/12/22 09:15:02", "2026/12/22 10:00:00"}},
      {"time", "DESC", {"2026/12/22 10:00:00", "2026/12/22 09:15:02", "2026/12/22 08:00:00"}},
      {"time", "up", {"2026/12/22 10:00:00", "2026/12/22 09:15:02", "2026/12/22 08:00:00"}},
      {"who", "ASC", {"2026/12/22 08:00:00", "2026/12/22 10:00:00", "2026/12/22 09:15:02"}},
      {"from", "ASC", {"2026/12/22 10:00:00", "2026/12/22 08:00:00", "2026/12/22 09:15:02"}},
      {"type", "DESC", {"2026/12/22 10:00:00", "2026/12/22 08:00:00", "2026/12/22 09:15:02"}},
      {"descr", "ASC", {"2026/12/22 08:00:00", "2026/12/22 10:00:00", "2026/12/22 09:15:02"}},
      {"pid", "ASC", {"2026/12/22 08:00:00", "2026/12/22 09:15:02", "2026/12/22 10:00:00"}},
      {"<b>", "\"", {"2026/12/22 10:00:00", "2026/12/22 09:15:02", "2026/12/22 08:00:00"}},
  };
  for (const auto& c : cases) {
    request_.params().clear();
    // A null entry leaves the parameter out altogether, which is a different case from sending an
    // unknown value.
    if (c.sort_by) request_.params()["sort_by"] = c.sort_by;
    if (c.direction) request_.params()["sort_direction"] = c.direction;
    EXPECT_EQ(Times(Download()), c.times)
        << (c.sort_by ? c.sort_by : "(none)") << " " << (c.direction ? c.direction : "(none)");
  }
}

TEST_F(DownloadTest, FilterKeepsOnlyMatchingConnectionsAndIgnoresPaging) {
  static const struct {
    Json::Value filter;
    size_t rows;
  } cases[] = {
      {"", 3}, {"PROJ", 1}, {"ssh", 1}, {"2026", 3}, {"nothing", 0}, {Json::Value(7), 3},
  };
  for (const auto& c : cases) {
    // With limit and start obeyed, three connections would shrink to one row. The report has to
    // hold the full three. The filter 7 is not a string and counts as no filter.
    request_.params() = {{"filter", c.filter}, {"limit", 1}, {"start", 1}};
    const std::string document = Download();
    EXPECT_EQ(Cells(document).size(), 5 * c.rows) << c.filter.toStyledString();
    // sizeof counts the closing zero byte, so adding 1 gives the position where the last sizeof
    // kTail - 1 characters begin.
    EXPECT_EQ(document.compare(document.size() - sizeof kTail + 1, std::string::npos, kTail), 0);
  }
}

TEST_F(DownloadTest, AFailingSourceOrFilterStillGivesWhatWasGathered) {
  static const struct {
    const char* name;
    int cur_conn_result;
    int login_log_result;
    const char* upper_fails;
    std::vector<std::string> times;
  } cases[] = {
      {"connection log", -1, 0, nullptr, {"2026/12/22 08:00:00"}},
      {"web login log", 0, -1, nullptr, {"2026/12/22 10:00:00", "2026/12/22 09:15:02"}},
      {"both", -1, -1, nullptr, {}},
  };
  for (const auto& c : cases) {
    // Brings back both logs and clears the results planned for the previous row, before this row's
    // own are set.
    SetUp();
    fake::Sys().cur_conn_result = c.cur_conn_result;
    fake::Sys().login_log_result = c.login_log_result;
    if (c.upper_fails) {
      fake::Sys().upper_fails.insert(c.upper_fails);
      request_.params()["filter"] = c.upper_fails;
    }
    response_ = kalotest::RecordingResponse();
    const std::string document = Download();
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // checks the prefix.
    EXPECT_EQ(document.rfind(kHead, 0), 0u) << c.name;
    EXPECT_EQ(Times(document), c.times) << c.name;
    // The document is already the response by the time a source fails, so the failure shows only
    // as missing rows. With both sources failing, the table is simply empty.
    EXPECT_TRUE(response_.answers.empty()) << c.name;
    request_.params().clear();
  }
}

// A search text "list" refuses is refused with the same answer, before a source is asked or a byte
// written; unfiltered, the report would hold every connection. One holding U+0000 finds no row.
TEST_F(DownloadTest, AFilterThatListRefusesIsRefusedBeforeAnyOutput) {
  static const struct {
    const char* name;
    std::string filter;
    bool upper_fails;                // the library refuses it (as it does a text that is not UTF-8)
    std::vector<std::string> times;  // of a report, when there is one
  } cases[] = {
      {"cannot be upper-cased", "home", true, {}},
      {"4587 bytes", std::string(4587, 'h'), false, {}},
      {"4586 bytes", std::string(4586, 'h'), false, {}},
      {"U+0000 first", std::string("\0home", 5), false, {}},
      {"U+0000 after", std::string("home\0", 5), false, {}},
      {"no U+0000", "home", false, {"2026/12/22 10:00:00"}},
  };
  // The texts with U+0000 are built with an explicit length, as a plain C string would stop at the
  // zero byte. The pair 4586 and 4587 marks the limit from both sides: the shorter text is
  // accepted and finds nothing, the longer one is refused.
  for (const auto& c : cases) {
    SetUp();
    if (c.upper_fails) fake::Sys().upper_fails.insert(c.filter);
    request_.params()["filter"] = c.filter;
    response_ = kalotest::RecordingResponse();
    const std::string document = Download();
    // The list runs on the same request but answers into its own response, so the two outcomes can
    // be compared. It runs after the download, whose output is already captured.
    kalotest::RecordingResponse list_response;
    CurrentConnectionEnum(&request_, &list_response);
    ASSERT_EQ(list_response.answers.size(), 1u) << c.name;
    if (list_response.code() != 0) {
      EXPECT_EQ(list_response.code(), 117) << c.name;
      EXPECT_EQ(document, "") << c.name;
      ASSERT_EQ(response_.answers.size(), 1u) << c.name;
      EXPECT_EQ(response_.code(), 117) << c.name;
      EXPECT_TRUE(response_.answers[0].data.isNull()) << c.name;
      // Still enabled, since the refusal has to reach the caller as an ordinary answer of the
      // host.
      EXPECT_TRUE(response_.output_enabled()) << c.name;
      // Only the list asked the sources.
      EXPECT_EQ(fake::Sys().cur_conn_calls, 1) << c.name;
      EXPECT_TRUE(fake::Logged("ORVEXUnicodeUTF8StrUpper failed, str=")) << c.name;
    } else {
      EXPECT_EQ(document.rfind(kHead, 0), 0u) << c.name;
      EXPECT_EQ(Times(document), c.times) << c.name;
      // The list's total has to equal the number of rows in the report, so the same filter selects
      // equally many connections in both methods.
      EXPECT_EQ(list_response.data()["total"].asUInt(), c.times.size()) << c.name;
      EXPECT_TRUE(response_.answers.empty()) << c.name;
    }
    // Ties the outcome to its two causes, a text that cannot be upper-cased and one of 4587 bytes
    // or more. Without it, a row that wrongly took the other branch above could go unnoticed.
    EXPECT_EQ(c.upper_fails || c.filter.size() >= 4587, list_response.code() != 0) << c.name;
  }
}

TEST_F(DownloadTest, CellTextsNeverOpenMarkup) {
  static const char* const hostile[] = {
      "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
      "</td></tr></table>",        "&lt;already&gt;",
      "' onmouseover='x",          "\xff\xfe<\xc3",
  };
  for (const char* text : hostile) {
    // The same text stands in each of the four text fields, and with the login log emptied the
    // document has exactly one row of five cells.
    fake::Sys().cur_conn = {{1, text, text, text, text, KALO_CONN_FTP}};
    fake::Sys().login_log.clear();
    const std::string document = Download();
    const std::vector<std::string> cells = Cells(document);
    ASSERT_EQ(cells.size(), 5u) << text;
    // The service cell is checked along with the four hostile ones. The last text is not valid
    // UTF-8: its stray bytes must neither lose the row nor let the "<" between them through.
    for (const std::string& cell : cells) {
      EXPECT_EQ(cell.find_first_of("<>\"'"), std::string::npos) << text << " gave " << cell;
    }
    EXPECT_EQ(document.compare(document.size() - sizeof kTail + 1, std::string::npos, kTail), 0) << text;
  }
}

TEST_F(DownloadTest, TitlesStayAsLoadedWhileTheDocumentTitleIsLookedUpPerRequest) {
  // The texts are changed for the whole fake, so the test keeps a copy and puts it back right
  // after the download, before the checks.
  const std::map<std::string, std::string> saved = fake::Sys().texts;
  fake::Sys().texts["log_time"] = "Zeit";
  fake::Sys().texts["log_link_current_conn"] = "Aktuelle <Verbindungen>";
  // Both counts are compared with their values before the call, because the column titles were
  // looked up earlier. The request may make one bundle and has to free it again.
  const int bundles_alive = fake::Sys().bundles_alive;
  const int bundles_made = fake::Sys().bundles_made;
  const std::string document = Download();
  fake::Sys().texts = saved;
  EXPECT_NE(document.find("<title>Aktuelle <Verbindungen></title>\n"), std::string::npos);
  EXPECT_NE(document.find("<center><h2> Aktuelle <Verbindungen> </h2></center>\n"), std::string::npos);
  EXPECT_NE(document.find("<tr><th>Time</th>"), std::string::npos);
  // The new text for the time column must not appear anywhere, since the column titles were fixed
  // before this test changed the texts.
  EXPECT_EQ(document.find("Zeit"), std::string::npos);
  EXPECT_EQ(fake::Sys().bundles_made, bundles_made + 1);
  EXPECT_EQ(fake::Sys().bundles_alive, bundles_alive);
}

TEST_F(DownloadTest, ManyRowsAreOneLineAfterTheHeaderRow) {
  fake::Sys().cur_conn.clear();
  for (unsigned pid = 1; pid <= 2000; ++pid) {
    fake::Sys().cur_conn.push_back(
        {pid, "2026/12/22 09:15:02", "192.0.2.9", "user" + std::to_string(pid), "share", KALO_CONN_CIFS});
  }
  const std::string document = Download();
  ASSERT_EQ(document.rfind(kHead, 0), 0u);
  // sizeof kHead includes the closing zero byte, so the length of the text is one less.
  const std::string body = document.substr(sizeof kHead - 1);
  EXPECT_EQ(body.find('\n'), std::string::npos);
  // 2000 service connections and the one web login the fixture leaves in place, at five cells
  // each.
  EXPECT_EQ(Cells(document).size(), 5u * 2001);
  // Equal times keep the sources' order: service connections by pid, then the web session.
  const std::vector<std::string> cells = Cells(document);
  // Index 5 * row + 1 is the user cell of a row. The default order is descending, yet rows with
  // equal times must not be turned round: user1 stays first and user2000 stands at row 1999.
  EXPECT_EQ(cells[5 * 0 + 1], "user1");
  EXPECT_EQ(cells[5 * 1999 + 1], "user2000");
}

TEST_F(DownloadTest, AHostThatThrowsBeforeOutputIsOffGetsError117) {
  class Throwing : public kalotest::RecordingRequest {
   public:
    // Fails at the rights check, when nothing has been written and the host's own output is still
    // on. The exception can therefore become an ordinary answer with code 117.
    bool IsAdmin() const override { throw std::runtime_error("rights unknown"); }
  } request;
  EXPECT_EQ(Download(request), "");
  ASSERT_EQ(response_.answers.size(), 1u);
  EXPECT_EQ(response_.code(), 117);
  EXPECT_TRUE(response_.output_enabled());
}

TEST_F(DownloadTest, AHostThatThrowsOnceOutputIsOffStillGetsACompleteDocument) {
  ThrowingRequest request;
  // With the host's output off no error answer can be given any more, so the handler finishes the
  // document instead. The fixture has three connections, but none of them appears once gathering
  // has thrown.
  EXPECT_EQ(Download(request), std::string(kHead) + kTail);
  EXPECT_TRUE(response_.answers.empty());
  EXPECT_FALSE(response_.output_enabled());
}

}  // namespace
