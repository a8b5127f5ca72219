// entry.cgi's session store on a temporary root: what a login writes, what a lookup accepts, what an
// end removes, and that the lines of other sessions are kept as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "host/cgi/random_text.h"
#include "host/cgi/session_store.h"
#include "kalo/kalo_sys.h"
#include "session_line.h"
#include "temp_root.h"

namespace kalocgi {
namespace {

// Runs a SessionStore on a new temporary root for each test and checks its work through the files
// themselves. A session lives in two places: a keyed line in run/sessions, and a file named after
// its id in run/sessions.access.time whose time tells how long it has been idle. Create makes
// both, Find judges by both, and Remove takes both away. The tests also write or drop lines
// directly, as another program would, and set file times back instead of waiting.
class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test works without its own
    // root.
    ASSERT_TRUE(root_.ok());
    // The critical section's lock file lies under the library's root.
    ASSERT_EQ(setenv("KALO_ROOT", root_.path().c_str(), 1), 0);
  }

  std::string Sessions() const { return root_.ReadFile("run/sessions"); }
  bool HasAccessFile(const std::string& id) const {
    return access(root_.Path("run/sessions.access.time/" + id).c_str(), F_OK) == 0;
  }
  // Makes the session look idle for the given number of seconds by moving both the access and the
  // modification time back; 0 makes it fresh again. A failed ASSERT here returns from Age alone,
  // and the calling test goes on.
  void Age(const std::string& id, long long seconds) const {
    struct timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path("run/sessions.access.time/" + id).c_str(), times, 0), 0);
  }

  // Must stay declared before store_: members are initialised in that order, and store_ is built
  // from this root's path.
  kalotest::TempRoot root_;
  SessionStore store_ = SessionStore::ForRoot(root_.path());
};

// In seconds. The tests keep some distance from the limit on both sides, so that a slow run
// doesn't tip a result.
constexpr long long kIdle = 900;

TEST_F(SessionStoreTest, CreateWritesALineThatFindReadsBack) {
  WebSession made;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "Firefox on Linux", &made));
  EXPECT_TRUE(IsSessionId(made.id));
  EXPECT_TRUE(IsSessionId(made.token));
  EXPECT_EQ(made.seq, 1u);
  const std::string line = Sessions();
  // rfind(text, 0) == 0 means "starts with". The comparison stops before the login time, which
  // changes with the clock.
  EXPECT_EQ(
      line.rfind(SessionKey(made.id) + "{\"user\":\"alice\",\"client\":\"192.0.2.7\",\"login_time\":", 0), 0u)
      << line;
  EXPECT_NE(line.find(",\"seq\":1,\"agent\":\"Firefox on Linux\"}\n"), std::string::npos) << line;

  WebSession found;
  ASSERT_EQ(store_.Find(made.id, kIdle, &found), SessionLookup::kFound);
  EXPECT_EQ(found.user, "alice");
  EXPECT_EQ(found.client, "192.0.2.7");
  // Find has to return the very token that Create handed out, although the form pinned in
  // SessionLineTest has no field for it.
  EXPECT_EQ(found.token, made.token);
}

// These texts still have the form of an id: a 43-character id cut to 42 or grown to 44 is within
// the allowed lengths, and the token has the same form. The refusal must therefore come from
// comparing the whole id and not from the form check.
TEST_F(SessionStoreTest, FindTakesOnlyTheWholeId) {
  WebSession made;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &made));
  WebSession found;
  static const struct {
    const char* label;
    std::string id;
  } cases[] = {
      {"cut short", made.id.substr(0, made.id.size() - 1)},
      {"longer", made.id + "A"},
      {"another first letter", std::string(1, made.id[0] == 'a' ? 'b' : 'a') + made.id.substr(1)},
      {"the token", made.token},
  };
  for (const auto& c : cases) EXPECT_EQ(store_.Find(c.id, kIdle, &found), SessionLookup::kNone) << c.label;
}

TEST_F(SessionStoreTest, RemoveEndsOneSessionAndKeepsTheOtherLines) {
  const std::string foreign =
      "\"someone-elses-line-0123456789abcdefghij\":{\"user\":\"bob\",\"client\":\"x\"}\n";
  // Written before the logins, so it must stay at the very start of the file. It lacks fields the
  // store writes itself, so a store that rebuilt lines from parsed values would change it.
  ASSERT_TRUE(root_.WriteFile("run/sessions", foreign, 0600));
  WebSession first, second;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &first));
  ASSERT_TRUE(store_.Create("bob", "192.0.2.8", "curl", &second));
  const std::string before = Sessions();

  ASSERT_TRUE(store_.Remove(first.id));
  WebSession found;
  EXPECT_EQ(store_.Find(first.id, kIdle, &found), SessionLookup::kNone);
  EXPECT_FALSE(HasAccessFile(first.id));
  EXPECT_EQ(store_.Find(second.id, kIdle, &found), SessionLookup::kFound);
  // Exactly the first session's line went.
  const size_t start = before.find(SessionKey(first.id));
  ASSERT_NE(start, std::string::npos);
  std::string expected = before;
  // The length includes the newline: for a line starting at 70 with its newline at 200 it is 200 -
  // 70 + 1 = 131 bytes. Without the + 1 an empty line would be expected in its place.
  expected.erase(start, before.find('\n', start) - start + 1);
  EXPECT_EQ(Sessions(), expected);
  EXPECT_EQ(Sessions().rfind(foreign, 0), 0u);
}

TEST_F(SessionStoreTest, LoginNumbersAreNotGivenTwice) {
  // A session another program wrote, with its own number.
  ASSERT_TRUE(root_.WriteFile(
      "run/sessions",
      kalotest::SessionLine("demo-session-0123456789abcdefghijklmnop", "bob", "192.0.2.11", 1, 41, "curl"),
      0600));
  WebSession a, b;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &a));
  // One above the 41 already in the file, though that number came from elsewhere.
  EXPECT_EQ(a.seq, 42u);
  ASSERT_TRUE(store_.Remove(a.id));
  // Empties the file so that no line can supply the last number. The 43 below is only reached if
  // the store remembers the 42 outside run/sessions.
  ASSERT_TRUE(root_.WriteFile("run/sessions", "", 0600));
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &b));
  EXPECT_EQ(b.seq, 43u) << "the number of an ended session is not used again";
}

TEST_F(SessionStoreTest, ABrokenLineOfAnotherSessionStopsNoLogin) {
  const std::string broken = "this is no record\n";
  ASSERT_TRUE(root_.WriteFile("run/sessions", broken, 0600));
  WebSession made, found;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &made));
  EXPECT_EQ(store_.Find(made.id, kIdle, &found), SessionLookup::kFound);
  EXPECT_EQ(Sessions().rfind(broken, 0), 0u) << "the broken line is kept as it was";
}

TEST_F(SessionStoreTest, IdleSessionsExpireAndOnlyIdleOnesAreRemoved) {
  WebSession made, found;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &made));
  // 840 seconds, still under the limit of 900.
  Age(made.id, kIdle - 60);
  EXPECT_EQ(store_.Find(made.id, kIdle, &found), SessionLookup::kFound);
  // True here means that the call went well, not that something was removed.
  ASSERT_TRUE(store_.RemoveIfIdle(made.id, kIdle));
  EXPECT_TRUE(HasAccessFile(made.id)) << "a session in use is not removed";

  Age(made.id, kIdle + 60);
  EXPECT_EQ(store_.Find(made.id, kIdle, &found), SessionLookup::kExpired);
  // Finding a session expired doesn't delete it; the touch can only bring it back because its line
  // and its file are still there.
  ASSERT_TRUE(store_.Touch(made.id));
  EXPECT_EQ(store_.Find(made.id, kIdle, &found), SessionLookup::kFound) << "a touch makes it fresh";

  Age(made.id, kIdle + 60);
  ASSERT_TRUE(store_.RemoveIfIdle(made.id, kIdle));
  EXPECT_FALSE(HasAccessFile(made.id));
  EXPECT_EQ(Sessions().find(made.id), std::string::npos);
}

TEST_F(SessionStoreTest, MissingAndUnreadableSessionFiles) {
  WebSession found;
  const std::string id(43, 'a');
  EXPECT_EQ(store_.Find(id, kIdle, &found), SessionLookup::kNone) << "no file holds no session";
  // A folder in the file's place makes reading fail even for root, which file permissions would
  // not. The result must be kFailed and not kNone, so a caller can tell a fault from a session
  // that doesn't exist.
  ASSERT_TRUE(root_.MakeFolder("run/sessions"));
  EXPECT_EQ(store_.Find(id, kIdle, &found), SessionLookup::kFailed);
  WebSession made;
  EXPECT_FALSE(store_.Create("alice", "192.0.2.7", "curl", &made));
}

TEST_F(SessionStoreTest, TooLongALineIsNotWritten) {
  WebSession made;
  EXPECT_FALSE(store_.Create(std::string(700, 'a'), "192.0.2.7", "curl", &made));
  EXPECT_EQ(Sessions(), "");
  struct stat st;
  // The folder is there although the session was refused. Its mode lets only the owner in, which
  // matters because the file names inside are session ids.
  ASSERT_EQ(stat(root_.Path("run/sessions.access.time").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A process keeps the session file's lines while the file stays the same: every change of it is seen
// at the next lookup, and an ended or expired session is never found in the kept lines.
TEST_F(SessionStoreTest, KeptSessionLinesSeeEveryChangeOfTheFile) {
  const std::string path = root_.Path("run/sessions");
  // The file's time put some seconds back, as a file that has not changed for a while (then kept).
  const struct timespec settled = {time(nullptr) - 10, 0};
  // Every version of the file gets the same time stamp, so the modification time can't give a
  // change away and the store has to notice it by something else.
  const auto settle = [&path, &settled] {
    const struct timespec times[2] = {settled, settled};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto user_of = [this](const std::string& id) {
    WebSession found;
    switch (store_.Find(id, kIdle, &found)) {
      case SessionLookup::kFound:
        return found.user;
      case SessionLookup::kExpired:
        return std::string("expired");
      case SessionLookup::kNone:
        return std::string("none");
      case SessionLookup::kFailed:
        break;
    }
    return std::string("failed");
  };
  WebSession alice, bob, dave;
  ASSERT_TRUE(store_.Create("alice", "192.0.2.7", "curl", &alice));
  ASSERT_TRUE(store_.Create("bob", "192.0.2.8", "curl", &bob));
  ASSERT_TRUE(store_.Create("dave", "192.0.2.9", "curl", &dave));
  settle();
  // These lookups let the store keep the lines; without them the later ones would simply read the
  // file afresh and prove nothing.
  ASSERT_EQ(user_of(alice.id), "alice");
  ASSERT_EQ(user_of(bob.id), "bob");

  // Only the line goes, as another program may drop it: its access-time file stays.
  ASSERT_GE(ORVEXFileSetLine(path.c_str(), SessionKey(alice.id).c_str(), nullptr, 0), 0);
  settle();
  EXPECT_EQ(user_of(alice.id), "none");
  ASSERT_TRUE(store_.Remove(bob.id));
  settle();
  EXPECT_EQ(user_of(bob.id), "none");
  EXPECT_EQ(user_of(dave.id), "dave");
  // run/sessions doesn't change here, so the idle time has to be read anew at each lookup and not
  // kept with the lines.
  Age(dave.id, kIdle + 5);
  EXPECT_EQ(user_of(dave.id), "expired");
  Age(dave.id, 0);

  // Another file renamed over it, then another written over it in place: the same size and time.
  std::string text = Sessions();
  const size_t name = text.find("\"dave\"");
  ASSERT_NE(name, std::string::npos);
  // name + 1 skips the quote. The new name also has four letters, which keeps the file's size the
  // same.
  text.replace(name + 1, 4, "erin");
  ASSERT_TRUE(root_.WriteFile("run/sessions.new", text, 0600));
  ASSERT_EQ(rename(root_.Path("run/sessions.new").c_str(), path.c_str()), 0);
  settle();
  EXPECT_EQ(user_of(dave.id), "erin");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  text.replace(name + 1, 4, "fran");
  ASSERT_TRUE(root_.WriteFile("run/sessions", text, 0600));
  settle();
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // Proves that the case is the intended one: inode, size and modification time are all unchanged,
  // so a store comparing just these three would still answer "erin".
  ASSERT_TRUE(after.st_ino == before.st_ino && after.st_size == before.st_size &&
              after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
              after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
  EXPECT_EQ(user_of(dave.id), "fran");
}

}  // namespace
}  // namespace kalocgi
