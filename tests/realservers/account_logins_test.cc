// Logins of an exported account to real servers in the test's own mount namespace, over copies of the
// machine's files installed by kalo-system: the account (lines of the extrausers files) logs in to
// sshd with UsePAM by password, by key and over SFTP, to vsftpd with curl, and through the console's
// "login" PAM stack with pamtester; once its shadow entry is locked and expired, as disabling a user
// leaves it, every one of those is refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_account.h"
#include "real_server_fixture.h"
#include "real_servers.h"
#include "server_process.h"

namespace {

class AccountLoginsTest : public synctest::RealServerTest {
 protected:
  void Prepare() {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(CopySystem());
    password_ = "Pw-" + std::to_string(getpid()) + "-logins";
    // TODO(i14-accounts): make the account with kalo-user add --password-stdin once the library exports.
    ASSERT_NO_FATAL_FAILURE(CreateShellAccount(password_, &account_));
    synctest::SshdOptions sshd;
    sshd.password_authentication = true;
    ASSERT_NO_FATAL_FAILURE(synctest::StartSshd(root_, account_->name(), sshd, &ssh_port_, &sshd_));
    ASSERT_NO_FATAL_FAILURE(synctest::StartVsftpd(root_, {}, &ftp_port_, &vsftpd_));
  }

  void TearDown() override {
    sshd_.reset();
    vsftpd_.reset();
    if (account_ != nullptr) {
      EXPECT_TRUE(account_->EndProcesses(10000));
    }
    account_.reset();
  }

  std::vector<std::string> SshOptions() const {
    return {"-F", "/dev/null",        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "ConnectTimeout=20"};
  }

  kalotest::RunResult WithPassword(const std::vector<std::string>& argv,
                                   const std::string& input = "") const {
    return synctest::RunWithPassword(argv, password_, input);
  }

  bool SshPassword() const {
    std::vector<std::string> argv = {synctest::kSsh};
    for (const std::string& o : SshOptions()) argv.push_back(o);
    for (const char* o : {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-p"})
      argv.push_back(o);
    argv.push_back(std::to_string(ssh_port_));
    argv.push_back(account_->name() + "@127.0.0.1");
    argv.push_back("echo KALO-LOGGED-IN");
    const kalotest::RunResult run = WithPassword(argv);
    return run.exit_code == 0 && run.out.find("KALO-LOGGED-IN") != std::string::npos;
  }

  bool SshKey() const {
    std::vector<std::string> argv = {synctest::kSsh};
    for (const std::string& o : SshOptions()) argv.push_back(o);
    for (const char* o : {"-o", "BatchMode=yes", "-i"}) argv.push_back(o);
    argv.push_back(root_.Path("client_key"));
    argv.push_back("-p");
    argv.push_back(std::to_string(ssh_port_));
    argv.push_back(account_->name() + "@127.0.0.1");
    argv.push_back("echo KALO-LOGGED-IN");
    const kalotest::RunResult run = kalotest::RunProgram(argv);
    return run.exit_code == 0 && run.out.find("KALO-LOGGED-IN") != std::string::npos;
  }

  bool Sftp() const {
    // Commands on standard input, since -b would forbid the password.
    std::vector<std::string> argv = {synctest::kSftp};
    for (const std::string& o : SshOptions()) argv.push_back(o);
    for (const char* o : {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-P"})
      argv.push_back(o);
    argv.push_back(std::to_string(ssh_port_));
    argv.push_back(account_->name() + "@127.0.0.1");
    const kalotest::RunResult run = WithPassword(argv, "pwd\n");
    return run.exit_code == 0 && run.out.find("Remote working directory") != std::string::npos;
  }

  bool Ftp() const {
    EXPECT_TRUE(root_.WriteFile(
        "netrc", "machine 127.0.0.1 login " + account_->name() + " password " + password_ + "\n", 0600));
    const kalotest::RunResult run = kalotest::RunProgram(
        {synctest::kCurl, "--silent", "--show-error", "--max-time", "30", "--netrc-file", root_.Path("netrc"),
         "--list-only", "ftp://127.0.0.1:" + std::to_string(ftp_port_) + "/"});
    return run.exit_code == 0;
  }

  bool Console() const {
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    const kalotest::RunResult run = kalotest::RunProgram(
        {synctest::kPamtester, "login", account_->name(), "authenticate", "acct_mgmt"}, options);
    return run.exit_code == 0;
  }

  std::unique_ptr<synctest::LocalAccount> account_;
  std::unique_ptr<synctest::ServerProcess> sshd_;
  std::unique_ptr<synctest::ServerProcess> vsftpd_;
  std::string password_;
  int ssh_port_ = 0;
  int ftp_port_ = 0;
};

TEST_F(AccountLoginsTest, AnExportedAccountLogsInEverywhereUntilItIsLocked) {
  const std::string missing =
      MissingFor({synctest::kSshd, synctest::kSsh, synctest::kSftp, synctest::kSshKeygen, synctest::kSshpass,
                  synctest::kVsftpd, synctest::kCurl, synctest::kPamtester});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());

  EXPECT_TRUE(SshPassword()) << root_.ReadFile("sshd.log");
  EXPECT_TRUE(SshKey()) << root_.ReadFile("sshd.log");
  EXPECT_TRUE(Sftp()) << root_.ReadFile("sshd.log");
  EXPECT_TRUE(Ftp()) << root_.ReadFile("vsftpd.log");
  EXPECT_TRUE(Console());

  ASSERT_TRUE(account_->Lock());
  EXPECT_FALSE(SshPassword()) << root_.ReadFile("sshd.log");
  EXPECT_FALSE(SshKey()) << root_.ReadFile("sshd.log");
  EXPECT_FALSE(Sftp());
  EXPECT_FALSE(Ftp()) << root_.ReadFile("vsftpd.log");
  EXPECT_FALSE(Console());
}

}  // namespace
