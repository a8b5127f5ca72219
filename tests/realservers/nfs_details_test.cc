// What the NFS feeders keep of each listed client beside the log (run/nfs-clients.SOURCE): written by
// every stored pass, replaced whole, and never through a link planted in its place.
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

  std::vector<Json::Value> Lines(const std::string& source) const {
    std::vector<Json::Value> lines;
    std::istringstream text(root_.ReadFile("run/nfs-clients." + source));
    for (std::string line; std::getline(text, line);) {
      Json::Value value;
      std::string errors;
      std::istringstream in(line);
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << line;
      lines.push_back(value);
    }
    return lines;
  }
};

TEST_F(NfsDetailsTest, EachPassKeepsTheListedClientsVersionsAndLastCalls) {
  AddClient("3", "192.0.2.10", "confirmed");
  AddClient("4", "192.0.2.11", "courtesy");
  AddClient("5", "192.0.2.12", "unconfirmed");
  const time_t before = time(nullptr);
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  std::vector<Json::Value> lines = Lines("nfsd");
  ASSERT_EQ(lines.size(), 2u) << root_.ReadFile("run/nfs-clients.nfsd");
  std::vector<std::string> froms;
  for (const Json::Value& line : lines) {
    froms.push_back(line["from"].asString());
    ASSERT_EQ(line["versions"].size(), 1u);
    EXPECT_EQ(line["versions"][0].asString(), "NFSv4.1");
    // The kernel counts the seconds since the last renewal.
    const std::string last = line["last_call"].asString();
    EXPECT_GE(last, kalosync::LocalTimeText(before - 13)) << last;
    EXPECT_LE(last, kalosync::LocalTimeText(time(nullptr) - 12)) << last;
  }
  EXPECT_EQ(froms, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
  struct stat st;
  ASSERT_EQ(stat(root_.Path("run/nfs-clients.nfsd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No ganesha here: its file says it lists nobody.
  EXPECT_TRUE(Lines("ganesha").empty());
  EXPECT_EQ(access(root_.Path("run/nfs-clients.ganesha").c_str(), F_OK), 0);

  kalotest::RemoveTree(root_.Path("sources/clients/3"));
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  lines = Lines("nfsd");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["from"].asString(), "192.0.2.11");
}

TEST_F(NfsDetailsTest, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
  ASSERT_TRUE(root_.WriteFile("sources/keep", "kept"));
  ASSERT_EQ(symlink(root_.Path("sources/keep").c_str(), root_.Path("run/nfs-clients.nfsd").c_str()), 0);
  AddClient("3", "192.0.2.10", "confirmed");
  ASSERT_NO_FATAL_FAILURE(SyncOk());
  EXPECT_EQ(root_.ReadFile("sources/keep"), "kept");
  struct stat st;
  ASSERT_EQ(lstat(root_.Path("run/nfs-clients.nfsd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Lines("nfsd").size(), 1u);
}

}  // namespace
