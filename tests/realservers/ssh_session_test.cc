// A real SSH session: the test's own sshd on a free port of 127.0.0.1, configured in a temporary
// folder, a key-only account made for the test in its own mount namespace, and the real ssh client with a
// terminal (sshd records a login only then). The login shows in "list" as "SSH" with its user and address,
// and "kick_connection" on that row ends it: the client sees the connection close.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <paths.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "local_account.h"
#include "real_server_fixture.h"
#include "server_process.h"

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kSshKeygen[] = "/usr/bin/ssh-keygen";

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
    ASSERT_NO_FATAL_FAILURE(PrepareSystem());
    ASSERT_NO_FATAL_FAILURE(StartSshd());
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

  // sshd needs its privilege-separation folder, and records logins only in a login-records file that
  // exists (some containers have none).
  static void PrepareSystem() {
    if (access("/run/sshd", F_OK) != 0) {
      ASSERT_EQ(mkdir("/run/sshd", 0755), 0);
    }
    if (access(_PATH_UTMP, F_OK) != 0) {
      const int fd = open(_PATH_UTMP, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
      ASSERT_GE(fd, 0) << _PATH_UTMP;
      const struct group* utmp = getgrnam("utmp");
      if (utmp != nullptr) {
        EXPECT_EQ(fchown(fd, 0, utmp->gr_gid), 0);
      }
      close(fd);
    }
  }

  void KeyGen(const std::string& name) {
    const kalotest::RunResult run =
        kalotest::RunProgram({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", root_.Path(name)});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }

  void StartSshd() {
    ASSERT_NO_FATAL_FAILURE(KeyGen("host_key"));
    ASSERT_NO_FATAL_FAILURE(KeyGen("client_key"));
    ASSERT_TRUE(root_.WriteFile("authorized_keys", root_.ReadFile("client_key.pub")));
    port_ = synctest::FreePort();
    ASSERT_NE(port_, 0);
    // StrictModes is off because the test's files live under the temporary folder, not a home.
    const std::string config = "Port " + std::to_string(port_) +
                               "\n"
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " +
                               root_.Path("host_key") +
                               "\n"
                               "PidFile none\n"
                               "AuthorizedKeysFile " +
                               root_.Path("authorized_keys") +
                               "\n"
                               "StrictModes no\n"
                               "UsePAM no\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "PermitRootLogin no\n"
                               "AllowUsers " +
                               account_->name() +
                               "\n"
                               "PrintMotd no\n"
                               "PrintLastLog no\n"
                               "UseDNS no\n"
                               "Subsystem sftp internal-sftp\n";
    ASSERT_TRUE(root_.WriteFile("sshd_config", config));
    std::string error;
    sshd_ = synctest::ServerProcess::Start({kSshd, "-D", "-e", "-f", root_.Path("sshd_config")}, {}, &error,
                                           root_.Path("sshd.log"));
    ASSERT_NE(sshd_, nullptr) << error;
    ASSERT_TRUE(synctest::WaitForPort(port_, 20000)) << root_.ReadFile("sshd.log");
  }

  // An interactive session with a terminal that says when it is up and then waits.
  void StartClient() {
    std::string error;
    client_ = synctest::ServerProcess::Start(
        {kSsh, "-tt", "-F", "/dev/null", "-i", root_.Path("client_key"), "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "ConnectTimeout=20", "-p",
         std::to_string(port_), account_->name() + "@127.0.0.1", "echo KALO-SESSION-UP; exec sleep 600"},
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
  const std::string missing = MissingFor({kSshd, kSsh, kSshKeygen});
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
}

}  // namespace
