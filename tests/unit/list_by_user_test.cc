// The method "list_by_user": the logged-in user's own rows of both sources, whatever the case of the
// name, sorted and paged like "list", and error 117 when anything it relies on fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_syslib.h"
#include "methods/handlers.h"
#include "recording_host.h"

namespace {

// Runs the method against a fake system library and a recording host. SetUp fills two logs in
// which bob owns three service rows and one web row under three spellings, among rows of other
// users. Tests change request_, call Pids and then read response_. Both objects live through a
// whole test, so a loop over cases has to reset them itself.
class ListByUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::Sys().cur_conn = {
        {100, "2026/12/22 09:00:00", "192.0.2.1", "bob", "projects", KALO_CONN_CIFS},
        {101, "2026/12/22 09:30:00", "192.0.2.2", "Bob", "", KALO_CONN_SSH},
        {102, "2026/12/22 08:00:00", "192.0.2.3", "BOB", "/pub", KALO_CONN_FTP},
        {103, "2026/12/22 09:45:00", "192.0.2.4", "bobby", "home", KALO_CONN_CIFS},
        {104, "2026/12/22 09:50:00", "192.0.2.5", "root", "", KALO_CONN_SSH},
        {105, "2026/12/22 09:55:00", "192.0.2.6", "alice", "home", KALO_CONN_AFP},
    };
    fake::Sys().login_log = {
        {12, "2026/12/22 09:10:00", "192.0.2.7", "bob", "Firefox on Linux", KALO_CONN_HTTP},
        {13, "2026/12/22 09:20:00", "192.0.2.8", "alice", "Chromium on Linux", KALO_CONN_HTTP},
    };
    // A caller without administrator rights, so each test that expects success also shows that the
    // method asks for none.
    request_.context().is_admin = false;
    request_.context().user = "bob";
  }

  // Runs the method and returns the pids of the answer's items; fails the test unless it succeeded.
  std::vector<unsigned> Pids() {
    CurrentConnectionEnumByUser(&request_, &response_);
    std::vector<unsigned> pids;
    EXPECT_EQ(response_.answers.size(), 1u);
    EXPECT_EQ(response_.code(), 0);
    // EXPECT_EQ does not leave the function, so without this return a failed answer's data would
    // be read as rows.
    if (response_.code() != 0) return pids;
    for (const Json::Value& item : response_.data()["items"]) pids.push_back(item["pid"].asUInt());
    return pids;
  }

  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

TEST_F(ListByUserTest, ListsOnlyTheCallersRowsWithoutRegardToCase) {
  // Newest first: 09:30, 09:10, 09:00 and 08:00. The user bobby, whose name only begins with bob,
  // stays out.
  EXPECT_EQ(Pids(), (std::vector<unsigned>{101, 12, 100, 102}));
  const Json::Value& data = response_.data();
  EXPECT_EQ(data["total"].asUInt(), 4u);
  EXPECT_EQ(data["items"][0]["who"].asString(), "Bob");
  EXPECT_EQ(data["items"][1]["type"].asString(), "HTTP/HTTPS");
  const std::string systime = data["systime"].asString();
  // The shape of ctime's text, 24 characters and a newline. The size is asserted first because
  // back() on an empty string is undefined.
  ASSERT_EQ(systime.size(), 25u) << systime;
  EXPECT_EQ(systime.back(), '\n');
}

TEST_F(ListByUserTest, NeedsNoAdministratorAndReadsItsParametersInOrder) {
  request_.params()["offset"] = 1;
  // This would keep only pid 100, whose description is projects, so four rows show that the filter
  // has no effect.
  request_.params()["filter"] = "projects";
  EXPECT_EQ(Pids().size(), 4u);
  EXPECT_EQ(request_.reads, (std::vector<std::string>{"sort_by", "sort_direction", "start", "limit"}));
}

TEST_F(ListByUserTest, UsersWhoseNamesShowDifferentlySeeNothing) {
  static const struct {
    const char* user;
    size_t rows;
    const char* why;
  } cases[] = {
      {"root", 0, "the log's root is shown as admin, so the name root matches no row"},
      {"admin", 1, "the log's root, shown as admin"},
      {"ADMIN", 1, "the same, whatever the case"},
      {"", 0, "the host could not name the caller"},
      {"bo", 0, "whole names only"},
      {"alice", 2, "one service connection and one web session"},
  };
  for (const auto& c : cases) {
    request_.context().user = c.user;
    response_ = kalotest::RecordingResponse();
    // An error would also give an empty list and so fit a count of 0, but Pids checks the code
    // itself and fails the test.
    EXPECT_EQ(Pids().size(), c.rows) << "user '" << c.user << "': " << c.why;
    EXPECT_EQ(response_.data()["total"].asUInt(), c.rows) << "user '" << c.user << "': " << c.why;
  }
}

// The sorted rows are 101, 12, 100, 102. Start 1 with limit 2 gives 12 and 100; start -1 with
// limit 2 covers positions -1 and 0, so only 101 is left. A limit of 0 or less means no limit.
TEST_F(ListByUserTest, PagesFromStartAndIgnoresOffset) {
  static const struct {
    const char* name;
    Json::Value start;
    Json::Value limit;
    Json::Value offset;
    std::vector<unsigned> pids;
  } cases[] = {
      {"everything", Json::Value(), Json::Value(), Json::Value(), {101, 12, 100, 102}},
      {"start 1 limit 2", 1, 2, Json::Value(), {12, 100}},
      {"limit 0", 2, 0, Json::Value(), {100, 102}},
      {"negative limit", 3, -5, Json::Value(), {102}},
      {"start at total", 4, 2, Json::Value(), {}},
      {"start beyond total", 9, Json::Value(), Json::Value(), {}},
      {"negative start", -1, 2, Json::Value(), {101}},
      {"offset alone", Json::Value(), Json::Value(), 2, {101, 12, 100, 102}},
      {"start wins", 3, Json::Value(), 1, {102}},
      {"start as text", "2", Json::Value(), Json::Value(), {101, 12, 100, 102}},
  };
  for (const auto& c : cases) {
    request_.params().clear();
    if (!c.start.isNull()) request_.params()["start"] = c.start;
    if (!c.limit.isNull()) request_.params()["limit"] = c.limit;
    if (!c.offset.isNull()) request_.params()["offset"] = c.offset;
    response_ = kalotest::RecordingResponse();
    EXPECT_EQ(Pids(), c.pids) << c.name;
    // The total counts the user's rows before paging, so it stays 4 even where the page is empty.
    EXPECT_EQ(response_.data()["total"].asUInt(), 4u) << c.name;
  }
}

// Names compare as bytes, so BOB comes before Bob and Bob before bob. Pids 100 and 12 are both bob
// and keep their order, service row first, in either direction. The columns pid and Who are not
// accepted and fall back to time: a sort by pid would begin with 12.
TEST_F(ListByUserTest, SortsByTheChosenColumnAndDirection) {
  static const struct {
    const char* sort_by;
    const char* direction;
    std::vector<unsigned> pids;
  } cases[] = {
      {nullptr, nullptr, {101, 12, 100, 102}},    {"time", "asc", {102, 100, 12, 101}},
      {"time", "Asc", {102, 100, 12, 101}},       {"time", "ASC", {102, 100, 12, 101}},
      {"time", "ascending", {101, 12, 100, 102}}, {"who", "ASC", {102, 101, 100, 12}},
      {"who", "DESC", {100, 12, 101, 102}},       {"from", "ASC", {100, 101, 102, 12}},
      {"descr", "ASC", {101, 102, 12, 100}},      {"type", "ASC", {100, 102, 12, 101}},
      {"pid", "ASC", {102, 100, 12, 101}},        {"Who", "ASC", {102, 100, 12, 101}},
  };
  for (const auto& c : cases) {
    request_.params().clear();
    if (c.sort_by) request_.params()["sort_by"] = c.sort_by;
    // Only asc in some letter case sorts ascending; the word ascending, like a missing direction,
    // gives the descending order.
    if (c.direction) request_.params()["sort_direction"] = c.direction;
    response_ = kalotest::RecordingResponse();
    EXPECT_EQ(Pids(), c.pids) << (c.sort_by ? c.sort_by : "(none)") << " "
                              << (c.direction ? c.direction : "(none)");
  }
}

TEST_F(ListByUserTest, NoRowOfTheUserIsAnEmptySuccess) {
  request_.context().user = "carol";
  EXPECT_TRUE(Pids().empty());
  EXPECT_EQ(response_.data()["total"].asUInt(), 0u);
  // A loop over a null value also yields no pids, so the empty list alone would not show that
  // items is an array.
  EXPECT_TRUE(response_.data()["items"].isArray());
}

TEST_F(ListByUserTest, AnyFailureIsError117WithNoRows) {
  static const struct {
    const char* name;
    int cur_conn_result;
    int login_log_result;
    const char* session_file;
    const char* upper_fails;
  } cases[] = {
      {"connection log", -1, 0, "/run/fake/sessions", nullptr},
      {"web login log", 0, -1, "/run/fake/sessions", nullptr},
      {"no session file", 0, 0, "", nullptr},
      {"name cannot be upper-cased", 0, 0, "/run/fake/sessions", "bob"},
  };
  for (const auto& c : cases) {
    // Clears the call counts, log lines and forced failures of the case before; otherwise
    // cur_conn_calls would grow past 1.
    SetUp();
    fake::Sys().cur_conn_result = c.cur_conn_result;
    fake::Sys().login_log_result = c.login_log_result;
    request_.context().session_file = c.session_file;
    if (c.upper_fails) fake::Sys().upper_fails.insert(c.upper_fails);
    response_ = kalotest::RecordingResponse();
    // Called directly, since Pids would fail the test on any code but 0.
    CurrentConnectionEnumByUser(&request_, &response_);
    ASSERT_EQ(response_.answers.size(), 1u) << c.name;
    EXPECT_EQ(response_.code(), 117) << c.name;
    EXPECT_TRUE(response_.data().isNull()) << c.name;
    // Both sources are asked even when the first fails.
    EXPECT_EQ(fake::Sys().cur_conn_calls, 1) << c.name;
    EXPECT_FALSE(fake::Sys().syslog.empty()) << c.name;
  }
}

}  // namespace
