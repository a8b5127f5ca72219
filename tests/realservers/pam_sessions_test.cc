// Sessions reported by real servers through their PAM session phase (pam_kalo_session.so, added by
// kalo-system install to the copies of sshd's and vsftpd's PAM files), with kalo-connlog watch
// storing them: "ssh host command" without a terminal, scp, an open sftp session and an FTP login each
// show in "list" with their type, user and address and leave it when they end; "kick_connection" ends
// one session and leaves a second of the same user; "disable_user" ends them all, SFTP included; a
// tmux pane started in an SSH session adds no row; a program of the user's called sftp-server makes no
// SFTP session, and the row names the session's own sshd, so that its kick closes the connection.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp_control_client.h"
#include "local_account.h"
#include "process_table.h"
#include "real_server_fixture.h"
#include "real_servers.h"
#include "server_process.h"

namespace {

constexpr char kScp[] = "/usr/bin/scp";
constexpr char kTmux[] = "/usr/bin/tmux";
// The bound of "within 2 s" plus the time one call of kalo-webapi takes on a loaded machine.
constexpr int kListedWithinMs = 2000;
constexpr int kClientEndMs = 30000;

class PamSessionsTest : public synctest::RealServerTest {
 protected:
  void Prepare() {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(CopySystem());
    password_ = "Pw-" + std::to_string(getpid()) + "-sessions";
    ASSERT_NO_FATAL_FAILURE(CreateShellAccount(password_, &account_));
    // The root's users are what the machine's account files hold, so the password is the root's too.
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    const kalotest::RunResult added =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add",
                              account_->name(), "--password-stdin"},
                             options);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
    synctest::SshdOptions sshd;
    sshd.sftp_subsystem = sftp_subsystem_;
    ASSERT_NO_FATAL_FAILURE(synctest::StartSshd(root_, account_->name(), sshd, &ssh_port_, &sshd_));
    synctest::VsftpdOptions vsftpd;
    vsftpd.write_enable = true;
    ASSERT_NO_FATAL_FAILURE(synctest::StartVsftpd(root_, vsftpd, &ftp_port_, &vsftpd_));
    std::string error;
    watch_ = synctest::ServerProcess::Start(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "watch"}, {}, &error);
    ASSERT_NE(watch_, nullptr) << error;
  }

  void TearDown() override {
    clients_.clear();
    watch_.reset();
    sshd_.reset();
    vsftpd_.reset();
    if (account_ != nullptr) {
      EXPECT_TRUE(account_->EndProcesses(10000));
    }
    account_.reset();
  }

  std::vector<std::string> SshArgs(const char* program, const char* port_option) const {
    return {program,
            "-F",
            "/dev/null",
            "-i",
            root_.Path("client_key"),
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "ConnectTimeout=20",
            port_option,
            std::to_string(ssh_port_)};
  }

  synctest::ServerProcess* Client(const std::vector<std::string>& argv) {
    std::string error;
    std::unique_ptr<synctest::ServerProcess> client = synctest::ServerProcess::Start(argv, {}, &error);
    EXPECT_NE(client, nullptr) << error;
    if (client == nullptr) return nullptr;
    clients_.push_back(std::move(client));
    return clients_.back().get();
  }

 public:
  // "ssh host sleep 60": no terminal.
  synctest::ServerProcess* SshCommand(const std::string& command) {
    std::vector<std::string> argv = SshArgs(synctest::kSsh, "-p");
    argv.push_back(account_->name() + "@127.0.0.1");
    argv.push_back(command);
    return Client(argv);
  }

  // An sftp session that waits for commands on its standard input.
  synctest::ServerProcess* Sftp() {
    std::vector<std::string> argv = SshArgs(synctest::kSftp, "-P");
    argv.push_back(account_->name() + "@127.0.0.1");
    synctest::ServerProcess* client = Client(argv);
    if (client != nullptr) {
      EXPECT_TRUE(client->WriteInput("pwd\n"));
      EXPECT_TRUE(client->WaitForOutput("Remote working directory", 30000)) << client->output();
    }
    return client;
  }

  // An FTP session that stays logged in until the client closes it or the server ends it.
  std::unique_ptr<synctest::FtpControlClient> Ftp() {
    std::string error;
    std::unique_ptr<synctest::FtpControlClient> client =
        synctest::FtpControlClient::LogIn(ftp_port_, account_->name(), password_, kClientEndMs, &error);
    EXPECT_NE(client, nullptr) << error << Logs();
    return client;
  }

 protected:
  std::vector<Json::Value> Listed(const std::string& type) const {
    std::vector<Json::Value> items;
    kalotest::RunResult run;
    const Json::Value answer = synctest::CallWebApi(root_.path(), "admin", "list", {"limit=1000"}, &run);
    if (!answer.isObject() || !answer["success"].asBool()) return items;
    for (const Json::Value& item : answer["data"]["items"]) {
      if (item["type"].asString() == type && item["who"].asString() == account_->name())
        items.push_back(item);
    }
    return items;
  }

  // Waits (at most kListedWithinMs past the first look) until "list" shows count rows of type.
  bool WaitListed(const std::string& type, size_t count, std::vector<Json::Value>* items = nullptr) {
    std::vector<Json::Value> seen;
    const bool ok = synctest::WaitUntil(
        [&] {
          seen = Listed(type);
          return seen.size() == count;
        },
        kListedWithinMs);
    if (items != nullptr) *items = seen;
    return ok;
  }

  // The session files, for a failure's message.
  std::string Sessions() const {
    const kalotest::RunResult run = kalotest::RunProgram({"/bin/ls", "-l", root_.Path("run/pam-sessions")});
    return "\nsession files: " + run.out;
  }

  std::string Logs() {
    return "\nsshd: " + root_.ReadFile("sshd.log") + "\nvsftpd: " + root_.ReadFile("vsftpd.log");
  }

  // The client saw its connection close: it ended, or (sftp, which waits for its next command on a
  // pipe) said so.
  static bool Ended(synctest::ServerProcess* client, int timeout_ms) {
    int status = 0;
    if (client->WaitForOutput("onnection closed", timeout_ms)) return true;
    // Its output may end a moment before the process does ("Connection to HOST closed by remote host."
    // is the last line of ssh, and holds no "onnection closed").
    return client->WaitForExit(2000, &status) || client->HasExited();
  }

  void Kick(const Json::Value& item) {
    Call("kick_connection", {"service_conn=[" + synctest::ServiceElement(item) + "]"});
  }

  std::unique_ptr<synctest::LocalAccount> account_;
  std::unique_ptr<synctest::ServerProcess> sshd_;
  std::unique_ptr<synctest::ServerProcess> vsftpd_;
  std::unique_ptr<synctest::ServerProcess> watch_;
  std::vector<std::unique_ptr<synctest::ServerProcess>> clients_;
  std::string password_;
  // Debian's own SFTP server, as a machine has it by default.
  std::string sftp_subsystem_ = "/usr/lib/openssh/sftp-server";
  int ssh_port_ = 0;
  int ftp_port_ = 0;
};

#define KALO_PAM_SESSIONS_PREAMBLE()                                                              \
  const std::string missing = MissingFor({synctest::kSshd, synctest::kSsh, kScp, synctest::kSftp, \
                                          synctest::kSshKeygen, synctest::kVsftpd, kTmux});       \
  if (!missing.empty()) GTEST_SKIP() << missing;                                                  \
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();                                                              \
  ASSERT_NO_FATAL_FAILURE(Prepare())

TEST_F(PamSessionsTest, EachSessionIsListedWhileItLastsAndKickingOneLeavesTheOther) {
  KALO_PAM_SESSIONS_PREAMBLE();
  static const struct {
    const char* label;
    const char* type;
    std::function<synctest::ServerProcess*(PamSessionsTest*)> start;
  } cases[] = {
      {"ssh host command", "SSH", [](PamSessionsTest* t) { return t->SshCommand("sleep 60"); }},
      {"sftp session", "SFTP", [](PamSessionsTest* t) { return t->Sftp(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    synctest::ServerProcess* first = c.start(this);
    ASSERT_NE(first, nullptr);
    std::vector<Json::Value> items;
    ASSERT_TRUE(WaitListed(c.type, 1, &items)) << Logs() << first->output() << watch_->output();
    EXPECT_EQ(items[0]["from"].asString(), "127.0.0.1");
    EXPECT_TRUE(items[0]["can_be_kicked"].asBool());
    synctest::ServerProcess* second = c.start(this);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(WaitListed(c.type, 2, &items)) << Logs();

    // Which row is whose is not known here: one is kicked, and exactly one client must end.
    Kick(items[0]);
    // sftp notices its closed connection at its next command; the others ignore the line.
    first->WriteInput("pwd\n");
    second->WriteInput("pwd\n");
    const bool first_ended = Ended(first, kClientEndMs);
    const bool second_ended = Ended(second, first_ended ? 1000 : kClientEndMs);
    EXPECT_NE(first_ended, second_ended)
        << "exactly one of the two clients ends; kicked " << synctest::ServiceElement(items[0]) << Logs();
    EXPECT_TRUE(WaitListed(c.type, 1)) << Logs();
    // The other one ends on its own: its row leaves too.
    synctest::ServerProcess* rest = first_ended ? second : first;
    rest->Stop();
    EXPECT_TRUE(WaitListed(c.type, 0)) << Logs();
    // One kicked, one closed by its client.
    EXPECT_EQ(EndedAs(c.type, account_->name()), (std::vector<std::string>{"closed", "kicked admin"}))
        << Logs();
  }
}

TEST_F(PamSessionsTest, ScpIsListedWhileItCopies) {
  KALO_PAM_SESSIONS_PREAMBLE();
  // 4 MB at 2 Mbit/s: a copy that lasts while the log is looked at. OpenSSH's scp speaks SFTP.
  ASSERT_TRUE(root_.WriteFile("big", std::string(4 << 20, 'x')));
  std::vector<std::string> argv = SshArgs(kScp, "-P");
  argv.insert(argv.begin() + 1, {"-l", "2000"});
  argv.push_back(root_.Path("big"));
  argv.push_back(account_->name() + "@127.0.0.1:copy");
  synctest::ServerProcess* copy = Client(argv);
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(WaitListed("SFTP", 1)) << Logs() << copy->output();
  int status = 0;
  ASSERT_TRUE(copy->WaitForExit(120000, &status)) << copy->output();
  EXPECT_TRUE(WaitListed("SSH", 0) && WaitListed("SFTP", 0)) << Logs();
}

TEST_F(PamSessionsTest, DisablingTheUserEndsAllItsSessionsSftpIncluded) {
  KALO_PAM_SESSIONS_PREAMBLE();
  synctest::ServerProcess* ssh = SshCommand("sleep 60");
  synctest::ServerProcess* sftp = Sftp();
  ASSERT_TRUE(ssh != nullptr && sftp != nullptr);
  ASSERT_TRUE(WaitListed("SSH", 1) && WaitListed("SFTP", 1)) << Logs();
  Call("disable_user", {"users=[\"" + account_->name() + "\"]"});
  sftp->WriteInput("pwd\n");
  for (synctest::ServerProcess* client : {ssh, sftp}) {
    EXPECT_TRUE(Ended(client, kClientEndMs)) << client->output() << Logs();
  }
  EXPECT_TRUE(WaitListed("SSH", 0) && WaitListed("SFTP", 0)) << Logs();
  for (const char* type : {"SSH", "SFTP"}) {
    EXPECT_EQ(EndedAs(type, account_->name()), std::vector<std::string>{"disabled admin"}) << type << Logs();
  }
}

// vsftpd opens the PAM session in its privileged process for the connection, a child of the listener
// that stays root while a child of it serves the user; that process is the row's.
TEST_F(PamSessionsTest, AnFtpSessionIsListedKickedAloneAndEndedByDisabling) {
  KALO_PAM_SESSIONS_PREAMBLE();
  std::unique_ptr<synctest::FtpControlClient> alone = Ftp();
  ASSERT_NE(alone, nullptr);
  std::vector<Json::Value> items;
  ASSERT_TRUE(WaitListed("FTP", 1, &items)) << Logs() << Sessions();
  EXPECT_EQ(items[0]["from"].asString(), "127.0.0.1");
  EXPECT_TRUE(items[0]["can_be_kicked"].asBool());
  const pid_t served_by = static_cast<pid_t>(items[0]["pid"].asInt());
  std::string name;
  pid_t parent = 0;
  ASSERT_TRUE(kalosync::ProcFsProcessTable().Lookup(served_by, &name, &parent)) << served_by;
  EXPECT_NE(name.find("ftpd"), std::string::npos) << name;
  EXPECT_EQ(parent, vsftpd_->pid()) << "the row's process " << served_by << " is no connection of the server";
  // The client leaves: so does its row.
  alone->Close();
  ASSERT_TRUE(WaitListed("FTP", 0)) << Logs() << Sessions();

  std::unique_ptr<synctest::FtpControlClient> first = Ftp();
  std::unique_ptr<synctest::FtpControlClient> second = Ftp();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  ASSERT_TRUE(WaitListed("FTP", 2, &items)) << Logs() << Sessions();
  // Which row is whose is not known here: one is kicked, and exactly one client must see its close.
  Kick(items[0]);
  const bool first_ended = first->WaitForClose(kClientEndMs);
  const bool second_ended = second->WaitForClose(first_ended ? 1000 : kClientEndMs);
  ASSERT_NE(first_ended, second_ended) << "kicked " << synctest::ServiceElement(items[0]) << Logs();
  synctest::FtpControlClient* rest = first_ended ? second.get() : first.get();
  EXPECT_EQ(rest->Ask("NOOP", kClientEndMs), 200) << rest->replies();
  std::vector<Json::Value> left;
  ASSERT_TRUE(WaitListed("FTP", 1, &left)) << Logs() << Sessions();
  EXPECT_NE(left[0]["pid"], items[0]["pid"]);

  std::unique_ptr<synctest::FtpControlClient> third = Ftp();
  ASSERT_NE(third, nullptr);
  ASSERT_TRUE(WaitListed("FTP", 2)) << Logs() << Sessions();
  Call("disable_user", {"users=[\"" + account_->name() + "\"]"});
  EXPECT_TRUE(rest->WaitForClose(kClientEndMs)) << rest->replies();
  EXPECT_TRUE(third->WaitForClose(kClientEndMs)) << third->replies();
  EXPECT_TRUE(WaitListed("FTP", 0)) << Logs() << Sessions();
  EXPECT_EQ(EndedAs("FTP", account_->name()),
            (std::vector<std::string>{"closed", "disabled admin", "disabled admin", "kicked admin"}))
      << Logs();
}

TEST_F(PamSessionsTest, ATmuxPaneInAnSshSessionAddsNoRow) {
  KALO_PAM_SESSIONS_PREAMBLE();
  const std::string socket = root_.Path("home/tmux-socket");
  synctest::ServerProcess* ssh = SshCommand(std::string(kTmux) + " -S " + socket +
                                            " new-session -d 'sleep 60' && echo KALO-PANE && sleep 60");
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(ssh->WaitForOutput("KALO-PANE", 30000)) << ssh->output() << Logs();
  ASSERT_TRUE(WaitListed("SSH", 1)) << Logs();
  // The pane's server outlives the command that started it, so only waiting shows no row comes.
  for (const char* type : {"LOGIN", "SSH"}) {
    EXPECT_FALSE(WaitListed(type, std::string(type) == "SSH" ? 2 : 1)) << type;
  }
  EXPECT_TRUE(synctest::KillProcessesWithArgument(socket, 10000));
}

// The user's own copy of sleep called sftp-server, started inside the session, is no SFTP server of
// sshd's: the row stays SSH and names the session's sshd, and kicking it closes the connection.
TEST_F(PamSessionsTest, AProgramCalledSftpServerLeavesTheSessionSshAndItsKickClosesTheConnection) {
  KALO_PAM_SESSIONS_PREAMBLE();
  synctest::ServerProcess* ssh = SshCommand(
      "cp /bin/sleep ~/sftp-server && { ~/sftp-server 100 & p=$!; }; "
      "while [ \"$(cat /proc/$p/comm)\" != sftp-server ]; do sleep 0.1; done; echo KALO-DECOY $p; exec sleep "
      "100");
  ASSERT_NE(ssh, nullptr);
  ASSERT_TRUE(ssh->WaitForOutput("KALO-DECOY", 30000)) << ssh->output() << Logs();
  // One pass of our own, so the rows are those of a pass that saw the decoy running.
  const kalotest::RunResult sync = Sync();
  ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
  std::vector<Json::Value> items;
  ASSERT_TRUE(WaitListed("SSH", 1, &items)) << Logs() << Sessions();
  EXPECT_TRUE(Listed("SFTP").empty());
  const pid_t served_by = static_cast<pid_t>(items[0]["pid"].asInt());
  std::string name;
  pid_t parent = 0;
  ASSERT_TRUE(kalosync::ProcFsProcessTable().Lookup(served_by, &name, &parent)) << served_by;
  EXPECT_NE(name.find("sshd"), std::string::npos) << name;
  Kick(items[0]);
  EXPECT_TRUE(Ended(ssh, kClientEndMs)) << "the kick left the connection open" << ssh->output() << Logs();
  EXPECT_TRUE(WaitListed("SSH", 0)) << Logs();
}

// sshd's built-in SFTP server runs in a child of the session's sshd: the row is SFTP, names that sshd,
// and its kick closes the connection.
TEST_F(PamSessionsTest, AnInternalSftpSessionIsListedAsSftpAndItsKickClosesTheConnection) {
  sftp_subsystem_ = "internal-sftp";
  KALO_PAM_SESSIONS_PREAMBLE();
  synctest::ServerProcess* sftp = Sftp();
  ASSERT_NE(sftp, nullptr);
  std::vector<Json::Value> items;
  ASSERT_TRUE(WaitListed("SFTP", 1, &items)) << Logs() << Sessions();
  EXPECT_TRUE(Listed("SSH").empty());
  Kick(items[0]);
  sftp->WriteInput("pwd\n");
  EXPECT_TRUE(Ended(sftp, kClientEndMs)) << sftp->output() << Logs();
  EXPECT_TRUE(WaitListed("SFTP", 0)) << Logs();
}

}  // namespace
