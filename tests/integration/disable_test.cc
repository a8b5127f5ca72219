// The method "disable_user" end to end: the accounts are disabled in the real user database in one
// store, and only then every connection of those users ends: the fake server processes the test
// started and their web sessions in a real session file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "termination_fixture.h"

namespace {

using termtest::EndSignal;
using termtest::SessionId;
using termtest::SessionLine;
using termtest::WasLeftRunning;

class DisableTest : public termtest::TerminationTest {
 protected:
  // bob: a CIFS, an SSH and an NFS connection and two web sessions; carol: a CIFS connection and a
  // web session; admin: a web session.
  void SetUp() override {
    termtest::TerminationTest::SetUp();
    if (HasFatalFailure()) return;
    bob_smbd_ = StartServer("smbd");
    bob_sshd_ = StartServer("sshd");
    bob_nfsd_ = StartServer("nfsd");
    carol_smbd_ = StartServer("smbd");
    ASSERT_TRUE(bob_smbd_ && bob_sshd_ && bob_nfsd_ && carol_smbd_);
    AddConnection(bob_smbd_->pid(), "CIFS", "bob", "192.0.2.7");
    AddConnection(bob_sshd_->pid(), "SSH", "bob", "192.0.2.8");
    AddConnection(bob_nfsd_->pid(), "NFS", "bob", "192.0.2.7");
    AddConnection(carol_smbd_->pid(), "CIFS", "carol", "192.0.2.9");
    kept_ = SessionLine(SessionId("carol"), "carol", "192.0.2.9") +
            SessionLine(SessionId("admin"), "admin", "192.0.2.1");
    sessions_ = SessionLine(SessionId("bob7"), "bob", "192.0.2.7") + kept_ +
                SessionLine(SessionId("bob8"), "bob", "192.0.2.8");
    WriteSessions(sessions_);
  }

  bool Disabled(const std::string& user) const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "show",
                                     user};
    kalotest::RunOptions options;
    options.env = Env();
    const kalotest::RunResult run = kalotest::RunProgram(argv, options);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    return run.out.find("\"disabled\":true") != std::string::npos;
  }

  // Nothing of anybody ended: every process runs, and the session file and access-time files are whole.
  void ExpectNothingEnded() {
    EXPECT_EQ(Sessions(), sessions_);
    for (const char* id : {"bob7", "bob8", "carol", "admin"})
      EXPECT_TRUE(AccessTimeExists(SessionId(id))) << id;
    EXPECT_TRUE(WasLeftRunning(*bob_smbd_));
    EXPECT_TRUE(WasLeftRunning(*bob_sshd_));
    EXPECT_TRUE(WasLeftRunning(*carol_smbd_));
  }

  std::unique_ptr<kalotest::FakeServer> bob_smbd_, bob_sshd_, bob_nfsd_, carol_smbd_;
  std::string sessions_;
  std::string kept_;
};

TEST_F(DisableTest, DisablesTheUsersAndEndsAllTheirConnections) {
  const termtest::Answer answer = Call("disable_user", {R"(users=["bob"])"});
  EXPECT_TRUE(answer.success()) << answer.run.Describe() << log_->Dump();
  EXPECT_TRUE(Disabled("bob"));
  EXPECT_FALSE(Disabled("carol"));
  EXPECT_EQ(EndSignal(*bob_smbd_, 30), SIGTERM);
  EXPECT_EQ(EndSignal(*bob_sshd_, 30), SIGTERM);
  EXPECT_TRUE(WasLeftRunning(*bob_nfsd_)) << "an NFS server is never signalled";
  EXPECT_TRUE(WasLeftRunning(*carol_smbd_));
  // Both of bob's web sessions, whatever their address; every other line exactly as it was.
  EXPECT_EQ(Sessions(), kept_);
  EXPECT_FALSE(AccessTimeExists(SessionId("bob7")));
  EXPECT_FALSE(AccessTimeExists(SessionId("bob8")));
  EXPECT_TRUE(AccessTimeExists(SessionId("carol")));
}

// The connection log and the session file may hold the name in another case; bob's own listing shows
// those connections as his, so they end with his others. A name that only starts like his is not his.
TEST_F(DisableTest, EndsWhatTheUsersListingShowsEvenInAnotherCase) {
  const std::unique_ptr<kalotest::FakeServer> upper_smbd = StartServer("smbd");
  const std::unique_ptr<kalotest::FakeServer> bobby_smbd = StartServer("smbd");
  ASSERT_TRUE(upper_smbd && bobby_smbd);
  AddConnection(upper_smbd->pid(), "CIFS", "BOB", "192.0.2.9");
  AddConnection(bobby_smbd->pid(), "CIFS", "BOBBY", "192.0.2.9");
  const std::string bobby_line = SessionLine(SessionId("bobby"), "Bobby", "192.0.2.9");
  WriteSessions(sessions_ + SessionLine(SessionId("Bob9"), "Bob", "192.0.2.9") + bobby_line);

  const termtest::Answer listing = Call("list_by_user", {}, "bob");
  ASSERT_TRUE(listing.success()) << listing.run.Describe();
  std::vector<std::string> listed;
  for (const Json::Value& item : listing.envelope["data"]["items"]) {
    listed.push_back(item["who"].asString() + " " + item["from"].asString());
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"BOB 192.0.2.9", "Bob 192.0.2.9", "bob 192.0.2.7", "bob 192.0.2.7",
                                      "bob 192.0.2.7", "bob 192.0.2.8", "bob 192.0.2.8"}));

  const termtest::Answer answer = Call("disable_user", {R"(users=["bob"])"});
  EXPECT_TRUE(answer.success()) << answer.run.Describe() << log_->Dump();
  EXPECT_EQ(EndSignal(*upper_smbd, 30), SIGTERM);
  EXPECT_EQ(EndSignal(*bob_smbd_, 30), SIGTERM);
  EXPECT_TRUE(WasLeftRunning(*bobby_smbd));
  EXPECT_TRUE(WasLeftRunning(*carol_smbd_));
  EXPECT_EQ(Sessions(), kept_ + bobby_line);
  EXPECT_FALSE(AccessTimeExists(SessionId("Bob9")));
  EXPECT_TRUE(AccessTimeExists(SessionId("bobby")));
}

TEST_F(DisableTest, NamesThatAreNeverActedOnAreDroppedAndTheRestDisabled) {
  const termtest::Answer answer =
      Call("disable_user",
           {R"(users=["admin", "DOM\\carol", "carol@dom", 7, null, {"name":"carol"}, "bob", "bob"])"});
  EXPECT_TRUE(answer.success()) << answer.run.Describe() << log_->Dump();
  EXPECT_FALSE(Disabled("admin"));
  EXPECT_FALSE(Disabled("carol"));
  EXPECT_TRUE(Disabled("bob"));
  EXPECT_TRUE(WasLeftRunning(*carol_smbd_));
  EXPECT_EQ(EndSignal(*bob_smbd_, 30), SIGTERM);
}

TEST_F(DisableTest, ARefusedStoreEndsNothing) {
  // Stands in for another administrator who disabled the caller at the same moment: the store would
  // then leave no enabled administrator, and the user database refuses it.
  const kalotest::RunResult trigger =
      kalotest::RunProgram({"/usr/bin/sqlite3", root_.Path("etc/users.db"),
                            "CREATE TRIGGER caller_disabled AFTER UPDATE ON users BEGIN "
                            "UPDATE users SET disabled = 1 WHERE name = 'admin'; END;"});
  ASSERT_EQ(trigger.exit_code, 0) << trigger.Describe();
  const termtest::Answer answer = Call("disable_user", {R"(users=["bob"])"});
  EXPECT_EQ(answer.run.exit_code, 1) << answer.run.Describe();
  EXPECT_EQ(answer.error_code(), 117);
  EXPECT_TRUE(log_->Contains("connections error_disable_admin_name")) << log_->Dump();
  EXPECT_FALSE(Disabled("bob"));
  EXPECT_FALSE(Disabled("admin"));
  ExpectNothingEnded();
}

TEST_F(DisableTest, AnUnknownUserFailsTheWholeStoreAndEndsNothing) {
  const termtest::Answer answer = Call("disable_user", {R"(users=["carol", "nobody"])"});
  EXPECT_EQ(answer.run.out, "{\"success\":false,\"error\":{\"code\":117}}\n") << answer.run.Describe();
  EXPECT_TRUE(log_->Contains("error error_system_busy")) << log_->Dump();
  EXPECT_FALSE(Disabled("carol"));
  EXPECT_FALSE(Disabled("bob"));
  ExpectNothingEnded();
}

TEST_F(DisableTest, ANonAdministratorDisablesNothing) {
  const termtest::Answer answer = Call("disable_user", {R"(users=["carol"])"}, "bob");
  EXPECT_EQ(answer.error_code(), 105) << answer.run.Describe();
  EXPECT_FALSE(Disabled("carol"));
  ExpectNothingEnded();
}

}  // namespace
