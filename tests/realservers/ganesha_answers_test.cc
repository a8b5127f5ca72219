// The ganesha feeder against a stand-in ganesha (kalo-fake-ganesha) on a private bus of the test's own:
// the answers of ganesha 4 and of a shape with more members give the same rows; an answer of another
// shape, an address that is no address, and an error answer are logged and keep the earlier rows; a
// ganesha that has left the bus empties its rows, and one that never answers holds up nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "server_process.h"
#include "sync_fixture.h"

namespace {

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

class GaneshaAnswersTest : public synctest::SyncTest {
 protected:
  void StartBus() {
    const std::string socket = root_.Path("sources/bus");
    ASSERT_TRUE(
        root_.WriteFile("sources/bus.conf",
                        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                            socket +
                            "</listen>\n  <auth>EXTERNAL</auth>\n"
                            "  <policy context=\"default\">\n    <allow own=\"*\"/>\n"
                            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                            "    <allow receive_sender=\"*\"/>\n  </policy>\n</busconfig>\n"));
    std::string error;
    bus_ = synctest::ServerProcess::Start({kDbusDaemon, "--config-file=" + root_.Path("sources/bus.conf"),
                                           "--nofork", "--nopidfile", "--nosyslog"},
                                          {}, &error);
    ASSERT_NE(bus_, nullptr) << error;
    ASSERT_TRUE(synctest::WaitUntil(
        [&] {
          struct stat st;
          return stat(socket.c_str(), &st) == 0;
        },
        10000))
        << bus_->output();
    ganesha_bus_ = "unix:path=" + socket;
  }

  void StartGanesha(const std::string& mode) {
    ganesha_.reset();
    std::string error;
    ganesha_ = synctest::ServerProcess::Start(
        {kalotest::BuildDir() + "/tests/bin/kalo-fake-ganesha", ganesha_bus_, mode}, {}, &error);
    ASSERT_NE(ganesha_, nullptr) << error;
    ASSERT_TRUE(ganesha_->WaitForOutput("ready", 10000)) << ganesha_->output();
  }

  std::map<std::string, std::string> DescrOfRows() const {
    std::map<std::string, std::string> descr_of;
    for (const synctest::LogRow& row : synctest::RowsOf(Rows(), "ganesha")) {
      EXPECT_EQ(row.pid, 0u);
      EXPECT_EQ(row.type, KALO_CONN_NFS);
      EXPECT_EQ(row.who, "");
      descr_of[row.from] = row.descr;
    }
    return descr_of;
  }

  // The export stamped with a client's last call names it; the one stamped with none, its versions; the
  // client quiet for an hour is not listed.
  const std::map<std::string, std::string> kExpected = {{"192.0.2.7", "/srv/a"}, {"2001:db8::9", "NFSv3"}};

  std::unique_ptr<synctest::ServerProcess> bus_;
  std::unique_ptr<synctest::ServerProcess> ganesha_;
};

TEST_F(GaneshaAnswersTest, AnswersOfEitherShapeGiveTheSameRows) {
  if (access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << kDbusDaemon << " is not installed";
  ASSERT_NO_FATAL_FAILURE(StartBus());
  for (const char* mode : {"two-exports", "newer-shape"}) {
    ASSERT_NO_FATAL_FAILURE(StartGanesha(mode));
    const kalotest::RunResult run = Tool({"sync"});
    ASSERT_EQ(run.exit_code, 0) << mode << ": " << run.Describe();
    EXPECT_EQ(DescrOfRows(), kExpected) << mode;
  }
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

TEST_F(GaneshaAnswersTest, AnswersThatCannotBeTrustedKeepTheEarlierRows) {
  if (access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << kDbusDaemon << " is not installed";
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(StartGanesha("two-exports"));
  ASSERT_EQ(Tool({"sync"}).exit_code, 0);
  ASSERT_EQ(DescrOfRows(), kExpected);
  for (const char* mode : {"wrong-shape", "bad-address", "failing"}) {
    ASSERT_NO_FATAL_FAILURE(StartGanesha(mode));
    const kalotest::RunResult run = Tool({"sync"});
    EXPECT_EQ(run.exit_code, 1) << mode << ": " << run.Describe();
    EXPECT_NE(run.err.find("ganesha ("), std::string::npos) << mode << ": " << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << mode;
    EXPECT_EQ(DescrOfRows(), kExpected) << mode;
  }
  const std::string messages = log_->Dump();
  EXPECT_NE(messages.find("ganesha:"), std::string::npos) << messages;
  EXPECT_EQ(messages.find('\x1b'), std::string::npos) << messages;

  // Gone from the bus: no NFS server of this kind runs, and it lists no one.
  ganesha_.reset();
  const kalotest::RunResult gone = Tool({"sync"});
  ASSERT_EQ(gone.exit_code, 0) << gone.Describe();
  EXPECT_TRUE(DescrOfRows().empty());
}

// A ganesha that never answers costs the sync a call's timeout, no more, and the other sources are
// stored all the same.
TEST_F(GaneshaAnswersTest, AGaneshaThatDoesNotAnswerHoldsUpNothingElse) {
  if (access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << kDbusDaemon << " is not installed";
  ASSERT_NO_FATAL_FAILURE(StartBus());
  ASSERT_NO_FATAL_FAILURE(StartGanesha("silent"));
  AddNfsClient("3", "192.0.2.10");
  const kalotest::RunResult run = Tool({"sync"});
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  EXPECT_FALSE(run.timed_out);
  EXPECT_NE(run.err.find("ganesha (ShowClients"), std::string::npos) << run.err;
  const std::vector<synctest::LogRow> kernel = synctest::RowsOf(Rows(), "nfsd");
  ASSERT_EQ(kernel.size(), 1u);
  EXPECT_EQ(kernel[0].from, "192.0.2.10");
}

}  // namespace
