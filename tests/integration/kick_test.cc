// The method "kick_connection" end to end: kalo-webapi and the built module end real fake server
// processes that the test started, confirmed against a real connection log, and remove web sessions
// from a real session file and its access-time folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "termination_fixture.h"

namespace {

using termtest::EndSignal;
using termtest::SessionId;
using termtest::SessionLine;
using termtest::WasLeftRunning;

// Each test starts fake servers, enters their pids in the connection log or writes session lines,
// sends the request through Call and then judges what really happened: the signal that ended a
// process, the exact text of the session file, and the error code. A server has to be started
// first, because its pid goes into both the log row and the request. Most checks pair a target
// that must go with near misses that must stay.
class KickTest : public termtest::TerminationTest {};

TEST_F(KickTest, EndsOnlyServerProcessesThatFitTheirService) {
  static const struct {
    const char* label;
    const char* name;
    const char* cmdline;
    bool ignore_term;
    const char* type;
    int end_signal;  // 0: left running
  } cases[] = {
      {"CIFS served by smbd", "smbd", "", false, "CIFS", SIGTERM},
      {"CIFS pid now of another program", "worker", "", false, "CIFS", 0},
      {"smbd ignoring SIGTERM", "smbd", "", true, "CIFS", SIGKILL},
      {"SFTP in sshd with internal-sftp", "sshd", "sshd: bob internal-sftp", false, "SFTP", SIGTERM},
      {"sshd without internal-sftp", "sshd", "/usr/sbin/sshd -D", false, "SFTP", 0},
      {"SSH served by sshd", "sshd", "", false, "SSH", SIGTERM},
      {"NFS never signalled", "nfsd", "", false, "NFS", 0},
  };
  // The servers stay owned here until the test ends, since their outcome is read only after the
  // one request for all of them.
  std::vector<std::unique_ptr<kalotest::FakeServer>> servers;
  std::string elements;
  int n = 0;
  for (const auto& c : cases) {
    servers.push_back(StartServer(c.name, c.cmdline, c.ignore_term));
    ASSERT_NE(servers.back(), nullptr) << c.label;
    const std::string from = "192.0.2." + std::to_string(++n);
    // The log row and the request element are built from the same four values, so every element
    // matches the log and only the process itself can make the outcome differ.
    AddConnection(servers.back()->pid(), c.type, "bob", from);
    elements += (elements.empty() ? "" : ",") + ServiceElement(servers.back()->pid(), c.type, "bob", from);
  }
  // All in one request: one wait for them all, and each process's own name decides.
  const termtest::Answer answer = Call("kick_connection", {"service_conn=[" + elements + "]"});
  // Success is expected even though three of the seven processes are left running: an element
  // whose process does not fit is no error.
  EXPECT_TRUE(answer.success()) << answer.run.Describe();
  for (size_t i = 0; i < servers.size(); ++i) {
    if (cases[i].end_signal == 0) {
      EXPECT_TRUE(WasLeftRunning(*servers[i])) << cases[i].label;
    } else {
      // The server that ignores SIGTERM must end by SIGKILL, while the others must end by SIGTERM
      // alone, which shows that the stronger signal is kept for those that need it.
      EXPECT_EQ(EndSignal(*servers[i], 30), cases[i].end_signal) << cases[i].label;
    }
  }
}

// Every bad element departs from the single log row in one respect: another user, address or type,
// a pid that is text, fractional, negative or absent, a user that is an object, or an element that
// is no object at all.
TEST_F(KickTest, ARequestNamesAConnectionOnlyAsTheLiveLogHasIt) {
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  ASSERT_NE(smbd, nullptr);
  const std::string pid = std::to_string(smbd->pid());
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");
  static const char* const bad_elements[] = {
      R"({"pid":PID,"who":"carol","from":"192.0.2.9","type":"CIFS"})",
      R"({"pid":PID,"who":"bob","from":"192.0.2.10","type":"CIFS"})",
      R"({"pid":PID,"who":"bob","from":"192.0.2.9","type":"SSH"})",
      R"({"pid":"PID","who":"bob","from":"192.0.2.9","type":"CIFS"})",
      R"({"pid":PID.5,"who":"bob","from":"192.0.2.9","type":"CIFS"})",
      R"({"pid":-PID,"who":"bob","from":"192.0.2.9","type":"CIFS"})",
      R"({"pid":PID,"who":{"name":"bob"},"from":"192.0.2.9","type":"CIFS"})",
      R"({"who":"bob","from":"192.0.2.9","type":"CIFS"})",
      R"("PID")",
      R"(PID)",
      R"(null)",
  };
  std::string elements;
  for (const char* element : bad_elements) {
    std::string text = element;
    // The search is case-sensitive, so the key "pid" stays and only the placeholder changes: with
    // pid 4321, PID.5 becomes 4321.5. The loop ends because the digits put in never contain the
    // placeholder.
    for (size_t at; (at = text.find("PID")) != std::string::npos;) text.replace(at, 3, pid);
    elements += (elements.empty() ? "" : ",") + text;
  }
  // All the bad elements share one request, which must skip them and still answer success.
  const termtest::Answer skipped = Call("kick_connection", {"service_conn=[" + elements + "]"});
  EXPECT_TRUE(skipped.success()) << skipped.run.Describe();
  EXPECT_FALSE(smbd->HasExited());

  // The exact element then ends the same process, which proves that it survived the first request
  // because of the mismatches and not because it could not be ended.
  const termtest::Answer exact = Call(
      "kick_connection", {"service_conn=[" + ServiceElement(smbd->pid(), "CIFS", "bob", "192.0.2.9") + "]"});
  EXPECT_TRUE(exact.success()) << exact.run.Describe();
  EXPECT_EQ(EndSignal(*smbd, 30), SIGTERM);
}

// Both targets exist and match the request, so only the caller's lack of administrator rights can
// protect them. The caller is bob himself, so owning the connection gives no right to end it.
TEST_F(KickTest, ANonAdministratorEndsNothing) {
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  ASSERT_NE(smbd, nullptr);
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");
  const std::string sessions = SessionLine(SessionId("bob"), "bob", "192.0.2.7");
  WriteSessions(sessions);
  const termtest::Answer answer =
      Call("kick_connection",
           {"service_conn=[" + ServiceElement(smbd->pid(), "CIFS", "bob", "192.0.2.9") + "]",
            R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"},
           "bob");
  EXPECT_EQ(answer.run.exit_code, 1) << answer.run.Describe();
  EXPECT_EQ(answer.error_code(), 105);
  EXPECT_TRUE(WasLeftRunning(*smbd));
  EXPECT_EQ(Sessions(), sessions);
}

// The kept lines are near misses: alice shares the address, bob8 shares the user, and "Bob"
// differs from "bob" only in case, so both fields must match exactly.
TEST_F(KickTest, RemovesTheWebSessionsOfAUserFromOneAddressAndKeepsEveryOtherLine) {
  const std::string kept_1 = SessionLine(SessionId("alice7"), "alice", "192.0.2.7");
  const std::string kept_2 = SessionLine(SessionId("bob8"), "bob", "192.0.2.8");
  // Lines of unusual but valid form stay exactly as they are.
  const std::string kept_3 =
      "\"" + SessionId("Bob7") + "\":{ \"user\" : \"Bob\", \"client\":\"192.0.2.7\" }\n";
  // This line has no newline at its end, so it must stand last in the file, and the removal must
  // not add one.
  const std::string kept_last =
      "\"" + SessionId("carol") + "\":{\"user\":\"carol\",\"client\":\"192.0.2.7\"}";
  // The two sessions to remove stand first and in the middle, so the kept lines have to close up
  // over both gaps in their old order.
  WriteSessions(SessionLine(SessionId("bob7a"), "bob", "192.0.2.7") + kept_1 + kept_2 + kept_3 +
                SessionLine(SessionId("bob7b"), "bob", "192.0.2.7") + kept_last);
  const termtest::Answer answer =
      Call("kick_connection", {R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"});
  EXPECT_TRUE(answer.success()) << answer.run.Describe() << log_->Dump();
  EXPECT_EQ(Sessions(), kept_1 + kept_2 + kept_3 + kept_last);
  struct stat st;
  ASSERT_EQ(stat(SessionFile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must still be 0600 after
  // the removal.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(AccessTimeExists(SessionId("bob7a")));
  EXPECT_FALSE(AccessTimeExists(SessionId("bob7b")));
  for (const char* kept : {"alice7", "bob8", "Bob7", "carol"})
    EXPECT_TRUE(AccessTimeExists(SessionId(kept))) << kept;
}

TEST_F(KickTest, AnUnusableSessionFileFailsAndLosesNothing) {
  const std::string bob = SessionLine(SessionId("bob7"), "bob", "192.0.2.7");
  const std::string later = SessionLine(SessionId("bob7later"), "bob", "192.0.2.7");
  const std::string other = SessionLine(SessionId("carol"), "carol", "192.0.2.9");
  // Each case stops the removal in another way, and all must give error 117, told apart by the
  // text in the log.
  static const struct {
    const char* label;
    const char* content;  // null: a FIFO in place of the session file
    bool lock_held;
    const char* message;
  } cases[] = {
      {"malformed line", "not a session line\n", false, "format error"},
      {"a FIFO", nullptr, false, "Fail to open file"},
      {"lock not taken in time", "", true, "Fail at KaloCgiBeginCriticalSection"},
  };
  for (const auto& c : cases) {
    log_->Clear();
    std::string before;
    if (c.content == nullptr) {
      // mkfifo fails on a path that exists, so the regular file has to go first.
      ASSERT_EQ(unlink(SessionFile().c_str()), 0) << c.label;
      ASSERT_EQ(mkfifo(SessionFile().c_str(), 0600), 0) << c.label;
    } else {
      // The matching session comes after the case's content. With the empty content of the lock
      // case the file is well formed, so only the held lock can keep that session in place.
      before = other + c.content + later;
      ASSERT_TRUE(root_.WriteFile("run/sessions", before, 0600)) << c.label;
    }
    int lock_fd = -1;
    if (c.lock_held) {
      ASSERT_TRUE(root_.MakeFolder("run/lock")) << c.label;
      // The lock belongs to this open file, so an flock on the same file opened by another process
      // conflicts with it. O_CLOEXEC keeps the descriptor out of programs that are started
      // meanwhile.
      lock_fd = open(root_.Path("run/lock/cgi-1.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(lock_fd, 0) << c.label;
      ASSERT_EQ(flock(lock_fd, LOCK_EX), 0) << c.label;
    }
    const termtest::Answer answer =
        Call("kick_connection", {R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"}, "admin",
             {{"KALO_LOCK_TIMEOUT_MS", "200"}});
    // Closing the only descriptor releases the lock, so it cannot disturb the requests that
    // follow.
    if (lock_fd >= 0) close(lock_fd);
    EXPECT_EQ(answer.run.exit_code, 1) << c.label << ": " << answer.run.Describe();
    EXPECT_EQ(answer.error_code(), 117) << c.label;
    EXPECT_TRUE(log_->Contains(c.message)) << c.label << ": " << log_->Dump();
    if (c.content == nullptr) {
      // lstat looks at the path itself, so a regular file or a link put in place of the FIFO would
      // be noticed.
      struct stat st;
      EXPECT_TRUE(lstat(SessionFile().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.label << ": replaced";
      // The FIFO is removed and a regular session file put back, because the next case writes to
      // the same path.
      ASSERT_EQ(unlink(SessionFile().c_str()), 0) << c.label;
      WriteSessions("");
    } else {
      // The session after the malformed line was never read, so it stays too.
      EXPECT_EQ(Sessions(), before) << c.label;
    }
  }
  // Sessions collected before a malformed line are still removed; everything else stays.
  log_->Clear();
  WriteSessions(bob + other);
  // The matching session now stands on both sides of the bad line: the first must go, the second
  // must stay, and the answer is still error 117.
  ASSERT_TRUE(root_.WriteFile("run/sessions", bob + other + "garbage\n" + later, 0600));
  const termtest::Answer answer =
      Call("kick_connection", {R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"});
  EXPECT_EQ(answer.error_code(), 117);
  EXPECT_EQ(Sessions(), other + "garbage\n" + later);
  EXPECT_FALSE(AccessTimeExists(SessionId("bob7")));
  EXPECT_TRUE(AccessTimeExists(SessionId("carol")));
}

// Before the first web login there is no session file: a kick ends its processes, finds no web
// session to end, answers success and makes no session file.
TEST_F(KickTest, AKickBeforeAnyWebLoginSucceeds) {
  // The assertion also shows that the fixture had already made a session file, which must be gone
  // for this test.
  ASSERT_EQ(unlink(SessionFile().c_str()), 0);
  std::unique_ptr<kalotest::FakeServer> smbd = StartServer("smbd");
  ASSERT_NE(smbd, nullptr);
  AddConnection(smbd->pid(), "CIFS", "bob", "192.0.2.9");
  const termtest::Answer answer = Call(
      "kick_connection", {"service_conn=[" + ServiceElement(smbd->pid(), "CIFS", "bob", "192.0.2.9") + "]",
                          R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"});
  EXPECT_EQ(answer.run.exit_code, 0) << answer.run.Describe();
  EXPECT_TRUE(answer.success()) << answer.run.Describe();
  EXPECT_EQ(EndSignal(*smbd, 30), SIGTERM);
  EXPECT_NE(access(SessionFile().c_str(), F_OK), 0) << "the kick made a session file";
  // A missing file must not be reported as one that cannot be opened, the text which the FIFO case
  // above does expect.
  EXPECT_FALSE(log_->Contains("Fail to open file")) << log_->Dump();
}

}  // namespace
