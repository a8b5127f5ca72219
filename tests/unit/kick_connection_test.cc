// The method "kick_connection" against the fakes: rights, the check of each requested service
// connection against the live log, elements of the wrong form, web sessions by user and address, and
// the answer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_process.h"
#include "fake_syslib.h"
#include "json_text.h"
#include "methods/handlers.h"
#include "recording_host.h"
#include "session_line.h"
#include "temp_root.h"

namespace {

using Sent = std::vector<std::string>;
using Keys = std::vector<std::string>;

using kalotest::ParseJson;

// Each test puts JSON into the request parameters, runs the handler through Call, and then
// inspects the answer, the signals sent and the session lines removed. The handler checks rights,
// confirms the service connections against the live log, ends their processes, and only then turns
// to the session file. The fakes are global while the session file lies in a temporary folder
// owned by the fixture. Fresh puts all of this back to a known start, so table tests call it for
// every case before changing anything.
class KickConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works on an unusable
    // folder.
    ASSERT_TRUE(root_.ok());
    dir_ = root_.path();
    Fresh();
  }
  // Fresh fakes, request and response, an empty session file and one live connection.
  void Fresh() {
    // The order below matters: a new request has lost the path of the session file, so the path is
    // set again before WriteSessions reads it from the request.
    fake::Reset();
    fake::ResetProcesses();
    request_ = kalotest::RecordingRequest();
    response_ = kalotest::RecordingResponse();
    request_.context().session_file = dir_ + "/sessions";
    WriteSessions({});
    // One live CIFS connection served by a real-looking smbd.
    fake::Sys().cur_conn = {{4711, "2026/12/22 09:15:02", "192.0.2.9", "bob", "projects", KALO_CONN_CIFS}};
    // The status text gives the process name that belongs to the logged connection type. A test
    // that adds an SSH connection supplies "sshd" in the same way.
    fake::Sys().lines["/proc/4711/status"] = "Name:\tsmbd";
    // Indexing creates the process with its default state, which is alive.
    fake::Processes().processes[4711];
  }
  // These hold after every test, whatever it did: process handles closed, critical sections left,
  // and no signal sent to a process group or to all processes.
  void TearDown() override {
    EXPECT_EQ(fake::OpenPidfds(), 0);
    EXPECT_EQ(fake::Sys().open_sections, 0);
    EXPECT_FALSE(fake::Processes().SignalledGroupOrAll());
  }

  // Each inner list must hold three texts: session id, user and address. Opening the stream
  // truncates the file, so the given sessions replace the earlier ones, and an empty list leaves
  // an empty file.
  void WriteSessions(const std::vector<std::vector<std::string>>& sessions) {
    std::ofstream out(request_.context().session_file);
    for (const auto& s : sessions) {
      out << kalotest::SessionLine(s[0], s[1], s[2], kalotest::kSessionLoginTime, 3, "curl");
    }
  }
  void Call() { CurrentConnectionKickConnection(&request_, &response_); }
  // The keys come in call order and include their JSON quotes, so session s1 appears as "s1" with
  // the quotes as part of the text.
  static Keys RemovedKeys() {
    Keys keys;
    for (const fake::SetLineCall& call : fake::Sys().set_line_calls) keys.push_back(call.key);
    return keys;
  }

  kalotest::TempRoot root_;
  std::string dir_;
  kalotest::RecordingRequest request_;
  kalotest::RecordingResponse response_;
};

TEST_F(KickConnectionTest, ANonAdministratorIsRefusedBeforeAnythingIsRead) {
  request_.context().is_admin = false;
  // Both parameters are well formed, and the service element names the live connection, so the
  // refusal can only come from the missing right.
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  request_.params()["http_conn"] = ParseJson(R"([{"who":"bob","from":"192.0.2.7"}])");
  Call();
  EXPECT_EQ(response_.code(), 105);
  EXPECT_EQ(response_.answers.size(), 1u);
  // Not even the parameters are read before the refusal.
  EXPECT_TRUE(request_.reads.empty());
  EXPECT_TRUE(fake::Processes().signals.empty());
  EXPECT_EQ(fake::Processes().sleeps, 0);
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
  EXPECT_EQ(fake::Sys().begin_calls, 0);
}

TEST_F(KickConnectionTest, NoParametersReadsTheSessionFileWithoutWaiting) {
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_TRUE(response_.data().isNull());
  // Both parameters are asked for, in this order, even when neither is present.
  EXPECT_EQ(request_.reads, (std::vector<std::string>{"service_conn", "http_conn"}));
  EXPECT_EQ(fake::Processes().sleeps, 0);
  EXPECT_EQ(fake::Processes().waited_ms, 0);
  EXPECT_TRUE(fake::Processes().signals.empty());
  // Without a requested service connection there is nothing to confirm, so the live log is left
  // alone.
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
  // The session file is still gone through, which takes two critical sections; a request that
  // names a web session takes the same number.
  EXPECT_EQ(fake::Sys().begin_calls, 2);
}

// All four fields must agree, and each must have the right JSON type. The pid past 32 bits is
// 4294967296 + 4711: cut to 32 bits it would become 4711 and hit the live process. The negative
// pid matters because kill takes such a number as a process group.
TEST_F(KickConnectionTest, EndsOnlyAConnectionTheLiveLogReportsExactly) {
  static const struct {
    const char* name;
    const char* element;
    bool ended;
  } cases[] = {
      {"exact", R"({"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"})", true},
      {"listed item", R"({"time":"x","descr":"y","pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"})",
       true},
      {"other user", R"({"pid":4711,"who":"alice","from":"192.0.2.9","type":"CIFS"})", false},
      {"other address", R"({"pid":4711,"who":"bob","from":"192.0.2.10","type":"CIFS"})", false},
      {"other type", R"({"pid":4711,"who":"bob","from":"192.0.2.9","type":"SSH"})", false},
      {"other pid", R"({"pid":4712,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid missing", R"({"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid 0", R"({"pid":0,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid text", R"({"pid":"4711","who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid fractional", R"({"pid":4711.5,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid real", R"({"pid":4711.0,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid negative", R"({"pid":-4711,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid past 32 bits", R"({"pid":4294972007,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid null", R"({"pid":null,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"pid bool", R"({"pid":true,"who":"bob","from":"192.0.2.9","type":"CIFS"})", false},
      {"who object", R"({"pid":4711,"who":{"a":1},"from":"192.0.2.9","type":"CIFS"})", false},
      {"who number", R"({"pid":4711,"who":7,"from":"192.0.2.9","type":"CIFS"})", false},
      {"type array", R"({"pid":4711,"who":"bob","from":"192.0.2.9","type":["CIFS"]})", false},
      {"who empty", R"({"pid":4711,"who":"","from":"192.0.2.9","type":"CIFS"})", false},
      {"not an object", R"("4711")", false},
      {"a number", R"(4711)", false},
      {"null", R"(null)", false},
      {"an array", R"([4711,"bob","192.0.2.9","CIFS"])", false},
  };
  for (const auto& c : cases) {
    // An ended process stays ended in the fake, so without a fresh start the cases after the first
    // would prove nothing.
    Fresh();
    request_.params()["service_conn"] = ParseJson(std::string("[") + c.element + "]");
    Call();
    // An element that is dropped is no error: the answer stays 0 whether or not a process was
    // ended.
    EXPECT_EQ(response_.code(), 0) << c.name;
    // Sent gives each signal as pid and signal number, and 15 is SIGTERM.
    EXPECT_EQ(fake::Processes().Sent(), c.ended ? Sent{"4711:15"} : Sent{}) << c.name;
    EXPECT_EQ(fake::Processes().processes[4711].alive, !c.ended) << c.name;
  }
}

TEST_F(KickConnectionTest, BadElementsAreSkippedAndTheGoodOnesStillEnded) {
  fake::Sys().cur_conn.push_back({4800, "2026/12/22 09:16:00", "192.0.2.3", "ann", "", KALO_CONN_SSH});
  fake::Sys().lines["/proc/4800/status"] = "Name:\tsshd";
  fake::Processes().processes[4800];
  // The good elements stand third and last, with bad ones before and between them, so stopping at
  // a bad element would lose at least one signal.
  request_.params()["service_conn"] =
      ParseJson(R"([7, {"pid":-1,"who":"bob","from":"192.0.2.9","type":"CIFS"},
      {"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}, null,
      {"pid":4800,"who":"ann","from":"192.0.2.3","type":"SSH"}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_EQ(fake::Processes().Sent(), (Sent{"4711:15", "4800:15"}));
}

// 4294967295 fits the unsigned pid of a row, but as a signed 32-bit pid it is -1, which kill takes
// as every process it may signal.
TEST_F(KickConnectionTest, APidAboveTheLargestPidNeverReachesKillEvenWhenLogged) {
  // The log holds the very same row, so the match succeeds and only the range of the pid can stop
  // the signal.
  fake::Sys().cur_conn = {{4294967295u, "2026/12/22 09:15:02", "192.0.2.9", "bob", "", KALO_CONN_CIFS}};
  fake::Sys().lines["/proc/4294967295/status"] = "Name:\tsmbd";
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4294967295,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_TRUE(fake::Processes().signals.empty());
  // The number is rejected before a process handle is opened, not just before the signal.
  EXPECT_TRUE(fake::Processes().pidfd_opens.empty());
}

// With no log nothing confirms the request, so no process is signalled. The web part does not
// depend on the log and still runs, but the answer reports the failure.
TEST_F(KickConnectionTest, AnUnreadableLogEndsNoServiceConnectionButStillTheWebSessions) {
  fake::Sys().cur_conn_result = -1;
  WriteSessions({{"s1", "bob", "192.0.2.7"}});
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  request_.params()["http_conn"] = ParseJson(R"([{"who":"bob","from":"192.0.2.7"}])");
  Call();
  EXPECT_EQ(response_.code(), 117);
  EXPECT_TRUE(fake::Logged("Failed to get current log."));
  EXPECT_TRUE(fake::Processes().Sent().empty());
  EXPECT_EQ(RemovedKeys(), Keys{"\"s1\""});
}

// An empty log differs from an unreadable one: the connection is already gone, which is what the
// caller wanted, so the answer is 0.
TEST_F(KickConnectionTest, AConnectionThatHasJustGoneIsDroppedAndTheAnswerIsSuccess) {
  fake::Sys().cur_conn.clear();
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_EQ(fake::Sys().cur_conn_calls, 1);
  EXPECT_TRUE(fake::Processes().signals.empty());
}

TEST_F(KickConnectionTest, EndsEveryWebSessionOfAUserFromOneAddress) {
  WriteSessions({{"s1", "bob", "192.0.2.7"},
                 {"s2", "bob", "192.0.2.8"},
                 {"s3", "bob", "192.0.2.7"},
                 {"s4", "alice", "192.0.2.7"}});
  // Naming bob's address twice must not remove a session twice. The malformed elements would touch
  // s2 or s4 if a wrong type were read as "any user" or "any address".
  request_.params()["http_conn"] =
      ParseJson(R"([{"who":"bob","from":"192.0.2.7"}, {"who":"bob","from":"192.0.2.7"},
      {"who":{"x":1},"from":"192.0.2.8"}, "alice", {"who":"alice","from":["192.0.2.7"]}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  // s2 stays because of its address and s4 because of its user.
  EXPECT_EQ(RemovedKeys(), (Keys{"\"s1\"", "\"s3\""}));
}

TEST_F(KickConnectionTest, AnUnusableSessionFileFailsTheAnswerAfterTheProcessesEnded) {
  static const struct {
    const char* name;
    const char* session_file;  // replaces the file's content; null puts a folder in its place
    bool lock_fails;
  } cases[] = {
      {"malformed", "not a session line\n", false},
      {"not locked", "", true},
      {"a folder", nullptr, false},  // last: the files of later cases could not be written
  };
  for (const auto& c : cases) {
    Fresh();
    if (c.session_file == nullptr) {
      // The file written by Fresh has to go first, since mkdir fails on a path that exists.
      ASSERT_EQ(unlink(request_.context().session_file.c_str()), 0);
      ASSERT_EQ(mkdir(request_.context().session_file.c_str(), 0700), 0);
    } else {
      std::ofstream(request_.context().session_file) << c.session_file;
    }
    // Here the file itself is readable and empty; only entering the critical section fails.
    if (c.lock_fails) fake::Sys().begin_result = -1;
    request_.params()["service_conn"] =
        ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
    Call();
    EXPECT_EQ(response_.code(), 117) << c.name;
    // The signal is sent in every case, because the session file is reached only after the
    // processes are dealt with. A failed answer therefore does not mean that nothing was ended.
    EXPECT_EQ(fake::Processes().Sent(), Sent{"4711:15"}) << c.name;
  }
}

// Before the first web login there is no session file: no web session to end, and no failure.
TEST_F(KickConnectionTest, NoSessionFileIsNoWebSessionAndNoFailure) {
  // Fresh always writes a session file, so the state before the first login has to be made by
  // deleting it.
  ASSERT_EQ(unlink(request_.context().session_file.c_str()), 0);
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  request_.params()["http_conn"] = ParseJson(R"([{"who":"bob","from":"192.0.2.7"}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_EQ(fake::Processes().Sent(), Sent{"4711:15"});
  EXPECT_TRUE(RemovedKeys().empty());
}

TEST_F(KickConnectionTest, ProcessesAreEndedBeforeAnyWebSessionIsLookedAt) {
  WriteSessions({{"s1", "bob", "192.0.2.7"}});
  // The smbd takes 50 ms to go after SIGTERM; no web session may be looked at meanwhile.
  fake::Processes().processes[4711].ignores_term = true;
  fake::Processes().processes[4711].exits_after_ms = 50;
  std::vector<int> sections_during_wait;
  // The callback runs at each wait and notes how many critical sections were begun so far.
  fake::Processes().on_wait = [&sections_during_wait](int) {
    sections_during_wait.push_back(fake::Sys().begin_calls);
  };
  request_.params()["service_conn"] =
      ParseJson(R"([{"pid":4711,"who":"bob","from":"192.0.2.9","type":"CIFS"}])");
  request_.params()["http_conn"] = ParseJson(R"([{"who":"bob","from":"192.0.2.7"}])");
  Call();
  EXPECT_EQ(response_.code(), 0);
  EXPECT_EQ(fake::Processes().waited_ms, 50);
  // The 50 ms pass in five waits, and at each of them the count is still 0. A session file opened
  // early would show up as a non-zero entry.
  EXPECT_EQ(sections_during_wait, std::vector<int>(5, 0));
  // The process goes within the time it is given, so no second, harder signal follows.
  EXPECT_EQ(fake::Processes().Sent(), Sent{"4711:15"});
  // The two sections come after the waiting, which completes the proof of the order.
  EXPECT_EQ(fake::Sys().begin_calls, 2);
}

// In demo mode the handler answers twice. The success goes out before the work is done, so it says
// nothing about the outcome, which only the second answer carries.
TEST_F(KickConnectionTest, DemoModeAnswersSuccessFirstAndThenTheOutcome) {
  request_.context().demo = true;
  // A session file that cannot be read makes the outcome a failure.
  ASSERT_EQ(unlink(request_.context().session_file.c_str()), 0);
  ASSERT_EQ(mkdir(request_.context().session_file.c_str(), 0700), 0);
  Call();
  // This must be fatal, since the lines below index both answers.
  ASSERT_EQ(response_.answers.size(), 2u);
  EXPECT_TRUE(response_.answers[0].success);
  EXPECT_EQ(response_.answers[1].code, 117);
}

}  // namespace
