// A user of an integrated root against the machine's real servers, in the test's own mount namespace
// over copies installed by kalo-system: added with kalo-user add --password-stdin, it logs in to sshd
// (UsePAM, by password, by key, over SFTP), vsftpd, an smbd of the test's that uses the copy's Samba
// store, and the console's "login" stack; "disable_user" through the API refuses every one of those and
// ends the SSH and SMB sessions already open (the clients see their connections end); kalo-user enable
// lets the user in again. A disabling that fails halfway (an export folder that cannot be written, a
// Samba tool that fails) answers 117 and leaves the database, the files and Samba's store as they were.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "real_server_fixture.h"
#include "real_servers.h"
#include "server_process.h"

namespace {

constexpr char kPdbedit[] = "/usr/bin/pdbedit";
constexpr char kShare[] = "kalotest";
constexpr char kExtrausers[] = "/var/lib/extrausers";

std::string ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DisableLoginsTest : public synctest::RealServerTest {
 protected:
  static std::string Missing() {
    return MissingFor({synctest::kSshd, synctest::kSsh, synctest::kSftp, synctest::kSshKeygen,
                       synctest::kSshpass, synctest::kVsftpd, synctest::kCurl, synctest::kPamtester,
                       synctest::kSmbd, synctest::kSmbclient, synctest::kSmbstatus, kPdbedit});
  }

  void Prepare() {
    SetUpRoot();
    smb_port_ = synctest::FreePort();
    ASSERT_NE(smb_port_, 0);
    ASSERT_NO_FATAL_FAILURE(CopySystem(SmbConf()));
    // smbd runs with a copy of the installed configuration under the root, so its processes carry a
    // path of the test's own; the library's Samba tools read /etc's, the same text.
    ASSERT_TRUE(root_.WriteFile("smb.conf", ReadPath("/etc/samba/smb.conf")));
    ASSERT_TRUE(root_.MakeFolder("share"));
    ASSERT_EQ(chmod(root_.Path("share").c_str(), 0777), 0);
    name_ = "kdis" + std::to_string(getpid());
    // Characters a shell or a file line would read as its own; no blank, which netrc splits on.
    password_ = "Pw-" + std::to_string(getpid()) + "$(x);'|#";
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    const kalotest::RunResult added = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add", name_, "--password-stdin"},
        options);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
    ASSERT_NE(ReadPath(std::string(kExtrausers) + "/passwd").find(name_ + ":x:"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(synctest::MakeLoginRecordsFile());
    synctest::SshdOptions sshd;
    sshd.password_authentication = true;
    ASSERT_NO_FATAL_FAILURE(synctest::StartSshd(root_, name_, sshd, &ssh_port_, &sshd_));
    ASSERT_NO_FATAL_FAILURE(synctest::StartVsftpd(root_, {}, &ftp_port_, &vsftpd_));
    ASSERT_NO_FATAL_FAILURE(synctest::StartSmbd(root_, Config(), smb_port_, &smbd_));
    ASSERT_TRUE(
        root_.WriteFile("client.auth", "username = " + name_ + "\npassword = " + password_ + "\n", 0600));
    ASSERT_TRUE(
        root_.WriteFile("netrc", "machine 127.0.0.1 login " + name_ + " password " + password_ + "\n", 0600));
    ASSERT_TRUE(synctest::WriteScript(root_.Path("smbstatus"), std::string("exec ") + synctest::kSmbstatus +
                                                                   " --configfile=" + Config() + " \"$@\""));
    sync_env_ = {{"KALO_SMBSTATUS", root_.Path("smbstatus")}, {"KALO_NFSD_CLIENTS", root_.Path("no-nfsd")}};
  }

  void TearDown() override {
    ssh_client_.reset();
    smb_client_.reset();
    sshd_.reset();
    vsftpd_.reset();
    smbd_.reset();
    // smbd's children carry the configuration's path of the test's own.
    if (!root_.path().empty()) {
      EXPECT_TRUE(synctest::KillProcessesWithArgument(Config(), 10000));
    }
  }

  std::string Config() const { return root_.Path("smb.conf"); }

  std::string SmbConf() const {
    return "[global]\n  server role = standalone server\n  smb ports = " + std::to_string(smb_port_) +
           "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  disable netbios = yes\n"
           "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n"
           "  map to guest = never\n[" +
           std::string(kShare) + "]\n  path = " + root_.Path("share") + "\n  read only = no\n";
  }

  std::vector<std::string> Ssh(const char* program, const std::vector<std::string>& options) const {
    std::vector<std::string> argv = {program,
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "ConnectTimeout=20"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  kalotest::RunResult WithPassword(const std::vector<std::string>& argv,
                                   const std::string& input = "") const {
    return synctest::RunWithPassword(argv, password_, input);
  }

  bool SshPassword() const {
    std::vector<std::string> argv =
        Ssh(synctest::kSsh, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-p",
                             std::to_string(ssh_port_), name_ + "@127.0.0.1", "echo KALO-LOGGED-IN"});
    const kalotest::RunResult run = WithPassword(argv);
    return run.exit_code == 0 && run.out.find("KALO-LOGGED-IN") != std::string::npos;
  }

  bool SshKey() const {
    const kalotest::RunResult run = kalotest::RunProgram(
        Ssh(synctest::kSsh, {"-o", "BatchMode=yes", "-i", root_.Path("client_key"), "-p",
                             std::to_string(ssh_port_), name_ + "@127.0.0.1", "echo KALO-LOGGED-IN"}));
    return run.exit_code == 0 && run.out.find("KALO-LOGGED-IN") != std::string::npos;
  }

  bool Sftp() const {
    // Commands on standard input, since -b would forbid the password.
    const kalotest::RunResult run = WithPassword(
        Ssh(synctest::kSftp, {"-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                              "-P", std::to_string(ssh_port_), name_ + "@127.0.0.1"}),
        "pwd\n");
    return run.exit_code == 0 && run.out.find("Remote working directory") != std::string::npos;
  }

  bool Ftp() const {
    const kalotest::RunResult run = kalotest::RunProgram(
        {synctest::kCurl, "--silent", "--show-error", "--max-time", "30", "--netrc-file", root_.Path("netrc"),
         "--list-only", "ftp://127.0.0.1:" + std::to_string(ftp_port_) + "/"});
    return run.exit_code == 0;
  }

  bool Smb() const {
    const kalotest::RunResult run = kalotest::RunProgram(
        {synctest::kSmbclient, "//127.0.0.1/" + std::string(kShare), "-p", std::to_string(smb_port_), "-A",
         root_.Path("client.auth"), "--configfile=" + Config(), "-c", "ls"});
    return run.exit_code == 0;
  }

  bool Console() const {
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    return kalotest::RunProgram({synctest::kPamtester, "login", name_, "authenticate", "acct_mgmt"}, options)
               .exit_code == 0;
  }

  // Each login, by name, and whether it got in.
  std::vector<std::pair<std::string, bool>> Logins() const {
    return {{"ssh password", SshPassword()},
            {"ssh key", SshKey()},
            {"sftp", Sftp()},
            {"ftp", Ftp()},
            {"smb", Smb()},
            {"console", Console()}};
  }

  void ExpectLogins(bool allowed) const {
    for (const auto& [login, got_in] : Logins()) {
      EXPECT_EQ(got_in, allowed) << login << "\nsshd: " << root_.ReadFile("sshd.log")
                                 << "\nvsftpd: " << root_.ReadFile("vsftpd.log");
    }
  }

  // A key login with a terminal (so sshd records it) that says when it is up, then waits.
  void OpenSshSession() {
    std::string error;
    ssh_client_ = synctest::ServerProcess::Start(
        Ssh(synctest::kSsh,
            {"-tt", "-o", "BatchMode=yes", "-i", root_.Path("client_key"), "-p", std::to_string(ssh_port_),
             name_ + "@127.0.0.1", "echo KALO-SESSION-UP; exec sleep 600"}),
        {}, &error);
    ASSERT_NE(ssh_client_, nullptr) << error;
    ASSERT_TRUE(ssh_client_->WaitForOutput("KALO-SESSION-UP", 30000)) << ssh_client_->output();
  }

  // An interactive smbclient on the share; it stays connected while its input is open.
  void OpenSmbSession() {
    std::string error;
    smb_client_ = synctest::ServerProcess::Start(
        {synctest::kSmbclient, "//127.0.0.1/" + std::string(kShare), "-p", std::to_string(smb_port_), "-A",
         root_.Path("client.auth"), "--configfile=" + Config()},
        {}, &error);
    ASSERT_NE(smb_client_, nullptr) << error;
    ASSERT_TRUE(smb_client_->WriteInput("ls\n"));
  }

  kalotest::RunResult User(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-user"), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kalotest::RunProgram(argv);
  }

  bool DisabledInDatabase() const {
    const kalotest::RunResult show = User({"show", name_});
    EXPECT_EQ(show.exit_code, 0) << show.Describe();
    return show.out.find("\"disabled\":true") != std::string::npos;
  }

  // Samba's record of the user, as pdbedit shows it through /etc (the copy).
  std::string SambaRecord() const { return kalotest::RunProgram({kPdbedit, "-v", "-u", name_}).out; }

  std::string ExportedFiles() const {
    std::string all;
    for (const char* file : {"passwd", "group", "shadow"})
      all += ReadPath(std::string(kExtrausers) + "/" + file);
    return all;
  }

  // disable_user through the API as the administrator; the envelope.
  Json::Value Disable(kalotest::RunResult* run) const {
    return synctest::CallWebApi(root_.path(), "admin", "disable_user", {"users=[\"" + name_ + "\"]"}, run);
  }

  std::string name_;
  std::string password_;
  int ssh_port_ = 0, ftp_port_ = 0, smb_port_ = 0;
  std::unique_ptr<synctest::ServerProcess> sshd_, vsftpd_, smbd_, ssh_client_, smb_client_;
};

TEST_F(DisableLoginsTest, DisablingThroughTheApiRefusesEveryLoginAndEndsOpenSessionsUntilEnabled) {
  const std::string missing = Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ExpectLogins(true);

  ASSERT_NO_FATAL_FAILURE(OpenSshSession());
  ASSERT_NO_FATAL_FAILURE(OpenSmbSession());
  const Json::Value ssh_row = SyncUntilListed("SSH", name_);
  const Json::Value smb_row = SyncUntilListed("CIFS", name_);
  ASSERT_FALSE(ssh_row.isNull()) << root_.ReadFile("sshd.log");
  ASSERT_FALSE(smb_row.isNull()) << root_.ReadFile("smbd.log");
  const pid_t smb_pid = static_cast<pid_t>(smb_row["pid"].asUInt());

  kalotest::RunResult run;
  const Json::Value answer = Disable(&run);
  const long long returned = kalotest::NowMs();
  ASSERT_TRUE(answer.isObject() && answer["success"].asBool()) << run.Describe();
  // Measured, not checked: how soon after the answer a new login is refused.
  const bool ssh_refused = !SshKey();
  const long long ssh_ms = kalotest::NowMs() - returned;
  const bool smb_refused = !Smb();
  const long long smb_ms = kalotest::NowMs() - returned - ssh_ms;
  std::cout << "refused-after: ssh key " << ssh_ms << " ms, then smb " << smb_ms
            << " ms (each the first attempt, its run time included)\n";
  EXPECT_TRUE(ssh_refused);
  EXPECT_TRUE(smb_refused);

  // The sessions opened before are over, and their clients see it.
  int status = 0;
  ASSERT_TRUE(ssh_client_->WaitForExit(30000, &status)) << ssh_client_->output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status << ssh_client_->output();
  EXPECT_NE(ssh_client_->output().find("closed"), std::string::npos) << ssh_client_->output();
  EXPECT_NE(kill(smb_pid, 0), 0) << "the session's smbd " << smb_pid << " still runs";
  // The client learns it at its next command.
  smb_client_->WriteInput("ls\n");
  EXPECT_TRUE(smb_client_->WaitForOutput("NT_STATUS_CONNECTION_DISCONNECTED", 30000))
      << smb_client_->output();

  EXPECT_TRUE(DisabledInDatabase());
  ExpectLogins(false);

  const kalotest::RunResult enabled = User({"enable", name_});
  ASSERT_EQ(enabled.exit_code, 0) << enabled.Describe();
  EXPECT_FALSE(DisabledInDatabase());
  ExpectLogins(true);
}

TEST_F(DisableLoginsTest, ADisablingThatFailsHalfwayAnswers117AndChangesNothing) {
  const std::string missing = Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::string integration = root_.ReadFile("etc/integration");
  static const struct {
    const char* label;
    bool read_only_export;     // the extrausers folder is a read-only mount
    const char* failing_flag;  // pdbedit fails when asked to set these account flags
  } cases[] = {
      {"the export folder cannot be written", true, nullptr},
      {"Samba's tool fails to disable", false, "[D]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string files = ExportedFiles();
    const std::string samba = SambaRecord();
    ASSERT_NE(samba.find("Account Flags"), std::string::npos) << samba;
    if (c.failing_flag != nullptr) {
      // A stand-in that runs the real tool for everything but this one change.
      ASSERT_TRUE(synctest::WriteScript(root_.Path("pdbedit"),
                                        std::string("[ \"$1\" = -c ] && [ \"$2\" = '") + c.failing_flag +
                                            "' ] && exit 1\nexec " + kPdbedit + " \"$@\""));
      ASSERT_TRUE(
          root_.WriteFile("etc/integration", integration + "pdbedit=" + root_.Path("pdbedit") + "\n", 0600));
    }
    if (c.read_only_export) {
      ASSERT_EQ(mount(kExtrausers, kExtrausers, nullptr, MS_BIND, nullptr), 0);
      ASSERT_EQ(mount(nullptr, kExtrausers, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }
    kalotest::RunResult run;
    const Json::Value answer = Disable(&run);
    if (c.read_only_export) {
      ASSERT_EQ(umount2(kExtrausers, 0), 0);
    }
    ASSERT_TRUE(root_.WriteFile("etc/integration", integration, 0600));

    EXPECT_EQ(answer["error"]["code"].asInt(), 117) << run.Describe();
    EXPECT_FALSE(DisabledInDatabase());
    EXPECT_EQ(ExportedFiles(), files);
    EXPECT_EQ(SambaRecord(), samba);
    EXPECT_TRUE(SshPassword()) << root_.ReadFile("sshd.log");
    EXPECT_TRUE(Smb());
  }
}

}  // namespace
