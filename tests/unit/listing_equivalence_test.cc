// "list", "list_by_user" and "download" order and fold rows on the log's block; their answers must be
// byte for byte those of a reference written plainly from the rules: every record a Session; one row
// per process, a process's NFS rows apart by address and after its other rows, a row without a
// process alone; a group's rows by description, time, who, from and type, folded into its first; the
// web sessions after them; a search in the whole upper-cased texts, a user's rows by name but for
// ASCII letter case; std::list::sort with Session::Compare. Many generated logs, with a fixed seed,
// full of ties: shared pids, NFS rows beside others of one pid, equal descriptions and times, long
// common prefixes.
#include <gtest/gtest.h>
#include <json/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "capture_stdout.h"
#include "fake_syslib.h"
#include "host/envelope.h"
#include "host/host_response.h"
#include "methods/handlers.h"
#include "methods/page.h"
#include "page_answer.h"
#include "recording_host.h"
#include "session/order.h"
#include "session/session.h"
#include "sources/service_sessions.h"
#include "sources/web_sessions.h"

namespace {

std::string Pick(std::mt19937& random, const std::vector<std::string>& texts) {
  return texts[std::uniform_int_distribution<size_t>(0, texts.size() - 1)(random)];
}

// With nfs_apart, the NFS rows have a pid of their own, as the one NFS server process has; otherwise
// NFS rows and others share pids, where SDKSessionCmp is no ordering at all. Pids are drawn from
// [0, pids].
std::vector<fake::Record> RandomLog(std::mt19937& random, size_t count, unsigned int pids, bool nfs_apart,
                                    const std::vector<std::string>& more_descrs, bool only_more) {
  static const std::vector<std::string> kTimes = {"2026/12/22 09:15:02", "2026/12/22 09:15:03",
                                                  "2026/12/21 23:59:59", "2026/12/22 09:15:02",
                                                  "2025/01/01 00:00:00", ""};
  static const std::vector<std::string> kAddresses = {"192.168.1.20", "192.168.1.200",    "192.168.1.2",
                                                      "10.0.0.1",     "2001:db8:1::fffe", ""};
  static const std::vector<std::string> kUsers = {
      "root", "admin", "Anna", "anna", "CORP\\bob", "bob@corp.example", "j\xc3\xbcrgen", ""};
  static const std::vector<std::string> kDescrs = {"projects",
                                                   "projects",
                                                   "projects archive of the year 2026",
                                                   "projects archive of the year 2025",
                                                   "Fotos",
                                                   "R&D <2026> \"Bob's\"",
                                                   "/volume1/nfs",
                                                   "\xe5\x86\x99\xe7\x9c\x9f",
                                                   ""};
  std::vector<std::string> descrs = only_more ? std::vector<std::string>() : kDescrs;
  descrs.insert(descrs.end(), more_descrs.begin(), more_descrs.end());
  static const int kTypes[] = {KALO_CONN_CIFS, KALO_CONN_NFS, KALO_CONN_NFS, KALO_CONN_AFP, KALO_CONN_SSH, 6,
                               KALO_CONN_FTP};
  std::uniform_int_distribution<unsigned int> pid(0, pids);
  std::uniform_int_distribution<size_t> type(0, sizeof kTypes / sizeof kTypes[0] - 1);
  std::vector<fake::Record> log;
  for (size_t i = 0; i < count; ++i) {
    const int row_type = kTypes[type(random)];
    unsigned int row_pid = pid(random);
    if (nfs_apart) row_pid = row_type == KALO_CONN_NFS ? 1 : row_pid + 2;
    log.push_back({row_pid, Pick(random, kTimes), Pick(random, kAddresses), Pick(random, kUsers),
                   Pick(random, descrs), row_type});
  }
  return log;
}

bool IsNfs(const Session& row) { return row.type == "NFS"; }

// The order of the service rows: pid, NFS last, an NFS row's address, then description, time, who,
// from and type, as bytes (std::string compares chars as unsigned).
bool ReferenceLess(const Session& a, const Session& b) {
  const auto key = [](const Session& row) {
    return std::make_tuple(row.pid, IsNfs(row), IsNfs(row) ? row.from : std::string(), row.descr, row.time,
                           row.who, row.from, row.type);
  };
  return key(a) < key(b);
}

bool ReferenceSameGroup(const Session& a, const Session& b) {
  return a.pid != 0 && a.pid == b.pid && IsNfs(a) == IsNfs(b) && (!IsNfs(a) || a.from == b.from);
}

// One row per group: the first row's pid, who, from and type; the descriptions joined by ", ", each
// where it differs from the one before; the greatest time of the first row and the added ones.
SessionList ReferenceServiceRows(const std::vector<fake::Record>& log) {
  std::vector<Session> rows;
  for (const fake::Record& r : log) {
    KALO_CURCONN record = {r.pid,
                           const_cast<char*>(r.time.c_str()),
                           const_cast<char*>(r.from.c_str()),
                           const_cast<char*>(r.who.c_str()),
                           const_cast<char*>(r.descr.c_str()),
                           r.type};
    rows.emplace_back();
    rows.back().setValue(&record);
  }
  std::sort(rows.begin(), rows.end(), ReferenceLess);
  SessionList folded;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && ReferenceSameGroup(folded.back(), rows[i])) {
      if (rows[i].descr == rows[i - 1].descr) continue;
      folded.back().descr += ", " + rows[i].descr;
      folded.back().time = std::max(folded.back().time, rows[i].time);
    } else {
      folded.push_back(rows[i]);
    }
  }
  return folded;
}

// The library's upper-casing (the test double's) with room for any text.
bool ReferenceUpper(const std::string& text, size_t room, std::string* upper) {
  std::vector<char> buffer(room);
  if (ORVEXUnicodeUTF8StrUpper(text.c_str(), buffer.data(), static_cast<int>(room)) < 0) return false;
  *upper = buffer.data();
  return true;
}

bool ReferenceSearch(const Session& row, const std::string& upper_filter) {
  for (const std::string* text : {&row.who, &row.from, &row.type, &row.descr, &row.time}) {
    std::string upper;
    if (ReferenceUpper(*text, 3 * text->size() + 1, &upper) &&
        upper.find(upper_filter) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool SameButForAsciiCase(const std::string& a, const std::string& b) {
  const auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The reference's rows for the same request.
SessionList ListPathRows(kalotest::RecordingRequest& request, const std::string& filter,
                         const std::string& user, bool by_user, const Session::Compare& compare) {
  SessionList list = ReferenceServiceRows(fake::Sys().cur_conn);
  GetHttpSessions(&request, list);
  std::string upper_filter;
  if (!by_user && !filter.empty()) {
    // No row text holds a U+0000.
    if (filter.find('\0') != std::string::npos) list.clear();
    EXPECT_TRUE(filter.find('\0') != std::string::npos || ReferenceUpper(filter, 4587, &upper_filter));
  }
  list.remove_if([&](const Session& row) {
    if (by_user) return !SameButForAsciiCase(row.who, user);
    return !filter.empty() && !ReferenceSearch(row, upper_filter);
  });
  list.sort(compare);
  return list;
}

// The data rows of the report the list path's rows make, as the queue of copies wrote them.
std::string ReportRows(const SessionList& list) {
  std::string out;
  for (const Session& row : list) {
    out += "<tr>";
    for (const std::string* cell : {&row.time, &row.who, &row.from, &row.type, &row.descr}) {
      out += "<td align=\"left\" >" + WebUtils::EncodeHtml(*cell, false) + "</td>";
    }
    out += "</tr>";
  }
  return out;
}

using kalotest::CaptureStdout;

std::string Text(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Answers of many random logs, with filters drawn from filters and the logs' descriptions also from
// more_descrs.
// An answer's text with its "systime" emptied: two calls may fall in two seconds.
std::string WithoutTime(std::string text) {
  const std::string name = "\"systime\":\"";
  const size_t begin = text.find(name);
  const size_t end = begin == std::string::npos ? begin : text.find('"', begin + name.size());
  if (end != std::string::npos) text.erase(begin + name.size(), end - begin - name.size());
  return text;
}

void ExpectAnswersAsTheListPath(uint32_t seed, const std::vector<std::string>& filters,
                                const std::vector<std::string>& more_descrs, bool only_more = false) {
  static const char* const kKeys[] = {"time", "who", "from", "descr", "type"};
  static const char* const kUsers[] = {"admin", "anna", "bob@corp.example", "nobody", "J\xc3\x9cRGEN"};
  static const struct {
    int start;
    int limit;
  } kPages[] = {{0, 50}, {0, 3}, {2, 5}, {-2, 4}, {0, -1}, {7, 0}, {1000, 5}};
  std::mt19937 random(seed);
  for (int log_index = 0; log_index < 300; ++log_index) {
    fake::Reset();
    // Two logs in ten are long and have a few processes with many rows each, as the NFS server has.
    const bool long_runs = log_index % 10 >= 8;
    const size_t count = long_runs ? std::uniform_int_distribution<size_t>(100, 400)(random)
                                   : std::uniform_int_distribution<size_t>(0, 60)(random);
    const unsigned int pids = long_runs ? 3u : static_cast<unsigned int>(count / 3 + 2);
    fake::Sys().cur_conn = RandomLog(random, count, pids, log_index % 2 == 0, more_descrs, only_more);
    const size_t web = std::uniform_int_distribution<size_t>(0, 4)(random);
    for (size_t i = 0; i < web; ++i) {
      fake::Sys().login_log.push_back({static_cast<unsigned int>(i + 1),
                                       Pick(random, {"2026/12/22 09:15:02", ""}),
                                       Pick(random, {"198.51.100.1", "192.168.1.2"}),
                                       Pick(random, {"anna", "admin", "Zed"}), "Firefox", KALO_CONN_HTTP});
    }
    const bool by_user = log_index % 4 == 3;
    const std::string key = kKeys[std::uniform_int_distribution<int>(0, 4)(random)];
    const std::string direction = random() % 2 ? "ASC" : "DESC";
    const std::string filter = Pick(random, filters);
    const std::string user = kUsers[std::uniform_int_distribution<int>(0, 4)(random)];
    const auto& page = kPages[std::uniform_int_distribution<int>(0, 6)(random)];

    kalotest::RecordingRequest request;
    request.context().is_admin = true;
    request.context().user = user;
    request.params()["sort_by"] = key;
    request.params()["sort_direction"] = direction;
    request.params()["start"] = page.start;
    request.params()["limit"] = page.limit;
    if (!filter.empty()) request.params()["filter"] = filter;
    kalotest::RecordingResponse response;
    if (by_user) {
      CurrentConnectionEnumByUser(&request, &response);
    } else {
      CurrentConnectionEnum(&request, &response);
    }
    const std::string label = "log " + std::to_string(log_index) + " rows " + std::to_string(count) + " by " +
                              key + " " + direction + (by_user ? " user " + user : " filter " + filter) +
                              " start " + std::to_string(page.start) + " limit " + std::to_string(page.limit);
    ASSERT_EQ(response.answers.size(), 1u) << label;
    const SessionList reference =
        ListPathRows(request, filter, user, by_user, Session::Compare::FromRequest(key, direction));
    const Json::Value expected = ListAnswer(reference, page.start, page.limit);
    EXPECT_EQ(Text(response.data()["total"]), Text(expected["total"])) << label;
    EXPECT_EQ(Text(response.data()["items"]), Text(expected["items"])) << label;
    // A host that only writes the answer out is given its text, made without the tree: the same bytes.
    kalohost::HostResponse text_response(kalohost::HostResponse::Keep::kText);
    (by_user ? CurrentConnectionEnumByUser : CurrentConnectionEnum)(&request, &text_response);
    EXPECT_EQ(WithoutTime(text_response.data_text()),
              WithoutTime(kalohost::WriteCompactJson(response.data())))
        << label;
    if (by_user) continue;

    // "download" of the same rows, never paged.
    kalotest::RecordingResponse download_response;
    const std::string report =
        CaptureStdout([&] { CurrentConnectionDownload(&request, &download_response); });
    const size_t header_end = report.find("</tr>\n");
    const size_t table_end = report.rfind("</table>");
    ASSERT_TRUE(header_end != std::string::npos && table_end != std::string::npos) << label;
    EXPECT_EQ(report.substr(header_end + 6, table_end - header_end - 6), ReportRows(reference)) << label;
  }
}

TEST(ListingEquivalenceTest, AnswersAsTheListPathDid) {
  // ASCII and not, in either case: an ASCII text never holds a query that is not.
  ExpectAnswersAsTheListPath(
      20261224,
      {"", "proj", "ANNA", "192.168.1.2", "2026", "nfs", "zzz", "J\xc3\x9c", "\xc3\xbcrgen", "\xe5\x86\x99",
       std::string("\0zz", 3), std::string("proj\0", 5)},
      {});
}

// The filter tests a folded row's parts one by one where no match can span the ", " that joins them:
// queries that hold a ',' or begin with ' ' (found across a join, or in one part), ones that end in
// ' ' or in a part's first bytes, and joined texts too long for the ASCII path.
TEST(ListingEquivalenceTest, FiltersAcrossJoinedDescriptions) {
  const std::string long_part(2400, 'x');
  ExpectAnswersAsTheListPath(20261225,
                             {", ", ",", " ", "S, P", "s, ", ", p", " PROJ", " ARCHIVE", "OS,",
                              "fotos, projects", "projects, projects", "xx, x", "X", "OS ", "S\xe5\x86\x99",
                              ", \xe5\x86\x99", "\x9f, ", "year 2025, projects"},
                             {"a, b", "Fotos,", " projects", long_part, long_part + "y", "os"});
}

// Every description begins with the same long path, so the order's handles take bytes far into
// them, and into the heads of joined descriptions; some differ only past those heads.
TEST(ListingEquivalenceTest, OrdersDescriptionsWithALongCommonStart) {
  const std::string start = "/volume1/shares/department/engineering/";
  ExpectAnswersAsTheListPath(
      20261226, {"", "ENGINEERING/P", "s, /"},
      {start, start + "projects", start + "projects archive of the year 2025",
       start + "projects archive of the year 2026", start + "Fotos", start + "projects, x"},
      true);
}

// The same log in any order gives the same rows, to the list and to the actions alike.
TEST(ListingEquivalenceTest, TheLogsOrderChangesNoRow) {
  std::mt19937 random(20261227);
  for (int log_index = 0; log_index < 200; ++log_index) {
    const size_t count = std::uniform_int_distribution<size_t>(0, 60)(random);
    std::vector<fake::Record> log =
        RandomLog(random, count, static_cast<unsigned int>(count / 4 + 1), log_index % 2 == 0, {}, false);
    std::vector<std::string> answers;
    for (int order = 0; order < 3; ++order) {
      if (order == 1) std::reverse(log.begin(), log.end());
      if (order == 2) std::shuffle(log.begin(), log.end(), random);
      fake::Reset();
      fake::Sys().cur_conn = log;
      SessionList rows;
      ASSERT_TRUE(GetSDKSessions(rows));
      kalotest::RecordingRequest request;
      request.context().is_admin = true;
      request.params()["sort_by"] = "who";
      kalotest::RecordingResponse response;
      CurrentConnectionEnum(&request, &response);
      answers.push_back(Text(ListAnswer(rows, 0, -1)["items"]) + Text(response.data()["items"]));
    }
    EXPECT_EQ(answers[1], answers[0]) << "log " << log_index;
    EXPECT_EQ(answers[2], answers[0]) << "log " << log_index;
  }
}

}  // namespace
