// The web sessions source: reading the web login log from the host's session file, the order of its
// rows and the folding of the logins of one user from one address.
#include "sources/web_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_syslib.h"
#include "recording_host.h"
#include "temp_root.h"

namespace {

const int HTTP = KALO_CONN_HTTP;

// The members are not in the order of the fake log records in the tables below, which run pid,
// time, address, user, description, type. Here the time comes last, as in {8, "bob", "h",
// "Firefox, Chrome", "t3"}.
struct Expected {
  unsigned int pid;
  const char* who;
  const char* from;
  const char* descr;
  const char* time;
};

// gtest builds a new fixture for each TEST_F, so request_ starts fresh along with the fake
// library. Tests that loop over cases must call fake::Reset() themselves, because SetUp runs once
// per test and not once per case.
class WebSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  kalotest::RecordingRequest request_;
};

// Rows are compared by position, so the cases pin the sort order as well as the folding. In the
// first case the records are taken by pid, 3 then 8: the row gets the larger pid 8, the time "t3"
// of the lower one and the descriptions joined as "Firefox, Chrome". With pids 5, 7, 7 the second
// record of pid 7 replaces the first, which leaves "d5, d7b".
TEST_F(WebSessionsTest, FoldsTheLoginsOfOneUserFromOneAddress) {
  static const struct {
    const char* label;
    std::vector<fake::Record> log;
    std::vector<Expected> rows;
  } cases[] = {
      {"two logins: larger pid, descriptions in pid order",
       {{8, "t8", "h", "bob", "Chrome", HTTP}, {3, "t3", "h", "bob", "Firefox", HTTP}},
       {{8, "bob", "h", "Firefox, Chrome", "t3"}}},
      {"pids 5, 7, 7",
       {{5, "t", "h", "bob", "d5", HTTP},
        {7, "t", "h", "bob", "d7a", HTTP},
        {7, "t", "h", "bob", "d7b", HTTP}},
       {{7, "bob", "h", "d5, d7b", "t"}}},
      {"two addresses stay two rows",
       {{1, "t", "h2", "bob", "x", HTTP}, {2, "t", "h1", "bob", "y", HTTP}},
       {{2, "bob", "h1", "y", "t"}, {1, "bob", "h2", "x", "t"}}},
      {"two users stay two rows",
       {{1, "t", "h", "carl", "x", HTTP}, {2, "t", "h", "bob", "y", HTTP}},
       {{2, "bob", "h", "y", "t"}, {1, "carl", "h", "x", "t"}}},
      {"user names keep their case",
       {{1, "t", "h", "admin", "x", HTTP}, {2, "t", "h", "Admin", "y", HTTP}},
       {{2, "Admin", "h", "y", "t"}, {1, "admin", "h", "x", "t"}}},
      {"root is folded as admin",
       {{1, "t", "h", "admin", "x", HTTP}, {2, "t", "h", "root", "y", HTTP}},
       {{2, "admin", "h", "x, y", "t"}}},
      {"the group's first row keeps its time",
       {{1, "2026/01/01", "h", "bob", "a", HTTP}, {2, "2026/12/31", "h", "bob", "b", HTTP}},
       {{2, "bob", "h", "a, b", "2026/01/01"}}},
      {"of equal pids the later record gives time and descr",
       {{4, "early", "h", "bob", "first", HTTP}, {4, "late", "h", "bob", "second", HTTP}},
       {{4, "bob", "h", "second", "late"}}},
  };
  for (const auto& c : cases) {
    fake::Reset();
    fake::Sys().login_log = c.log;
    SessionList list;
    EXPECT_TRUE(GetHttpSessions(&request_, list)) << c.label;
    // The loop below steps an iterator once per expected row, so a shorter list has to end the
    // test here before the iterator runs past its end.
    ASSERT_EQ(list.size(), c.rows.size()) << c.label;
    auto row = list.begin();
    for (size_t i = 0; i < c.rows.size(); ++i, ++row) {
      EXPECT_EQ(row->pid, c.rows[i].pid) << c.label << " row " << i;
      EXPECT_EQ(row->who, c.rows[i].who) << c.label << " row " << i;
      EXPECT_EQ(row->from, c.rows[i].from) << c.label << " row " << i;
      EXPECT_EQ(row->descr, c.rows[i].descr) << c.label << " row " << i;
      EXPECT_EQ(row->time, c.rows[i].time) << c.label << " row " << i;
      EXPECT_EQ(row->type, "HTTP/HTTPS") << c.label << " row " << i;
    }
  }
}

TEST_F(WebSessionsTest, ReadsTheHostsSessionFileAndAppends) {
  request_.context().session_file = "/tmp/somewhere/sessions";
  // The users are logged in reverse order, so rows left in log order would fail the checks below.
  fake::Sys().login_log = {{2, "t", "h", "zed", "x", HTTP}, {1, "t", "h", "amy", "y", HTTP}};
  SessionList list(1);
  // This name sorts after both "amy" and "zed". Finding it still in front shows that only the new
  // rows are sorted and that rows already in the list keep their place.
  list.front().who = "zzz-service-row";
  ASSERT_TRUE(GetHttpSessions(&request_, list));
  EXPECT_EQ(fake::Sys().login_log_path, "/tmp/somewhere/sessions");
  ASSERT_EQ(list.size(), 3u);
  auto row = list.begin();
  EXPECT_EQ(row->who, "zzz-service-row");
  // gtest evaluates each argument once, so the increment moves exactly one row per check.
  EXPECT_EQ((++row)->who, "amy");
  EXPECT_EQ((++row)->who, "zed");
}

// An empty log counts as success: the call returns true, adds nothing and writes nothing to the
// system log.
TEST_F(WebSessionsTest, NoSessionGivesNoRow) {
  SessionList list;
  EXPECT_TRUE(GetHttpSessions(&request_, list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(fake::Sys().syslog.empty());
}

// A failed call must return false, leave the caller's list as it was and log one message. The two
// empty path cases expect no library call, so the path has to be checked before the log is read.
TEST_F(WebSessionsTest, Failures) {
  static const struct {
    const char* label;
    const char* path;
    int result;
    int library_calls;
    const char* message;
  } cases[] = {
      {"empty path", "", 0, 0, " Failed to get session file."},
      {"empty path, library would fail", "", -1, 0, " Failed to get session file."},
      {"unreadable log", "/run/sessions", -1, 1, " Failed to get current log from session file."},
      {"any negative count", "/run/sessions", -42, 1, " Failed to get current log from session file."},
  };
  for (const auto& c : cases) {
    fake::Reset();
    // A readable record is present in every case, so a list that stays at one row is due to the
    // failure and not to an empty log.
    fake::Sys().login_log = {{1, "t", "h", "bob", "x", HTTP}};
    fake::Sys().login_log_result = c.result;
    request_.context().session_file = c.path;
    SessionList list(1);
    EXPECT_FALSE(GetHttpSessions(&request_, list)) << c.label;
    EXPECT_EQ(list.size(), 1u) << c.label;
    EXPECT_EQ(fake::Sys().login_log_calls, c.library_calls) << c.label;
    // The line below indexes the first message, so the count must hold before it runs.
    ASSERT_EQ(fake::Sys().syslog.size(), 1u) << c.label;
    const std::string& line = fake::Sys().syslog[0];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(line.rfind("3 ", 0), 0u) << c.label << ": " << line;
    EXPECT_NE(line.find(c.message), std::string::npos) << c.label << ": " << line;
  }
}

// The rows of a session file are kept while the file is unchanged; every kind of change the host
// makes (a new file put in place, a rewrite, a line added) is seen at the next read, even one that
// leaves size and mtime as they were, and a file changed a moment ago is read afresh every time.
TEST_F(WebSessionsTest, KeptRowsLastOnlyWhileTheFileIsUnchanged) {
  const kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string path = root.Path("sessions");
  // Entry 0 is the access time and entry 1 the modification time. They are computed once, so a
  // replacement file gets exactly the mtime of the file it replaces. utimensat cannot set the
  // ctime back, so the "unchanged" case also requires that a recent change is judged by mtime and
  // not by ctime.
  const timespec old_times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  auto set_old = [&] { return utimensat(AT_FDCWD, path.c_str(), old_times, 0) == 0; };
  auto write = [&](const std::string& file, const char* text) {
    // The text is buffered, so a failed write may show only in the result of fclose.
    FILE* f = fopen(file.c_str(), "w");
    return f != nullptr && fputs(text, f) >= 0 && fclose(f) == 0;
  };
  const struct {
    const char* name;
    bool settled;  // the file's mtime is a minute old when first read
    std::function<bool(const std::string& path)> change;
    bool sees_change;
  } cases[] = {
      {"unchanged", true, [](const std::string&) { return true; }, false},
      {"never kept while recently changed", false, [](const std::string&) { return true; }, true},
      {"a new file of the same size and mtime renamed in place", true,
       [&](const std::string& file) {
         // "BBBB" is as long as "AAAA" and gets the same mtime, so neither size nor mtime tells
         // the two files apart.
         const std::string next = file + ".new";
         return write(next, "BBBB") && utimensat(AT_FDCWD, next.c_str(), old_times, 0) == 0 &&
                rename(next.c_str(), file.c_str()) == 0;
       },
       true},
      {"rewritten in place with the same size", true,
       [&](const std::string& file) { return write(file, "BBBB"); }, true},
      {"a line added", true,
       [](const std::string& file) {
         FILE* f = fopen(file.c_str(), "a");
         return f != nullptr && fputs("C\n", f) >= 0 && fclose(f) == 0;
       },
       true},
      {"removed", true, [](const std::string& file) { return unlink(file.c_str()) == 0; }, true},
  };
  for (const auto& c : cases) {
    fake::Reset();
    request_.context().session_file = path;
    ASSERT_TRUE(write(path, "AAAA")) << c.name;
    if (c.settled) {
      ASSERT_TRUE(set_old()) << c.name;
    }
    fake::Sys().login_log = {{1, "t", "h", "amy", "first", HTTP}};
    SessionList first;
    ASSERT_TRUE(GetHttpSessions(&request_, first)) << c.name;
    ASSERT_EQ(first.size(), 1u) << c.name;
    EXPECT_EQ(first.front().descr, "first") << c.name;

    // The library would now give other rows; only a changed file makes the module ask it again.
    fake::Sys().login_log = {{2, "t", "h", "bob", "second", HTTP}, {3, "t", "h2", "bob", "third", HTTP}};
    ASSERT_TRUE(c.change(path)) << c.name;
    SessionList second(1);
    second.front().who = "service-row";
    ASSERT_TRUE(GetHttpSessions(&request_, second)) << c.name;
    // The service row plus bob from "h" and bob from "h2" makes 3; the service row plus the kept
    // row of amy makes 2.
    ASSERT_EQ(second.size(), c.sees_change ? 3u : 2u) << c.name;
    EXPECT_EQ(second.front().who, "service-row") << c.name;
    EXPECT_EQ(std::next(second.begin())->descr, c.sees_change ? "second" : "first") << c.name;
    EXPECT_EQ(fake::Sys().login_log_calls, c.sees_change ? 2 : 1) << c.name;
    // The result is ignored because the "removed" case has already deleted the file.
    unlink(path.c_str());
  }
}

// Calls share the kept rows instead of copying them; a call that holds them keeps its rows as they were
// when the file changes and the next call reads the new ones.
TEST_F(WebSessionsTest, KeptRowsAreSharedAndHeldRowsOutliveAChange) {
  const kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string path = root.Path("sessions");
  const timespec old_times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  // The file is dated a minute back after each write. With a fresh mtime the rows would not be
  // kept, and the second read could not return the same pointer as the first.
  auto write_old = [&](const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    return f != nullptr && fputs(text, f) >= 0 && fclose(f) == 0 &&
           utimensat(AT_FDCWD, path.c_str(), old_times, 0) == 0;
  };
  request_.context().session_file = path;
  ASSERT_TRUE(write_old("AAAA"));
  fake::Sys().login_log = {{1, "t", "h", "amy", "first", HTTP}};
  std::shared_ptr<const std::vector<Session>> first, again, changed;
  ASSERT_TRUE(GetHttpSessionRows(&request_, &first));
  ASSERT_TRUE(GetHttpSessionRows(&request_, &again));
  ASSERT_NE(first, nullptr);
  // This compares pointers, not contents: both calls must hand out the same vector.
  EXPECT_EQ(again, first);

  fake::Sys().login_log = {{2, "t", "h", "bob", "second", HTTP}};
  // Both texts get the same mtime, but the size grows from four bytes to six.
  ASSERT_TRUE(write_old("BBBBBB"));
  ASSERT_TRUE(GetHttpSessionRows(&request_, &changed));
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, first);
  ASSERT_EQ(changed->size(), 1u);
  EXPECT_EQ(changed->front().descr, "second");
  // The first pointer is still held here, so the new read must build another vector and not refill
  // this one.
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().descr, "first");
  EXPECT_EQ(first->front().who, "amy");
  unlink(path.c_str());
}

// The equal case must give false, because sorting needs a strict order in which no row comes
// before itself.
TEST(HttpSessionCmpTest, OrdersByUserThenAddressThenPid) {
  auto row = [](const char* who, const char* from, unsigned int pid) {
    Session s;
    s.who = who;
    s.from = from;
    s.pid = pid;
    return s;
  };
  static const struct {
    const char* label;
    Session a;
    Session b;
    bool a_first;
  } cases[] = {
      {"user first", row("amy", "z", 9), row("bob", "a", 1), true},
      {"bytes, not case", row("bob", "a", 1), row("Zed", "a", 1), false},
      {"shorter user first", row("ann", "z", 9), row("anna", "a", 1), true},
      {"then address", row("bob", "h1", 9), row("bob", "h2", 1), true},
      {"then pid", row("bob", "h", 2), row("bob", "h", 3), true},
      {"pid unsigned", row("bob", "h", 4294967295u), row("bob", "h", 3), false},
      {"equal", row("bob", "h", 3), row("bob", "h", 3), false},
  };
  // "Zed" comes before "bob" because the byte of 'Z' is smaller than that of 'b'. The pid
  // 4294967295 would be -1 as a signed int and would wrongly sort before 3.
  for (const auto& c : cases) EXPECT_EQ(HttpSessionCmp(c.a, c.b), c.a_first) << c.label;
}

}  // namespace
