// Real SMB sessions: the test's own smbd on a free port of 127.0.0.1 with a configuration, password
// database and state of its own in a temporary folder, a Samba account made for the test in its own
// mount namespace, and the real smbclient. Its connection shows in "list" as "CIFS" with the share as its
// description; "kick_connection" ends its smbd process, and so does "disable_user" on its user.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "local_account.h"
#include "real_server_fixture.h"
#include "real_servers.h"
#include "server_process.h"

namespace {

constexpr char kSmbpasswd[] = "/usr/bin/smbpasswd";
constexpr char kShare[] = "kalotest";

class SmbSessionTest : public synctest::RealServerTest {
 protected:
  // Inside the test's own mount namespace, so the account lives in copies of the account files.
  void Prepare() {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(CopySystem());
    std::string error;
    account_ = synctest::LocalAccount::Create("/usr/sbin/nologin", &error);
    ASSERT_NE(account_, nullptr) << error;
    User({"add", account_->name()});
    ASSERT_NO_FATAL_FAILURE(WriteConfig());
    ASSERT_NO_FATAL_FAILURE(AddSambaPassword());
    ASSERT_NO_FATAL_FAILURE(synctest::StartSmbd(root_, Config(), port_, &smbd_));
    // smbstatus must read this smbd's state, so the sync runs it with the test's configuration.
    ASSERT_TRUE(synctest::WriteScript(root_.Path("smbstatus"), std::string("exec ") + synctest::kSmbstatus +
                                                                   " --configfile=" + Config() + " \"$@\""));
    sync_env_ = {{"KALO_SMBSTATUS", root_.Path("smbstatus")},
                 {"KALO_UTMP", root_.Path("no-utmp")},
                 {"KALO_NFSD_CLIENTS", root_.Path("no-nfsd")}};
  }

  void TearDown() override {
    client_.reset();
    smbd_.reset();
    // smbd's own children (one per client, and its helpers) carry the configuration's unique path.
    EXPECT_TRUE(synctest::KillProcessesWithArgument(Config(), 10000));
    if (account_ != nullptr) {
      EXPECT_TRUE(account_->EndProcesses(10000));
    }
    account_.reset();
  }

  std::string Config() const { return root_.path().empty() ? "" : root_.Path("smb.conf"); }

  void WriteConfig() {
    for (const char* folder : {"samba/lock", "samba/state", "samba/cache", "samba/pid", "samba/private",
                               "samba/ncalrpc", "samba/log", "share"}) {
      ASSERT_TRUE(root_.MakeFolder(folder)) << folder;
    }
    ASSERT_EQ(chmod(root_.Path("share").c_str(), 0777), 0);
    port_ = synctest::FreePort();
    ASSERT_NE(port_, 0);
    const std::string s = root_.Path("samba");
    const std::string config =
        "[global]\n"
        "  server role = standalone server\n"
        "  smb ports = " +
        std::to_string(port_) +
        "\n"
        "  interfaces = 127.0.0.1\n"
        "  bind interfaces only = yes\n"
        "  disable netbios = yes\n"
        "  lock directory = " +
        s +
        "/lock\n"
        "  state directory = " +
        s +
        "/state\n"
        "  cache directory = " +
        s +
        "/cache\n"
        "  pid directory = " +
        s +
        "/pid\n"
        "  private dir = " +
        s +
        "/private\n"
        "  ncalrpc dir = " +
        s +
        "/ncalrpc\n"
        "  passdb backend = tdbsam:" +
        s +
        "/private/passdb.tdb\n"
        "  log file = " +
        s +
        "/log/log.%m\n"
        "  load printers = no\n"
        "  printing = bsd\n"
        "  printcap name = /dev/null\n"
        "  disable spoolss = yes\n"
        "  map to guest = never\n"
        "[" +
        std::string(kShare) +
        "]\n"
        "  path = " +
        root_.Path("share") +
        "\n"
        "  read only = no\n";
    ASSERT_TRUE(root_.WriteFile("smb.conf", config));
  }

  void AddSambaPassword() {
    password_ = "Pw-" + account_->name();
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n" + password_ + "\n";
    const kalotest::RunResult run =
        kalotest::RunProgram({kSmbpasswd, "-c", Config(), "-a", "-s", account_->name()}, options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    ASSERT_TRUE(root_.WriteFile("client.auth",
                                "username = " + account_->name() + "\npassword = " + password_ + "\n", 0600));
  }

  // An interactive smbclient on the share; it stays connected while its input is open. (Its output
  // to a pipe is buffered until it ends, so the log, not the client, tells when it is connected.)
  void StartClient() {
    std::string error;
    client_ = synctest::ServerProcess::Start(
        {synctest::kSmbclient, "//127.0.0.1/" + std::string(kShare), "-p", std::to_string(port_), "-A",
         root_.Path("client.auth"), "--configfile=" + Config()},
        {}, &error);
    ASSERT_NE(client_, nullptr) << error;
    ASSERT_TRUE(client_->WriteInput("ls\n"));
  }

  // The listed connection of the test's user, with its description and address checked.
  Json::Value ListedConnection() {
    Json::Value item = SyncUntilListed("CIFS", account_->name());
    EXPECT_FALSE(item.isNull()) << "no CIFS connection of " << account_->name();
    if (item.isNull()) return item;
    EXPECT_EQ(item["descr"].asString(), kShare);
    EXPECT_EQ(item["from"].asString(), "127.0.0.1");
    const pid_t pid = static_cast<pid_t>(item["pid"].asUInt());
    EXPECT_TRUE(synctest::ProcessNameContains(pid, "smbd")) << pid;
    EXPECT_NE(pid, smbd_->pid());
    return item;
  }

  // The client's smbd is our smbd's child, which reaps it; gone means no such process any more.
  static bool Ends(pid_t pid) {
    return synctest::WaitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }, 30000);
  }

  std::unique_ptr<synctest::LocalAccount> account_;
  std::unique_ptr<synctest::ServerProcess> smbd_;
  std::unique_ptr<synctest::ServerProcess> client_;
  std::string password_;
  int port_ = 0;
};

TEST_F(SmbSessionTest, AShareInUseIsListedAndKickingItEndsItsSmbd) {
  const std::string missing =
      MissingFor({synctest::kSmbd, synctest::kSmbclient, synctest::kSmbstatus, kSmbpasswd});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Json::Value item = ListedConnection();
  ASSERT_FALSE(item.isNull());
  const pid_t pid = static_cast<pid_t>(item["pid"].asUInt());
  Call("kick_connection", {"service_conn=[" + synctest::ServiceElement(item) + "]"});
  EXPECT_TRUE(Ends(pid)) << pid;
  EXPECT_TRUE(SyncUntilListed("CIFS", account_->name(), false).isNull());
  EXPECT_EQ(EndedAs("CIFS", account_->name()), std::vector<std::string>{"kicked admin"});
}

TEST_F(SmbSessionTest, AClientThatLeavesIsInTheHistoryAsClosed) {
  const std::string missing =
      MissingFor({synctest::kSmbd, synctest::kSmbclient, synctest::kSmbstatus, kSmbpasswd});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Json::Value item = ListedConnection();
  ASSERT_FALSE(item.isNull());
  client_.reset();
  EXPECT_TRUE(SyncUntilListed("CIFS", account_->name(), false).isNull());
  EXPECT_EQ(EndedAs("CIFS", account_->name()), std::vector<std::string>{"closed"});
}

TEST_F(SmbSessionTest, DisablingTheUserEndsItsSmbd) {
  const std::string missing =
      MissingFor({synctest::kSmbd, synctest::kSmbclient, synctest::kSmbstatus, kSmbpasswd});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Json::Value item = ListedConnection();
  ASSERT_FALSE(item.isNull());
  const pid_t pid = static_cast<pid_t>(item["pid"].asUInt());
  Call("disable_user", {"users=[\"" + account_->name() + "\"]"});
  EXPECT_TRUE(Ends(pid)) << pid;
  const kalotest::RunResult show = kalotest::RunProgram(
      {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "show", account_->name()});
  EXPECT_NE(show.out.find("\"disabled\":true"), std::string::npos) << show.Describe();
  EXPECT_TRUE(SyncUntilListed("CIFS", account_->name(), false).isNull());
  EXPECT_EQ(EndedAs("CIFS", account_->name()), std::vector<std::string>{"disabled admin"});
}

// The session's dialect, signing and encryption are in the details the feeder keeps for its smbd, as
// smbstatus --json reports them. Open files and their locks are read in smb_details_test on reports of
// Samba's form: this smbstatus lists no open file for a file smbclient's "open" holds.
TEST_F(SmbSessionTest, TheSessionIsInItsSmbdsDetails) {
  const std::string missing =
      MissingFor({synctest::kSmbd, synctest::kSmbclient, synctest::kSmbstatus, kSmbpasswd});
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const Json::Value item = ListedConnection();
  ASSERT_FALSE(item.isNull());
  const std::string pid = std::to_string(item["pid"].asUInt());
  Json::Value details;
  std::istringstream text(root_.ReadFile("var/conn-details.json"));
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &details, &errors)) << errors;
  const Json::Value& process = details["smb"][pid];
  ASSERT_EQ(process["sessions"].size(), 1u) << details;
  const Json::Value& session = process["sessions"][0];
  EXPECT_EQ(session["user"].asString(), account_->name());
  EXPECT_EQ(session["dialect"].asString().compare(0, 4, "SMB3"), 0) << session;
  EXPECT_FALSE(session["signing"]["degree"].asString().empty()) << session;
  EXPECT_FALSE(session["encryption"]["degree"].asString().empty()) << session;
  EXPECT_TRUE(process["files"].isArray()) << process;
  struct stat st;
  ASSERT_EQ(stat(root_.Path("var/conn-details.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a developer's root keeps it to its owner";
}

}  // namespace
