// The method "list": parameters, the administrator check, both sources and the search filter, the
// sort, the page walk and the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include "fake_syslib.h"
#include "methods/handlers.h"
#include "recording_host.h"

namespace {

// Ten service rows with known pids and times stand in the fake log, so a page of the sorted list
// can be written as a range of pids. Tests set parameters on request_, run Call and read the
// recorded answer from response_. The request acts for an administrator unless a test says
// otherwise. SetUp is also called inside a test, to start a case afresh.
class ListMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    // Ten service connections, pids 0x10.. with times in pid order, so index i is pid 16 + i when
    // sorted by time ascending.
    for (unsigned int i = 0; i < 10; ++i) {
      // The digit is appended to a fixed 0, so the loop must stay at ten rows: an eleventh would
      // get the time 09:00:010, which sorts between the second and third rows.
      fake::Sys().cur_conn.push_back({16 + i, "2026/12/22 09:00:0" + std::to_string(i), "192.0.2.1",
                                      "user" + std::to_string(i), "share", KALO_CONN_CIFS});
    }
  }

  void Call() { CurrentConnectionEnum(&request_, &response_); }

  std::vector<unsigned int> ItemPids() const {
    std::vector<unsigned int> pids;
    for (const Json::Value& item : response_.data()["items"]) pids.push_back(item["pid"].asUInt());
    return pids;
  }

  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

// Takes row positions, not pids: PidRange(2, 3) is 18, 19, 20.
std::vector<unsigned int> PidRange(unsigned int first, unsigned int count) {
  std::vector<unsigned int> pids;
  for (unsigned int i = 0; i < count; ++i) pids.push_back(16 + first + i);
  return pids;
}

// A page runs from start to start plus limit and is then cut to the ten rows. Start -2 with limit
// 5 covers positions -2 to 2, which leaves the first three rows. Without a limit the count of rows
// takes its place, so start -3 ends before position 7. Start 8 plus INT_MAX does not fit an int,
// yet rows 8 and 9 must still come out.
TEST_F(ListMethodTest, PagesTheSortedRows) {
  static const struct {
    const char* label;
    const char* start_name;  // "start", "offset", or null for neither
    int start;
    bool with_limit;
    int limit;
    std::vector<unsigned int> pids;
  } cases[] = {
      {"no paging", nullptr, 0, false, 0, PidRange(0, 10)},
      {"start 2 limit 3", "start", 2, true, 3, PidRange(2, 3)},
      {"offset 2 limit 3", "offset", 2, true, 3, PidRange(2, 3)},
      {"offset 4", "offset", 4, false, 0, PidRange(4, 6)},
      {"start at the end", "start", 10, true, 3, {}},
      {"start beyond the end", "start", 11, false, 0, {}},
      {"limit 0", "start", 7, true, 0, PidRange(7, 3)},
      {"limit -1", "start", 7, true, -1, PidRange(7, 3)},
      {"limit beyond the end", "start", 8, true, 5, PidRange(8, 2)},
      {"negative start counts from it", "start", -2, true, 5, PidRange(0, 3)},
      {"negative start reaching nothing", "start", -5, true, 5, {}},
      {"negative start, no limit", "start", -3, false, 0, PidRange(0, 7)},
      {"huge start and limit", "start", INT_MAX, true, INT_MAX, {}},
      {"start plus huge limit", "start", 8, true, INT_MAX, PidRange(8, 2)},
      {"lowest start, huge limit", "start", INT_MIN, true, INT_MAX, {}},
      {"start -1, huge limit", "start", -1, true, INT_MAX, PidRange(0, 10)},
      {"lowest start, no limit", "offset", INT_MIN, false, 0, {}},
  };
  for (const auto& c : cases) {
    // Fresh objects for each case, so that no parameter is carried over and just one answer is
    // counted.
    request_ = kalotest::RecordingRequest();
    response_ = kalotest::RecordingResponse();
    request_.params()["sort_direction"] = "ASC";
    if (c.start_name != nullptr) request_.params()[c.start_name] = c.start;
    if (c.with_limit) request_.params()["limit"] = c.limit;
    Call();
    ASSERT_EQ(response_.answers.size(), 1u) << c.label;
    ASSERT_EQ(response_.code(), 0) << c.label;
    EXPECT_EQ(ItemPids(), c.pids) << c.label;
    EXPECT_EQ(response_.data()["total"].asInt(), 10) << c.label;
    EXPECT_TRUE(response_.data()["items"].isArray()) << c.label;
  }
}

// jsoncpp's isInt() accepts a real with a whole value such as 2.0, so a check by it alone would
// page here and fail the test.
TEST_F(ListMethodTest, AWholeNumberWrittenAsARealIsNoIntegerAndReadsAsAbsent) {
  // As the host reads it: 2.0 and 3.0 are real numbers, so the page is the default one.
  request_.params() = {{"start", 2.0}, {"limit", 3.0}, {"sort_direction", "ASC"}};
  Call();
  ASSERT_EQ(response_.code(), 0);
  EXPECT_EQ(ItemPids(), PidRange(0, 10));
  request_.params() = {{"start", 2}, {"limit", 3}, {"sort_direction", "ASC"}};
  Call();
  EXPECT_EQ(ItemPids(), PidRange(2, 3));
}

TEST_F(ListMethodTest, StartWinsOverOffset) {
  request_.params() = {{"start", 1}, {"offset", 4}, {"limit", 2}, {"sort_direction", "asc"}};
  Call();
  EXPECT_EQ(ItemPids(), PidRange(1, 2));
  EXPECT_EQ(request_.reads,
            (std::vector<std::string>{"sort_by", "filter", "sort_direction", "limit", "start"}));
}

TEST_F(ListMethodTest, ReadsOffsetWhenThereIsNoStart) {
  Call();
  // The name start is missing from the record, so finding out that it is absent must not count as
  // a read.
  EXPECT_EQ(request_.reads,
            (std::vector<std::string>{"sort_by", "filter", "sort_direction", "limit", "offset"}));
}

TEST_F(ListMethodTest, DefaultsToEveryRowByTimeDescending) {
  Call();
  ASSERT_EQ(response_.code(), 0);
  std::vector<unsigned int> expected = PidRange(0, 10);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(ItemPids(), expected);
  EXPECT_EQ(response_.data()["total"].asUInt(), response_.data()["items"].size());
}

TEST_F(ListMethodTest, AnswerHoldsItemsTotalAndSystime) {
  request_.params() = {{"sort_by", "who"}, {"sort_direction", "ASC"}, {"limit", 1}};
  Call();
  ASSERT_EQ(response_.code(), 0);
  const Json::Value& data = response_.data();
  EXPECT_EQ(data.size(), 3u);
  const Json::Value& item = data["items"][0];
  EXPECT_EQ(item["who"], "user0");
  EXPECT_EQ(item["type"], "CIFS");
  EXPECT_EQ(item["descr"], "share");
  EXPECT_EQ(item["can_be_kicked"], true);
  // ctime's form, as in Tue Dec 22 09:00:00 2026 and a newline: a space after the weekday at index
  // 3 and the first colon at index 13.
  const std::string systime = data["systime"].asString();
  ASSERT_EQ(systime.size(), 25u) << systime;
  EXPECT_EQ(systime.back(), '\n');
  EXPECT_EQ(systime[3], ' ');
  EXPECT_EQ(systime[13], ':');
}

TEST_F(ListMethodTest, FilterNarrowsBeforeTotalAndPaging) {
  fake::Sys().login_log = {{3, "2026/12/22 08:00:00", "198.51.100.1", "USER7x", "Firefox", KALO_CONN_HTTP}};
  request_.params() = {{"filter", "user7"}, {"limit", 1}, {"sort_direction", "ASC"}};
  Call();
  ASSERT_EQ(response_.code(), 0);
  // user7 and USER7x match. A total of 2 shows that it is taken after the filter and before the
  // limit, since there are 11 rows and one item.
  EXPECT_EQ(response_.data()["total"].asInt(), 2);
  EXPECT_EQ(ItemPids(), (std::vector<unsigned int>{3}));
}

TEST_F(ListMethodTest, FilterMatchingNothingIsAnEmptySuccess) {
  request_.params()["filter"] = "no-such-text";
  Call();
  ASSERT_EQ(response_.code(), 0);
  EXPECT_EQ(response_.data()["total"].asInt(), 0);
  EXPECT_TRUE(response_.data()["items"].isArray());
  EXPECT_EQ(response_.data()["items"].size(), 0u);
}

TEST_F(ListMethodTest, WebSessionsFollowServiceConnections) {
  fake::Sys().login_log = {{3, "2026/12/22 09:00:05", "198.51.100.1", "amy", "Firefox", KALO_CONN_HTTP}};
  request_.params()["sort_by"] = "time";
  Call();
  ASSERT_EQ(response_.code(), 0);
  // Equal times keep the sources' order: the service connection before the web session.
  const std::vector<unsigned int> pids = ItemPids();
  ASSERT_EQ(pids.size(), 11u);
  // Descending from 09:00:09, the row of 09:00:05 is fifth. It is pid 21, and an unstable sort
  // could put pid 3 before it.
  EXPECT_EQ(pids[4], 21u);
  EXPECT_EQ(pids[5], 3u);
}

TEST_F(ListMethodTest, NonAdministratorGetsErrorWithoutAnySource) {
  // Were the source asked, this would turn the answer into 117 and leave a log line, so the
  // refusal must come first.
  fake::Sys().cur_conn_result = -1;
  request_.context().is_admin = false;
  Call();
  ASSERT_EQ(response_.answers.size(), 1u);
  EXPECT_EQ(response_.code(), 105);
  EXPECT_TRUE(response_.answers[0].data.isNull());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
  EXPECT_EQ(fake::Sys().login_log_calls, 0);
  EXPECT_TRUE(fake::Sys().syslog.empty());
  // All five parameters are read before the administrator check.
  EXPECT_EQ(request_.reads.size(), 5u);
}

TEST_F(ListMethodTest, AnyFailingStepIsError117AndEverySourceIsAsked) {
  static const struct {
    const char* label;
    int cur_conn_result;
    int login_log_result;
    const char* session_file;
    const char* filter;
    const char* message;
  } cases[] = {
      {"connection log", -1, 0, "/run/sessions", "", "Failed to get current log."},
      {"web login log", 0, -1, "/run/sessions", "", "Failed to get current log from session file."},
      {"no session file", 0, 0, "", "", "Failed to get session file."},
      {"filter", 0, 0, "/run/sessions", "bad\xFF", "ORVEXUnicodeUTF8StrUpper failed, str=bad\xFF."},
  };
  for (const auto& c : cases) {
    SetUp();
    request_ = kalotest::RecordingRequest();
    response_ = kalotest::RecordingResponse();
    fake::Sys().cur_conn_result = c.cur_conn_result;
    fake::Sys().login_log_result = c.login_log_result;
    // Set for every case but reached only by the last, which alone sends a filter.
    fake::Sys().upper_fails = {"bad\xFF"};
    request_.context().session_file = c.session_file;
    if (*c.filter) request_.params()["filter"] = c.filter;
    Call();
    ASSERT_EQ(response_.answers.size(), 1u) << c.label;
    EXPECT_EQ(response_.code(), 117) << c.label;
    EXPECT_TRUE(response_.answers[0].data.isNull()) << c.label;
    EXPECT_EQ(fake::Sys().cur_conn_calls, 1) << c.label;
    // Without a path to the session file there is nothing to look up, so the web login log is not
    // asked.
    EXPECT_EQ(fake::Sys().login_log_calls, *c.session_file ? 1 : 0) << c.label;
    // Each case fails in one place and leaves one message, not a second one from a caller further
    // up.
    EXPECT_EQ(fake::Sys().syslog.size(), 1u) << c.label;
    EXPECT_TRUE(fake::Logged(c.message)) << c.label;
  }
}

// A host whose accessor throws, as jsoncpp's do on a value of the wrong kind.
class ThrowingRequest : public kalotest::RecordingRequest {
 public:
  std::string GetSessionFilePath() const override { throw std::runtime_error("boom"); }
};

TEST_F(ListMethodTest, AnythingThrownBecomesError117) {
  // A local object, because assigning it to request_ would slice off the throwing override.
  ThrowingRequest request;
  CurrentConnectionEnum(&request, &response_);
  // The exception must end in one answer, neither none nor a second one after a partial result.
  ASSERT_EQ(response_.answers.size(), 1u);
  EXPECT_EQ(response_.code(), 117);
}

TEST_F(ListMethodTest, MissingHostObjectsAreIgnored) {
  // Without a request there is nothing to read and without a response nowhere to answer, so both
  // calls must return before a source is asked.
  CurrentConnectionEnum(nullptr, &response_);
  CurrentConnectionEnum(&request_, nullptr);
  EXPECT_TRUE(response_.answers.empty());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
}

}  // namespace
