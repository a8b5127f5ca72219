// The AFP feeder against a bus of the test's own (dbus-daemon with a configuration that lets anyone own
// any name) and a stand-in afpstats: it reads the lines of a root-owned afpstats, refuses one run by
// another user or answering another signature, and finds no source when nothing owns the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "afp_feed.h"
#include "fixtures.h"
#include "kalo_test_support.h"
#include "process_table.h"
#include "server_process.h"

namespace {

using kalosync::FeedStatus;

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kLine[] = "name: alice, pid: 1, logintime: Dec 25 19:57:07, state: active, volumes: Projects";

class AfpBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: it runs the stand-in as root and as nobody";
    for (const char* program : {kDbusDaemon, kSetpriv}) {
      if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    socket_ = dir_.Path("bus");
    ASSERT_TRUE(
        dir_.WriteFile("bus.conf", "<busconfig><type>session</type><listen>unix:path=" + socket_ +
                                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                       "<allow receive_sender=\"*\"/></policy></busconfig>\n"));
    std::string error;
    bus_ = synctest::ServerProcess::Start(
        {kDbusDaemon, "--config-file=" + dir_.Path("bus.conf"), "--nofork", "--nopidfile"}, {}, &error);
    ASSERT_NE(bus_, nullptr) << error;
    ASSERT_TRUE(synctest::WaitUntil([this] { return access(socket_.c_str(), F_OK) == 0; }, 30000))
        << bus_->output();
  }

  // The stand-in, as root or as nobody, once it owns the name.
  std::unique_ptr<synctest::ServerProcess> Stub(bool as_nobody, const char* signature) const {
    // The name of the one before is free again only once the bus has seen it go.
    EXPECT_TRUE(synctest::WaitUntil(
        [this] { return kalosync::AskAfpStats(socket_).status == FeedStatus::kAbsent; }, 30000));
    std::vector<std::string> argv;
    if (as_nobody) argv = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const std::string& arg : {kalotest::BuildDir() + "/tests/bin/kalo-afpstats-stub", socket_,
                                   std::string(signature), std::string(kLine)}) {
      argv.push_back(arg);
    }
    std::string error;
    std::unique_ptr<synctest::ServerProcess> stub = synctest::ServerProcess::Start(argv, {}, &error);
    EXPECT_NE(stub, nullptr) << error;
    if (stub != nullptr && !stub->WaitForOutput("ready", 30000)) {
      ADD_FAILURE() << "the stand-in did not start: " << stub->output();
      return nullptr;
    }
    return stub;
  }

  kalotest::TempRoot dir_;
  std::string socket_;
  std::unique_ptr<synctest::ServerProcess> bus_;
};

TEST_F(AfpBusTest, OnlyARootAfpstatsAnsweringAListIsBelieved) {
  EXPECT_EQ(kalosync::AskAfpStats(socket_).status, FeedStatus::kAbsent);
  static const struct {
    const char* label;
    bool as_nobody;
    const char* signature;
    FeedStatus status;
    const char* error;
  } cases[] = {
      {"root, a list of texts", false, "as", FeedStatus::kRead, ""},
      {"root, one text", false, "s", FeedStatus::kMalformed, "no list of texts"},
      {"nobody, a list of texts", true, "as", FeedStatus::kMalformed, "not by root"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<synctest::ServerProcess> stub = Stub(c.as_nobody, c.signature);
    ASSERT_NE(stub, nullptr) << c.label;
    const kalosync::AfpStatsAnswer answer = kalosync::AskAfpStats(socket_);
    EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.error;
    EXPECT_NE(answer.error.find(c.error), std::string::npos) << c.label << ": " << answer.error;
    if (c.status == FeedStatus::kRead) {
      EXPECT_EQ(answer.lines, std::vector<std::string>{kLine}) << c.label;
      EXPECT_EQ(answer.owner, stub->pid()) << c.label;
      // Its line names process 1, no afpd child of the stand-in: no row.
      const kalosync::ProcFsProcessTable processes;
      const kalosync::FeedResult rows = kalosync::ReadAfpStats(socket_, processes);
      EXPECT_EQ(rows.status, FeedStatus::kRead) << c.label << ": " << rows.error;
      EXPECT_TRUE(rows.rows.empty()) << c.label;
    }
    stub->Stop();
  }
}

}  // namespace
