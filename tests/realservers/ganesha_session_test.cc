// Real NFS clients of nfs-ganesha: its clients as its D-Bus admin interface lists them, fed to the log
// by kalo-connlog's watch and sync, in the test's own mount and network namespace (see
// ganesha_server.h). A client shows as "NFS" from its address with the export's path; it leaves once it
// has been quiet longer than the idle setting, and when ganesha stops; kicking it ends nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "ganesha_server.h"
#include "real_server_fixture.h"
#include "server_process.h"

namespace {

class GaneshaSessionTest : public synctest::RealServerTest {
 protected:
  // Inside the test's own namespaces.
  void Prepare(const std::string& idle_seconds) {
    SetUpRoot();
    ASSERT_NO_FATAL_FAILURE(synctest::GaneshaServers::Start(root_, &servers_));
    sync_env_ = {{"KALO_UTMP", root_.Path("no-utmp")},
                 {"KALO_NFSD_CLIENTS", root_.Path("no-nfsd")},
                 {"KALO_SMBSTATUS", root_.Path("no-smbstatus")},
                 {"KALO_GANESHA_IDLE_SECONDS", idle_seconds}};
  }

  void StartWatch() {
    std::vector<kalotest::EnvChange> env = sync_env_;
    env.push_back({"KALO_ROOT", root_.path()});
    std::string error;
    watch_ = synctest::ServerProcess::Start(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "watch"}, env, &error);
    ASSERT_NE(watch_, nullptr) << error;
  }

  void CallServer() const {
    const kalotest::RunResult run = synctest::ListExport();
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }

  Json::Value Listed() const { return synctest::FindListed(root_.path(), "NFS", ""); }

  bool WaitListed(bool present, int timeout_ms) const {
    return synctest::WaitUntil([&] { return Listed().isNull() != present; }, timeout_ms);
  }

  static void ExpectClientRow(const Json::Value& item) {
    EXPECT_EQ(item["from"].asString(), "127.0.0.1");
    EXPECT_EQ(item["descr"].asString(), synctest::kGaneshaExport);
    EXPECT_EQ(item["pid"].asUInt(), 0u);
    EXPECT_FALSE(item["can_be_kicked"].asBool());
    EXPECT_FALSE(item["user_can_be_disabled"].asBool());
  }

  // Declared after the root, so the servers end before their files go.
  std::unique_ptr<synctest::GaneshaServers> servers_;
  std::unique_ptr<synctest::ServerProcess> watch_;
};

TEST_F(GaneshaSessionTest, TheWatchListsAClientUntilItHasBeenQuietLongerThanTheIdleSetting) {
  const std::string missing = synctest::GaneshaMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_AND_NETWORK_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare("4"));
  ASSERT_NO_FATAL_FAILURE(StartWatch());
  ASSERT_NO_FATAL_FAILURE(CallServer());
  ASSERT_TRUE(WaitListed(true, 10000)) << watch_->output();
  ExpectClientRow(Listed());
  const std::vector<synctest::LogRow> rows = synctest::RowsOf(synctest::ReadLogRows(root_.path()), "ganesha");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].who, "");
  // Ganesha still holds the client; only its quiet keeps it off the list.
  ASSERT_TRUE(WaitListed(false, 30000));
  ASSERT_NO_FATAL_FAILURE(CallServer());
  EXPECT_TRUE(WaitListed(true, 10000)) << watch_->output();
}

TEST_F(GaneshaSessionTest, KickingAClientEndsNothingAndItLeavesWithGanesha) {
  const std::string missing = synctest::GaneshaMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  KALO_RUN_IN_OWN_MOUNT_AND_NETWORK_NAMESPACE();
  ASSERT_NO_FATAL_FAILURE(Prepare("600"));
  ASSERT_NO_FATAL_FAILURE(CallServer());
  const Json::Value item = SyncUntilListed("NFS", "");
  ASSERT_FALSE(item.isNull());
  ExpectClientRow(item);
  // Beside the row: the client's version and last call, as ganesha tells them.
  const std::string details = root_.ReadFile("var/conn-details.json");
  EXPECT_NE(details.find("\"nfs_ganesha\":{\"127.0.0.1\":{\"last_activity\":"), std::string::npos) << details;
  EXPECT_NE(details.find("\"versions\":[\"NFSv4.0\"]"), std::string::npos) << details;
  const Json::Value answer =
      Call("kick_connection", {"service_conn=[" + synctest::ServiceElement(item) + "]"});
  EXPECT_EQ(kill(servers_->ganesha_pid(), 0), 0) << "ganesha ended";
  const kalotest::RunResult sync = Sync();
  ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
  EXPECT_FALSE(Listed().isNull()) << answer.toStyledString();
  servers_->StopGanesha();
  EXPECT_TRUE(SyncUntilListed("NFS", "", false).isNull());
}

}  // namespace
