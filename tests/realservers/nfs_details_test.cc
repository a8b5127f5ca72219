// What the NFS feeders keep of each listed client beside the log, in the connection details file
// (var/conn-details.json, section "nfs" for the kernel server's clients): written by every stored pass,
// replaced whole, and never through a link planted in its place.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "feed.h"
#include "sync_fixture.h"

namespace {

class NfsDetailsTest : public synctest::SyncTest {
 protected:
  void AddClient(const std::string& id, const std::string& address, const std::string& status) const {
    ASSERT_TRUE(root_.MakeFolder("sources/clients/" + id));
    ASSERT_TRUE(root_.WriteFile("sources/clients/" + id + "/info",
                                "clientid: 0x1\naddress: \"" + address + ":870\"\nstatus: " + status +
                                    "\nseconds from last renew: 12\nminor version: 1\n"));
  }

  void SyncOk() const {
    const kalotest::RunResult run = Tool({"sync"});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }

  Json::Value Section(const std::string& section) const {
    Json::Value value;
    std::string errors;
    std::istringstream in(root_.ReadFile("var/conn-details.json"));
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors;
    return value[section];
  }
};

TEST_F(NfsDetailsTest, EachPassKeepsTheListedClientsVersionsAndLastCalls) {
  AddClient("3", "192.0.2.10", "confirmed");
  AddClient("4", "192.0.2.11", "courtesy");
  AddClient("5", "192.0.2.12", "unconfirmed");
  const time_t before = time(nullptr);
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  Json::Value clients = Section("nfs");
  EXPECT_EQ(clients.getMemberNames(), (std::vector<std::string>{"192.0.2.10", "192.0.2.11"})) << clients;
  for (const std::string& from : clients.getMemberNames()) {
    const Json::Value& client = clients[from];
    ASSERT_EQ(client["versions"].size(), 1u) << from;
    EXPECT_EQ(client["versions"][0].asString(), "NFSv4.1") << from;
    // The kernel counts the seconds since the last renewal.
    EXPECT_GE(client["last_activity"].asInt64(), before - 13) << from;
    EXPECT_LE(client["last_activity"].asInt64(), time(nullptr) - 12) << from;
  }
  // No ganesha here: its section lists nobody.
  EXPECT_EQ(Section("nfs_ganesha").size(), 0u);

  kalotest::RemoveTree(root_.Path("sources/clients/3"));
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  clients = Section("nfs");
  EXPECT_EQ(clients.getMemberNames(), (std::vector<std::string>{"192.0.2.11"})) << clients;
}

TEST_F(NfsDetailsTest, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
  ASSERT_TRUE(root_.WriteFile("sources/keep", "kept"));
  ASSERT_EQ(symlink(root_.Path("sources/keep").c_str(), root_.Path("var/conn-details.json").c_str()), 0);
  AddClient("3", "192.0.2.10", "confirmed");
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  EXPECT_EQ(root_.ReadFile("sources/keep"), "kept");
  struct stat st;
  ASSERT_EQ(lstat(root_.Path("var/conn-details.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Section("nfs").size(), 1u);
}

}  // namespace
