// Finding web sessions in a real session file and removing them: matching by user and address, the
// critical section, unreadable and malformed files, line keys, and access-time files that may be
// deleted and those that may not.
#include "termination/web_session_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_syslib.h"
#include "recording_host.h"
#include "session_line.h"
#include "temp_root.h"

namespace {

using Ids = std::list<std::string>;

// Drives FindHttpKickSessions and KickHttpSessions, the two steps of ending web sessions, against
// a real session file and access-time folder, while the critical section, line removal and syslog
// are fakes that record their calls. The find step fills session_ids in each kick record; the kick
// step takes those ids, removes their lines and deletes their access-time files. Tests of the
// second step alone set session_ids by hand. The fixture holds the paths that both steps reach
// through the request, and checks after each test that no section or record object is left over.
struct Line {
  const char* id;
  const char* user;
  const char* client;
};

// Without its line end, which WriteSessionFile adds.
std::string SessionLine(const Line& line) {
  std::string text = kalotest::SessionLine(line.id, line.user, line.client);
  text.pop_back();
  return text;
}

// With ignore_from false an empty from is still compared as an address, so a test for any address
// must pass true.
HttpKickSession Kick(const std::string& who, const std::string& from, bool ignore_from = false,
                     bool any_case = false) {
  HttpKickSession kick;
  kick.ignore_from = ignore_from;
  kick.any_case = any_case;
  kick.who = who;
  kick.from = from;
  return kick;
}

// Uses lstat, so a link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path) { std::ofstream(path) << ""; }

class WebSessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    ASSERT_TRUE(root_.ok());
    dir_ = root_.path();
    // The code under test learns the session file's path from the request context. The access-time
    // folder's path is that path plus ".access.time", so a test that moves the session file must
    // make a new folder beside it.
    request_.context().session_file = dir_ + "/sessions";
    access_dir_ = request_.context().session_file + ".access.time";
    ASSERT_EQ(mkdir(access_dir_.c_str(), 0700), 0);
  }
  void TearDown() override {
    EXPECT_EQ(fake::Sys().open_sections, 0) << "critical section left taken";
    EXPECT_EQ(fake::Sys().records_alive, 0) << "record object not released";
  }

  // Replaces the whole file on each call. An empty string in lines becomes an empty line, which
  // the malformed-line test relies on.
  void WriteSessionFile(const std::vector<std::string>& lines) {
    std::ofstream out(request_.context().session_file);
    for (const std::string& line : lines) out << line << "\n";
  }
  void WriteSessions(const std::vector<Line>& lines) {
    std::vector<std::string> texts;
    for (const Line& line : lines) texts.push_back(SessionLine(line));
    WriteSessionFile(texts);
  }
  // Lists the keys in call order, including those whose removal was made to fail, and checks on
  // the way that each call named this test's session file.
  std::vector<std::string> RemovedKeys() const {
    std::vector<std::string> keys;
    for (const fake::SetLineCall& call : fake::Sys().set_line_calls) {
      EXPECT_EQ(call.path, request_.context().session_file);
      keys.push_back(call.key);
    }
    return keys;
  }

  kalotest::TempRoot root_;
  std::string dir_;
  std::string access_dir_;
  kalotest::RecordingRequest request_;
};

TEST_F(WebSessionStoreTest, GivesEachSessionToTheFirstRecordItMatches) {
  // The sessions differ from s1 in one respect at a time: s2 in user, s3 in address, s4 in letter
  // case. s5 repeats s1's user and address, s6 has a longer name that starts like bob, and s7
  // starts with a two-byte UTF-8 letter.
  WriteSessions({{"s1", "bob", "192.0.2.7"},
                 {"s2", "alice", "192.0.2.7"},
                 {"s3", "bob", "192.0.2.8"},
                 {"s4", "Bob", "192.0.2.7"},
                 {"s5", "bob", "192.0.2.7"},
                 {"s6", "BOBBY", "192.0.2.7"},
                 {"s7", "\xc3\x89lodie", "192.0.2.7"}});
  // Each expected entry holds the ids of the record at the same position. In "any address wins
  // first" the first record takes s1, s3 and s5, so the second gets nothing although s3 has its
  // address. Ignoring case folds ASCII letters only: the bytes c3 89 and c3 a9 are the two cases
  // of one letter, yet they do not match, while c3 89 followed by LODIE matches s7.
  static const struct {
    const char* name;
    std::vector<HttpKickSession> kicks;
    std::vector<Ids> expected;
  } cases[] = {
      {"one user and address", {Kick("bob", "192.0.2.7")}, {{"s1", "s5"}}},
      {"same record twice", {Kick("bob", "192.0.2.7"), Kick("bob", "192.0.2.7")}, {{"s1", "s5"}, {}}},
      {"any address", {Kick("bob", "", true)}, {{"s1", "s3", "s5"}}},
      {"any address wins first", {Kick("bob", "", true), Kick("bob", "192.0.2.8")}, {{"s1", "s3", "s5"}, {}}},
      {"user case", {Kick("BOB", "192.0.2.7"), Kick("Bob", "192.0.2.7")}, {{}, {"s4"}}},
      {"address exact", {Kick("bob", "192.0.2.70"), Kick("alice", "")}, {{}, {}}},
      {"any case, any address", {Kick("BOB", "", true, true)}, {{"s1", "s3", "s4", "s5"}}},
      {"any case, one address", {Kick("bob", "192.0.2.7", false, true)}, {{"s1", "s4", "s5"}}},
      {"any case first",
       {Kick("Bob", "", true, true), Kick("bob", "", true)},
       {{"s1", "s3", "s4", "s5"}, {}}},
      {"any case, not a prefix", {Kick("bobb", "", true, true)}, {{}}},
      {"any case, ASCII letters only", {Kick("\xc3\xa9LODIE", "", true, true)}, {{}}},
      {"any case, the same non-ASCII letter", {Kick("\xc3\x89LODIE", "", true, true)}, {{"s7"}}},
      {"empty list", {}, {}},
  };
  for (const auto& c : cases) {
    // A new list for each case, since the find step writes its results into the records.
    HttpKickSessionList list(c.kicks.begin(), c.kicks.end());
    EXPECT_TRUE(FindHttpKickSessions(&request_, list)) << c.name;
    std::vector<Ids> got;
    for (const HttpKickSession& kick : list) got.push_back(kick.session_ids);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(WebSessionStoreTest, TakesTheCriticalSectionForEachStep) {
  WriteSessions({{"s1", "bob", "192.0.2.7"}});
  HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
  EXPECT_TRUE(FindHttpKickSessions(&request_, list));
  EXPECT_TRUE(KickHttpSessions(&request_, list));
  // One section for the find and one for the kick: the section is not held between the two steps.
  EXPECT_EQ(fake::Sys().begin_calls, 2);
  EXPECT_EQ(fake::Sys().end_calls, 2);
  EXPECT_EQ(fake::Sys().begin_keys, (std::vector<int>{42, 42}));
  EXPECT_EQ(fake::Sys().begin_timeouts, (std::vector<int>{60000, 60000}));
}

TEST_F(WebSessionStoreTest, ASectionNotTakenReadsAndRemovesNothing) {
  WriteSessions({{"s1", "bob", "192.0.2.7"}});
  fake::Sys().begin_result = -1;
  HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
  EXPECT_FALSE(FindHttpKickSessions(&request_, list));
  EXPECT_TRUE(fake::Logged("Fail at KaloCgiBeginCriticalSection"));
  EXPECT_TRUE(list.front().session_ids.empty());
  // The failed find left no ids, so one is set by hand; otherwise the kick would have nothing to
  // remove and the empty set_line_calls would prove nothing.
  list.front().session_ids = {"s1"};
  // Emptied so that the next check sees only what the kick logs: a section not taken is logged by
  // the find but not by the kick.
  fake::Sys().syslog.clear();
  EXPECT_FALSE(KickHttpSessions(&request_, list));
  EXPECT_TRUE(fake::Sys().syslog.empty());
  EXPECT_TRUE(fake::Sys().set_line_calls.empty());
  // A section that was never taken must not be ended either.
  EXPECT_EQ(fake::Sys().end_calls, 0);
}

TEST_F(WebSessionStoreTest, AFileThatCannotBeReadFailsTheRead) {
  const std::string& path = request_.context().session_file;
  // A valid file with a matching session is moved aside to serve as the link's target. If the link
  // were followed, s1 would turn up in session_ids.
  WriteSessionFile({SessionLine({"s1", "bob", "192.0.2.7"})});
  const std::string real = dir_ + "/real-sessions";
  ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);
  static const struct {
    const char* name;
    mode_t type;  // what stands at the path in place of a file
  } cases[] = {{"folder", S_IFDIR}, {"FIFO", S_IFIFO}, {"link to a session file", S_IFLNK}};
  for (const auto& c : cases) {
    fake::Reset();
    // Clears what the previous case left: unlink removes a FIFO or a link, rmdir a folder. The
    // call that does not fit just fails, and in the first case both do because the file was
    // renamed away, so neither result is checked.
    unlink(path.c_str());
    rmdir(path.c_str());
    const int made = c.type == S_IFDIR   ? mkdir(path.c_str(), 0700)
                     : c.type == S_IFIFO ? mkfifo(path.c_str(), 0600)
                                         : symlink(real.c_str(), path.c_str());
    ASSERT_EQ(made, 0) << c.name;
    HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
    EXPECT_FALSE(FindHttpKickSessions(&request_, list)) << c.name;
    EXPECT_TRUE(fake::Logged("Fail to open file " + path)) << c.name;
    // The section is ended on the failure path too.
    EXPECT_EQ(fake::Sys().end_calls, 1) << c.name;
    EXPECT_TRUE(list.front().session_ids.empty()) << c.name << ": nothing read through it";
    // Nothing was collected, so there is nothing to remove.
    EXPECT_TRUE(KickHttpSessions(&request_, list)) << c.name;
    EXPECT_TRUE(fake::Sys().set_line_calls.empty()) << c.name;
  }
}

// There is no session file before the first web login; it holds no sessions, as the library reads it.
TEST_F(WebSessionStoreTest, AMissingFileHoldsNoSessions) {
  // SetUp makes the access-time folder but no session file, so nothing stands at the path here.
  HttpKickSessionList list = {Kick("bob", "192.0.2.7"), Kick("alice", "", true)};
  EXPECT_TRUE(FindHttpKickSessions(&request_, list));
  EXPECT_TRUE(fake::Sys().syslog.empty());
  EXPECT_EQ(fake::Sys().end_calls, 1) << "the section is left";
  for (const HttpKickSession& kick : list) EXPECT_TRUE(kick.session_ids.empty());
  EXPECT_TRUE(KickHttpSessions(&request_, list));
  EXPECT_TRUE(fake::Sys().set_line_calls.empty());
  EXPECT_FALSE(Exists(request_.context().session_file)) << "reading makes no file";
}

TEST_F(WebSessionStoreTest, AMalformedLineStopsTheReadButKeepsWhatCameBefore) {
  static const struct {
    const char* name;
    std::string bad_line;
  } cases[] = {
      {"not json", "garbage"},
      {"no user", "\"s9\":{\"client\":\"192.0.2.7\"}"},
      {"empty line", ""},
      // Read in pieces of 640 characters, none of which is a record.
      {"longer than 640", SessionLine({"s9", "bob", "192.0.2.7"}).insert(85, std::string(700, 'x'))},
  };
  for (const auto& c : cases) {
    fake::Reset();
    // The bad line sits between two sessions that both match. Only s1 may be collected: s2 comes
    // after the point where reading stops.
    WriteSessionFile(
        {SessionLine({"s1", "bob", "192.0.2.7"}), c.bad_line, SessionLine({"s2", "bob", "192.0.2.7"})});
    HttpKickSessionList list = {Kick("bob", "", true)};
    EXPECT_FALSE(FindHttpKickSessions(&request_, list)) << c.name;
    EXPECT_TRUE(fake::Logged("Session File " + request_.context().session_file + " format error")) << c.name;
    EXPECT_EQ(list.front().session_ids, Ids{"s1"}) << c.name;
    EXPECT_EQ(fake::Sys().records_alive, 0) << c.name;
    // A false result from the find does not void what it collected, so the kick still removes s1.
    EXPECT_TRUE(KickHttpSessions(&request_, list)) << c.name;
    EXPECT_EQ(RemovedKeys(), std::vector<std::string>{"\"s1\""}) << c.name;
  }
}

TEST_F(WebSessionStoreTest, RemovesTheLineByItsJsonKeyAndTheAccessTimeFile) {
  // The key is the id as a JSON string with its quotes, and the file name is that key without the
  // outer quotes but with the escapes kept. The id a"b thus gives a file name of four characters:
  // a, backslash, quote, b.
  static const struct {
    const char* id;
    const char* key;
    const char* file_name;
  } cases[] = {
      {"AbCdEfGhIjKlMnOpQrStUvWxYz012345-_", "\"AbCdEfGhIjKlMnOpQrStUvWxYz012345-_\"",
       "AbCdEfGhIjKlMnOpQrStUvWxYz012345-_"},
      {"a\"b", "\"a\\\"b\"", "a\\\"b"},
      {"a\\b", "\"a\\\\b\"", "a\\\\b"},
  };
  for (const auto& c : cases) {
    fake::Reset();
    Touch(access_dir_ + "/" + c.file_name);
    HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
    list.front().session_ids = {c.id};
    EXPECT_TRUE(KickHttpSessions(&request_, list)) << c.id;
    EXPECT_EQ(RemovedKeys(), std::vector<std::string>{c.key}) << c.id;
    EXPECT_FALSE(Exists(access_dir_ + "/" + c.file_name)) << c.id;
  }
}

TEST_F(WebSessionStoreTest, AFailedLineRemovalStillDeletesTheAccessTimeFileAndGoesOn) {
  Touch(access_dir_ + "/s1");
  Touch(access_dir_ + "/s2");
  Touch(access_dir_ + "/s3");
  // Fails the middle one of three removals, so the test shows that both the rest of the same
  // record and the next record are still handled.
  fake::Sys().set_line_fails = {"\"s2\""};
  HttpKickSessionList list = {Kick("bob", "192.0.2.7"), Kick("ann", "192.0.2.9")};
  list.front().session_ids = {"s1", "s2"};
  list.back().session_ids = {"s3"};
  // One failed line makes the whole result false, even though the other two were removed.
  EXPECT_FALSE(KickHttpSessions(&request_, list));
  EXPECT_TRUE(fake::Logged("Fail to write file " + request_.context().session_file));
  EXPECT_EQ(RemovedKeys(), (std::vector<std::string>{"\"s1\"", "\"s2\"", "\"s3\""}));
  for (const char* name : {"s1", "s2", "s3"}) EXPECT_FALSE(Exists(access_dir_ + "/" + name)) << name;
}

TEST_F(WebSessionStoreTest, ANameFromTheFileNeverReachesOutsideTheAccessTimeFolder) {
  // Stands beside the access-time folder, exactly where "../victim" would lead from inside it.
  Touch(dir_ + "/victim");
  ASSERT_EQ(mkdir((access_dir_ + "/a").c_str(), 0700), 0);
  // Lies inside the folder but one level down, so an id with a slash is refused even when it would
  // not leave the folder.
  Touch(access_dir_ + "/a/b");
  static const char* const ids[] = {"../victim", "a/b", ".", "..", "", "../../victim"};
  for (const char* id : ids) {
    HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
    list.front().session_ids = {id};
    // Skipping the file of such an id does not count as a failure.
    EXPECT_TRUE(KickHttpSessions(&request_, list)) << id;
  }
  EXPECT_TRUE(Exists(dir_ + "/victim"));
  EXPECT_TRUE(Exists(access_dir_ + "/a/b"));
  EXPECT_TRUE(Exists(access_dir_ + "/a"));
  EXPECT_TRUE(Exists(access_dir_));
}

TEST_F(WebSessionStoreTest, AnAccessTimePathCutShortIsNotDeleted) {
  // A session file deep enough that its access-time path passes the 4096-byte buffer.
  std::string deep = dir_;
  // Each step adds 201 characters, so deep ends between 3800 and 4000 long. That leaves room for
  // the session file and its folder to be made, while a long id can still take the full path past
  // the limit.
  while (deep.size() < 3800) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  request_.context().session_file = deep + "/sessions";
  const std::string access_dir = request_.context().session_file + ".access.time";
  ASSERT_EQ(mkdir(access_dir.c_str(), 0700), 0);
  const std::string id(250, 'i');
  const std::string full = access_dir + "/" + id;
  // Guards the setup: how long deep gets depends on the temporary folder's own path, and without
  // an overlong path the test would show nothing.
  ASSERT_GT(full.size(), 4095u);
  // What a 4096-byte buffer keeps, leaving one byte for the terminator. If deep is 3900 long, full
  // has 4172 characters and cut ends after 173 of the 250 letters of the id, which is a valid name
  // for another file in the same folder.
  const std::string cut = full.substr(0, 4095);
  Touch(cut);
  ASSERT_TRUE(Exists(cut));
  HttpKickSessionList list = {Kick("bob", "192.0.2.7")};
  list.front().session_ids = {id};
  EXPECT_TRUE(KickHttpSessions(&request_, list));
  // Deleting by the shortened path would have removed this file, which belongs to a different id.
  EXPECT_TRUE(Exists(cut));
}

TEST_F(WebSessionStoreTest, NothingToRemoveStillTakesTheSection) {
  HttpKickSessionList list;
  EXPECT_TRUE(KickHttpSessions(&request_, list));
  // The section is taken before the list is looked at, so even an empty list costs one begin and
  // one end.
  EXPECT_EQ(fake::Sys().begin_calls, 1);
  EXPECT_EQ(fake::Sys().end_calls, 1);
}

}  // namespace
