// Real AFP sessions: netatalk 4 of a Debian 13 tree (see afp_server.h), a user of an integrated root
// whose account the tree's PAM reads from the exported extrausers files, and the tree's own AFP client
// held logged in by a relay. kalo-connlog watch lists the session from afpstats with its own afpd and
// its open volume; "kick_connection" ends that afpd and the client sees its connection closed;
// "disable_user" ends it too and refuses the next login. The figures printed are a login's answer to
// its row and a client's end to its row's leaving, with the watcher running.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <iostream>
#include <memory>
#include <string>

#include "afp_hold_proxy.h"
#include "afp_server.h"
#include "fixtures.h"
#include "kalo/kalo_sys.h"
#include "real_server_fixture.h"

namespace {

constexpr char kLoginFailed[] = "Login failed";
constexpr char kLoggedIn[] = "[FPOpenVolFull]";  // afparg asks for its volume only once logged in
// The client's requests the relay passes: its session's opening and login, and its volume's opening.
constexpr int kLoggedInOnly = 2;
constexpr int kWithVolume = 3;

class AfpSessionTest : public synctest::RealServerTest {
 protected:
  // The tree, or empty with the reason the test skips.
  static std::string Tree(std::string* skip) {
    std::string tree = synctest::AfpServer::CachedTree(skip);
    return tree;
  }

  void Prepare(const std::string& tree) {
    SetUpRoot();
    std::string error;
    system_ = synctest::SystemCopy::Isolate("", &error);
    ASSERT_NE(system_, nullptr) << error;
    afp_ = synctest::AfpServer::Prepare(tree, root_.path(), &error);
    ASSERT_NE(afp_, nullptr) << error;
    name_ = "kafp" + std::to_string(getpid());
    // The clear-text login carries at most 8 bytes of a password.
    char password[16];
    snprintf(password, sizeof(password), "Ak%06d", static_cast<int>(getpid() % 1000000));
    password_ = password;
    kalotest::RunOptions options;
    options.stdin_text = password_ + "\n";
    const kalotest::RunResult added = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-user"), "--root", root_.path(), "add", name_, "--password-stdin"},
        options);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
    ASSERT_TRUE(afp_->Start(&error)) << error;
    sync_env_ = {{"KALO_AFPSTATS_BUS", afp_->BusSocket()},
                 {"KALO_UTMP", root_.Path("no-utmp")},
                 {"KALO_SMBSTATUS", root_.Path("no-smbstatus")},
                 {"KALO_NFSD_CLIENTS", root_.Path("no-nfsd")}};
  }

  void TearDown() override {
    clients_.clear();
    proxies_.clear();
    watch_.reset();
    afp_.reset();
  }

  // A session of the test's user held open through a relay of its own, after its login (passed 2) or
  // its volume's opening too (3).
  void Hold(int passed, synctest::AfpHoldProxy** proxy, synctest::ServerProcess** client) {
    std::string error;
    proxies_.push_back(synctest::AfpHoldProxy::Start(afp_->port(), passed, &error));
    ASSERT_NE(proxies_.back(), nullptr) << error;
    clients_.push_back(afp_->StartClient(proxies_.back()->port(), name_, password_, &error));
    ASSERT_NE(clients_.back(), nullptr) << error;
    *proxy = proxies_.back().get();
    *client = clients_.back().get();
  }

  void StartWatch() {
    std::string error;
    watch_ = synctest::ServerProcess::Start(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "watch"}, sync_env_, &error,
        root_.Path("watch.out"));
    ASSERT_NE(watch_, nullptr) << error;
  }

  // The log's AFP rows of the test's user, as the watcher or a sync stored them.
  std::vector<synctest::LogRow> AfpRows() const {
    std::vector<synctest::LogRow> rows;
    for (const synctest::LogRow& row : synctest::RowsOf(synctest::ReadLogRows(root_.path()), "afpstats")) {
      if (row.who == name_) rows.push_back(row);
    }
    return rows;
  }

  // Waits until the user has count rows; returns when it happened (monotonic ms), 0 on time out.
  long long WaitForRows(size_t count) const {
    long long at = 0;
    synctest::WaitUntil(
        [&] {
          if (AfpRows().size() != count) return false;
          at = kalotest::NowMs();
          return true;
        },
        30000);
    return at;
  }

  static bool Ends(pid_t pid) {
    return synctest::WaitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }, 30000);
  }

  // The client ends once the relay passed on the server's end of the connection.
  static bool ClientSeesItsConnectionClosed(synctest::AfpHoldProxy* proxy, synctest::ServerProcess* client) {
    int status = 0;
    return synctest::WaitUntil([proxy] { return proxy->ServerClosed(); }, 30000) &&
           client->WaitForExit(30000, &status);
  }

  std::unique_ptr<synctest::AfpServer> afp_;
  std::unique_ptr<synctest::ServerProcess> watch_;
  std::vector<std::unique_ptr<synctest::AfpHoldProxy>> proxies_;
  std::vector<std::unique_ptr<synctest::ServerProcess>> clients_;
  std::string name_;
  std::string password_;
};

TEST_F(AfpSessionTest, TheWatcherListsASessionWithItsAfpdAndKickingItClosesTheClient) {
  std::string skip;
  const std::string tree = Tree(&skip);
  if (tree.empty()) GTEST_SKIP() << skip;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare(tree));
  ASSERT_NO_FATAL_FAILURE(StartWatch());
  synctest::AfpHoldProxy* proxy = nullptr;
  synctest::ServerProcess* client = nullptr;
  ASSERT_NO_FATAL_FAILURE(Hold(kWithVolume, &proxy, &client));
  const long long listed = WaitForRows(1);
  ASSERT_NE(listed, 0) << afp_->Log();
  const synctest::LogRow row = AfpRows()[0];
  EXPECT_EQ(row.type, KALO_CONN_AFP);
  EXPECT_EQ(row.from, "127.0.0.1");
  EXPECT_EQ(row.descr, "kalotest");
  EXPECT_TRUE(synctest::ProcessNameContains(static_cast<pid_t>(row.pid), "afpd")) << row.pid;
  EXPECT_EQ(row.time.size(), 19u);
  std::cout << "AFP: the login's answer to its row " << listed - proxy->LoginAnsweredMs() << " ms\n";

  const Json::Value item = synctest::FindListed(root_.path(), "AFP", name_);
  ASSERT_FALSE(item.isNull());
  EXPECT_EQ(item["pid"].asUInt(), row.pid);
  Call("kick_connection", {"service_conn=[" + synctest::ServiceElement(item) + "]"});
  EXPECT_TRUE(Ends(static_cast<pid_t>(row.pid))) << row.pid;
  EXPECT_TRUE(ClientSeesItsConnectionClosed(proxy, client)) << client->output();
  EXPECT_NE(WaitForRows(0), 0);

  // A client that goes away ends its session, and its row leaves.
  ASSERT_NO_FATAL_FAILURE(Hold(kLoggedInOnly, &proxy, &client));
  ASSERT_NE(WaitForRows(1), 0) << afp_->Log();
  const pid_t second = static_cast<pid_t>(AfpRows()[0].pid);
  EXPECT_EQ(AfpRows()[0].descr, "");  // no volume open
  EXPECT_NE(second, static_cast<pid_t>(row.pid));
  const long long ended = kalotest::NowMs();
  proxy->EndClient();
  const long long gone = WaitForRows(0);
  ASSERT_NE(gone, 0);
  // afpd keeps a session whose client went away for the client to come back to; that is no connection.
  EXPECT_TRUE(synctest::ProcessNameContains(second, "afpd")) << second;
  std::cout << "AFP: the client's end to its row's leaving " << gone - ended << " ms\n";
}

TEST_F(AfpSessionTest, DisablingTheUserEndsItsSessionAndRefusesTheNextLogin) {
  std::string skip;
  const std::string tree = Tree(&skip);
  if (tree.empty()) GTEST_SKIP() << skip;
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare(tree));
  kalotest::RunResult login = afp_->Login(name_, password_);
  ASSERT_NE(login.out.find(kLoggedIn), std::string::npos)
      << login.Describe() << afp_->Log() << afp_->InTree({"/usr/bin/getent", "shadow", name_}).Describe()
      << afp_->InTree({"/usr/bin/cat", "/etc/nsswitch.conf", "/etc/pam.d/common-auth"}).Describe()
      << afp_->InTree({"/usr/bin/ls", "-la", "/var/lib/extrausers"}).Describe();
  ASSERT_EQ(login.out.find(kLoginFailed), std::string::npos) << login.Describe();
  // A wrong password is refused, so a refusal below is the disabling's.
  login = afp_->Login(name_, "B" + password_.substr(1));
  EXPECT_NE(login.out.find(kLoginFailed), std::string::npos) << login.Describe();

  synctest::AfpHoldProxy* proxy = nullptr;
  synctest::ServerProcess* client = nullptr;
  ASSERT_NO_FATAL_FAILURE(Hold(kLoggedInOnly, &proxy, &client));
  const Json::Value item = SyncUntilListed("AFP", name_);
  ASSERT_FALSE(item.isNull()) << afp_->Log();
  const pid_t pid = static_cast<pid_t>(item["pid"].asUInt());
  Call("disable_user", {"users=[\"" + name_ + "\"]"});
  EXPECT_TRUE(Ends(pid)) << pid;
  EXPECT_TRUE(ClientSeesItsConnectionClosed(proxy, client)) << client->output();
  EXPECT_TRUE(SyncUntilListed("AFP", name_, false).isNull());

  login = afp_->Login(name_, password_);
  EXPECT_NE(login.out.find(kLoginFailed), std::string::npos) << login.Describe();
  EXPECT_EQ(login.out.find(kLoggedIn), std::string::npos) << login.Describe();
  User({"enable", name_});
  login = afp_->Login(name_, password_);
  EXPECT_NE(login.out.find(kLoggedIn), std::string::npos) << login.Describe() << afp_->Log();
}

}  // namespace
