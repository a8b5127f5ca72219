// Logins of an exported account to real servers in the test's own mount namespace, over copies of the
// machine's files installed by kalo-system: the account (lines of the extrausers files) logs in to
// sshd with UsePAM by password, by key and over SFTP, to vsftpd with curl, and through the console's
// "login" PAM stack with pamtester; once its shadow entry is locked and expired, as disabling a user
// leaves it, every one of those is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "local_account.h"
#include "real_server_fixture.h"
#include "server_process.h"

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kSftp[] = "/usr/bin/sftp";
constexpr char kSshKeygen[] = "/usr/bin/ssh-keygen";
constexpr char kSshpass[] = "/usr/bin/sshpass";
constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
constexpr char kCurl[] = "/usr/bin/curl";
constexpr char kPamtester[] = "/usr/bin/pamtester";

class AccountLoginsTest : public synctest::RealServerTest {
 protected:
  void Prepare() {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(CopySystem());
    ASSERT_TRUE(root_.MakeFolder("home"));
    ASSERT_EQ(chmod(root_.Path("home").c_str(), 0755), 0);
    password_ = "Pw-" + std::to_string(getpid()) + "-logins";
    std::string error;
    // TODO(i14-accounts): make the account with kalo-user add --password-stdin once the library exports.
    account_ = synctest::LocalAccount::Create("/bin/sh", &error, password_, root_.Path("home"));
    ASSERT_NE(account_, nullptr) << error;
    ASSERT_EQ(chown(root_.Path("home").c_str(), account_->uid(), account_->uid()), 0);
    if (access("/run/sshd", F_OK) != 0) ASSERT_EQ(mkdir("/run/sshd", 0755), 0);
    ASSERT_NO_FATAL_FAILURE(StartSshd());
    ASSERT_NO_FATAL_FAILURE(StartVsftpd());
  }

  void TearDown() override {
    sshd_.reset();
    vsftpd_.reset();
    if (account_ != nullptr) EXPECT_TRUE(account_->EndProcesses(10000));
    account_.reset();
  }

  void StartSshd() {
    for (const char* key : {"host_key", "client_key"}) {
      const kalotest::RunResult run =
          kalotest::RunProgram({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", root_.Path(key)});
      ASSERT_EQ(run.exit_code, 0) << run.Describe();
    }
    ASSERT_TRUE(root_.WriteFile("authorized_keys", root_.ReadFile("client_key.pub")));
    ssh_port_ = synctest::FreePort();
    ASSERT_NE(ssh_port_, 0);
    const std::string config = "Port " + std::to_string(ssh_port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                               root_.Path("host_key") + "\nPidFile none\nAuthorizedKeysFile " +
                               root_.Path("authorized_keys") +
                               "\nStrictModes no\nUsePAM yes\nPasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\nPermitRootLogin no\nAllowUsers " +
                               account_->name() + "\nPrintMotd no\nUseDNS no\nSubsystem sftp internal-sftp\n";
    ASSERT_TRUE(root_.WriteFile("sshd_config", config));
    std::string error;
    sshd_ = synctest::ServerProcess::Start({kSshd, "-D", "-e", "-f", root_.Path("sshd_config")}, {}, &error,
                                           root_.Path("sshd.log"));
    ASSERT_NE(sshd_, nullptr) << error;
    ASSERT_TRUE(synctest::WaitForPort(ssh_port_, 20000)) << root_.ReadFile("sshd.log");
  }

  void StartVsftpd() {
    ASSERT_TRUE(root_.MakeFolder("ftp-empty"));
    ASSERT_EQ(chmod(root_.Path("ftp-empty").c_str(), 0755), 0);
    ftp_port_ = synctest::FreePort();
    ASSERT_NE(ftp_port_, 0);
    const std::string config =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(ftp_port_) +
        "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
        "pam_service_name=vsftpd\nsession_support=YES\nsecure_chroot_dir=" +
        root_.Path("ftp-empty") + "\npasv_address=127.0.0.1\nseccomp_sandbox=NO\n";
    ASSERT_TRUE(root_.WriteFile("vsftpd.conf", config, 0600));
    std::string error;
    vsftpd_ = synctest::ServerProcess::Start({kVsftpd, root_.Path("vsftpd.conf")}, {}, &error,
                                             root_.Path("vsftpd.log"));
    ASSERT_NE(vsftpd_, nullptr) << error;
    ASSERT_TRUE(synctest::WaitForPort(ftp_port_, 20000)) << root_.ReadFile("vsftpd.log");
  }

  std::vector<std::string> SshOptions() const {
    return {"-F", "/dev/null",        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "ConnectTimeout=20"};
  }

  // The password goes through the environment, never a command line another user could read.
  kalotest::RunResult WithPassword(std::vector<std::string> argv, const std::string& input = "") const {
    argv.insert(argv.begin(), {kSshpass, "-e"});
    kalotest::RunOptions options;
    options.stdin_text = input;
    options.env = {{"SSHPASS", password_}};
    options.timeout_seconds = 60;
    return kalotest::RunProgram(argv, options);
  }

  bool SshPassword() const {
    std::vector<std::string> argv = {kSsh};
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
    std::vector<std::string> argv = {kSsh};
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
    std::vector<std::string> argv = {kSftp};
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
        {kCurl, "--silent", "--show-error", "--max-time", "30", "--netrc-file", root_.Path("netrc"),
         "--list-only", "ftp://127.0.0.1:" + std::to_string(ftp_port_) + "/"});
    return run.exit_code == 0;
  }

  bool Console() const {
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    const kalotest::RunResult run =
        kalotest::RunProgram({kPamtester, "login", account_->name(), "authenticate", "acct_mgmt"}, options);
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
      MissingFor({kSshd, kSsh, kSftp, kSshKeygen, kSshpass, kVsftpd, kCurl, kPamtester});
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
