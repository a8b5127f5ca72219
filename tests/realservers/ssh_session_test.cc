// A real SSH session: the test's own sshd on a free port of 127.0.0.1, configured in a temporary
// folder, a key-only account made for the test in its own mount namespace, and the real ssh client with a
// terminal (sshd records a login only then). The login shows in "list" as "SSH" with its user and address,
// and "kick_connection" on that row ends it: the client sees the connection close, and the history
// keeps it as ended by the administrator.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "local_account.h"
#include "real_server_fixture.h"
#include "real_servers.h"
#include "server_process.h"

namespace {

class SshSessionTest : public synctest::RealServerTest {
 protected:
  // Inside the test's own mount namespace, so the account lives in copies of the account files.
  void Prepare() {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(CopySystem());
    std::string error;
    account_ = synctest::LocalAccount::Create("/bin/sh", &error);
    ASSERT_NE(account_, nullptr) << error;
    // Only the login records are the machine's; Samba and NFS are not this test's business.
    sync_env_ = {{"KALO_SMBSTATUS", root_.Path("no-smbstatus")},
                 {"KALO_NFSD_CLIENTS", root_.Path("no-nfsd")}};
    ASSERT_NO_FATAL_FAILURE(synctest::MakeLoginRecordsFile());
    synctest::SshdOptions sshd;
    sshd.use_pam = false;
    ASSERT_NO_FATAL_FAILURE(synctest::StartSshd(root_, account_->name(), sshd, &port_, &sshd_));
  }

  void TearDown() override {
    // Clients first, so the sessions end by themselves; then the server; then the account's leftovers.
    client_.reset();
    sshd_.reset();
    if (account_ != nullptr) {
      EXPECT_TRUE(account_->EndProcesses(10000));
    }
    account_.reset();
  }

  // An interactive session with a terminal that says when it is up and then waits.
  void StartClient() {
    std::string error;
    client_ = synctest::ServerProcess::Start(
        {synctest::kSsh, "-tt", "-F", "/dev/null", "-i", root_.Path("client_key"), "-o",
         "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o",
         "ConnectTimeout=20", "-p", std::to_string(port_), account_->name() + "@127.0.0.1",
         "echo KALO-SESSION-UP; exec sleep 600"},
        {}, &error);
    ASSERT_NE(client_, nullptr) << error;
    ASSERT_TRUE(client_->WaitForOutput("KALO-SESSION-UP", 30000))
        << client_->output() << "\nsshd: " << root_.ReadFile("sshd.log");
  }

  std::unique_ptr<synctest::LocalAccount> account_;
  std::unique_ptr<synctest::ServerProcess> sshd_;
  std::unique_ptr<synctest::ServerProcess> client_;
  int port_ = 0;
};

TEST_F(SshSessionTest, ALoginIsListedAndKickingItClosesTheConnection) {
  const std::string missing = MissingFor({synctest::kSshd, synctest::kSsh, synctest::kSshKeygen});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Json::Value item = SyncUntilListed("SSH", account_->name());
  ASSERT_FALSE(item.isNull()) << "no SSH login of " << account_->name()
                              << "; sshd: " << root_.ReadFile("sshd.log");
  EXPECT_EQ(item["from"].asString(), "127.0.0.1");
  EXPECT_TRUE(item["descr"].asString().rfind("pts/", 0) == 0) << item["descr"].asString();
  EXPECT_TRUE(item["can_be_kicked"].asBool());
  // The row names the process that serves the session, one of our sshd's.
  const pid_t pid = static_cast<pid_t>(item["pid"].asUInt());
  EXPECT_TRUE(synctest::ProcessNameContains(pid, "sshd")) << pid;
  EXPECT_NE(pid, sshd_->pid());

  Call("kick_connection", {"service_conn=[" + synctest::ServiceElement(item) + "]"});
  int status = 0;
  ASSERT_TRUE(client_->WaitForExit(30000, &status)) << client_->output();
  EXPECT_NE(client_->output().find("closed"), std::string::npos) << client_->output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  // sshd wrote the logout, so the next pass drops the row.
  EXPECT_TRUE(SyncUntilListed("SSH", account_->name(), false).isNull());
  // The history has the kick, and the pass that dropped the row did not make it a close.
  EXPECT_EQ(EndedAs("SSH", account_->name()), std::vector<std::string>{"kicked admin"});
}

}  // namespace
