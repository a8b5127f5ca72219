// kalo-connlog watch on fixture sources: it follows logins, the end of a login's process, and Samba's
// changes as they happen, an NFS client's lapsed lease, and ends cleanly on SIGTERM and SIGINT; a FIFO, link
// or folder in the PAM sessions' folder holds neither it nor a sync pass. Each change is waited for as a
// condition on the log, bounded well above the watcher's own two seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_sys.h"
#include "pam_sessions.h"
#include "server_process.h"
#include "sync_fixture.h"

namespace {

using synctest::LogRow;
using synctest::RowsOf;
using synctest::UtmpRecord;

constexpr int kChangeBoundMs = 15000;

class WatchTest : public synctest::SyncTest {
 protected:
  std::unique_ptr<synctest::ServerProcess> StartWatch() {
    std::string error;
    std::unique_ptr<synctest::ServerProcess> watch = synctest::ServerProcess::Start(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "watch"}, Env(), &error);
    EXPECT_NE(watch, nullptr) << error;
    return watch;
  }

  bool WaitForRows(const std::string& source, size_t count) {
    return synctest::WaitUntil([&] { return RowsOf(Rows(), source).size() == count; }, kChangeBoundMs);
  }
};

TEST_F(WatchTest, FollowsLoginsProcessesAndSambaUntilStopped) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    WriteUtmp({});
    WriteReport(synctest::SmbStatusReport({}));
    std::unique_ptr<synctest::ServerProcess> watch = StartWatch();
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(synctest::WaitUntil([&] { return access(root_.Path("var/connlog.db").c_str(), F_OK) == 0; },
                                    kChangeBoundMs));

    // A login appears.
    std::unique_ptr<kalotest::FakeServer> sshd = StartSshd();
    ASSERT_NE(sshd, nullptr);
    WriteUtmp({UtmpRecord(USER_PROCESS, sshd->pid(), "alice", "pts/4", "192.0.2.7", 1766409600)});
    ASSERT_TRUE(WaitForRows("utmp", 1)) << watch->output();
    EXPECT_EQ(RowsOf(Rows(), "utmp")[0].pid, static_cast<unsigned>(sshd->pid()));

    // Its process ends without a word in the login records: the row goes all the same.
    ASSERT_TRUE(sshd->Signal(SIGKILL));
    int status = 0;
    ASSERT_TRUE(sshd->WaitForExit(10, &status));
    ASSERT_TRUE(WaitForRows("utmp", 0)) << watch->output();

    // A share is opened: smbd's tables change, and so does the report.
    WriteReport(synctest::SmbStatusReport(
        {{"1", "15507", "bob", "192.0.2.9", "projects", "2026-12-22T16:05:48+00:00"}}));
    ASSERT_TRUE(root_.WriteFile("sources/samba/smbXsrv_tcon_global.tdb", "tcon " + std::to_string(sig)));
    ASSERT_TRUE(WaitForRows("smbstatus", 1)) << watch->output();
    EXPECT_EQ(RowsOf(Rows(), "smbstatus")[0].descr, "projects");

    // An NFS client comes.
    AddNfsClient(std::to_string(sig), "192.0.2.10");
    ASSERT_TRUE(WaitForRows("nfsd", 1)) << watch->output();
    kalotest::RemoveTree(root_.Path("sources/clients/" + std::to_string(sig)));
    ASSERT_TRUE(WaitForRows("nfsd", 0)) << watch->output();

    ASSERT_EQ(kill(watch->pid(), sig), 0);
    ASSERT_TRUE(watch->WaitForExit(10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << watch->output();
    EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
  }
}

// The kernel keeps a client whose lease lapsed (a courtesy client) in the same folder; only its status
// line changes, and the watcher notices that.
TEST_F(WatchTest, AnNfsClientWhoseLeaseLapsesStaysListedMarkedIdle) {
  AddNfsClient("9", "192.0.2.30");
  std::unique_ptr<synctest::ServerProcess> watch = StartWatch();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(WaitForRows("nfsd", 1)) << watch->output();
  EXPECT_EQ(RowsOf(Rows(), "nfsd")[0].descr, "NFSv4.2");
  ASSERT_TRUE(
      root_.WriteFile("sources/clients/9/info",
                      "clientid: 0x1\naddress: \"192.0.2.30:870\"\nstatus: courtesy\nminor version: 2\n"));
  EXPECT_TRUE(synctest::WaitUntil(
      [&] {
        const std::vector<LogRow> rows = RowsOf(Rows(), "nfsd");
        return rows.size() == 1 && rows[0].descr == "NFSv4.2 (idle)" && rows[0].from == "192.0.2.30";
      },
      kChangeBoundMs))
      << watch->output();
  ASSERT_EQ(kill(watch->pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(watch->WaitForExit(10000, &status));
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

// A console session of process pid, as the PAM module files it.
void FileSession(const std::string& dir, pid_t pid, const std::string& user) {
  kalosync::PamSession session;
  session.pid = pid;
  session.started = kalosync::ProcessStartTime(pid);
  session.service = "login";
  session.user = user;
  session.tty = "tty1";
  session.time = "2026/12/22 16:05:48";
  std::string error;
  ASSERT_TRUE(kalosync::WritePamSession(dir, session, &error)) << error;
}

TEST_F(WatchTest, AFifoALinkOrAFolderAmongThePamSessionsHoldsNeitherSyncNorWatch) {
  const std::string dir = kalosync::PamSessionDirOf(root_.path());
  std::string error;
  ASSERT_TRUE(kalosync::MakePamSessionDir(dir, &error)) << error;
  ASSERT_TRUE(root_.WriteFile("sources/keep", "kept"));
  ASSERT_EQ(mkfifo((dir + "/1").c_str(), 0600), 0);
  ASSERT_EQ(symlink(root_.Path("sources/keep").c_str(), (dir + "/2").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/3").c_str(), 0700), 0);
  std::unique_ptr<kalotest::FakeServer> first = StartSshd();
  ASSERT_NE(first, nullptr);
  ASSERT_NO_FATAL_FAILURE(FileSession(dir, first->pid(), "alice"));
  const kalotest::RunResult sync = Tool({"sync"});
  ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
  ASSERT_EQ(RowsOf(Rows(), "pam").size(), 1u);
  EXPECT_EQ(RowsOf(Rows(), "pam")[0].who, "alice");
  // The FIFO and the link are no sessions and go as names; what the link named stays.
  struct stat st;
  EXPECT_NE(lstat((dir + "/1").c_str(), &st), 0);
  EXPECT_NE(lstat((dir + "/2").c_str(), &st), 0);
  EXPECT_EQ(root_.ReadFile("sources/keep"), "kept");

  std::unique_ptr<synctest::ServerProcess> watch = StartWatch();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(WaitForRows("pam", 1)) << watch->output();
  // A FIFO the watcher's probe meets before any pass tidies it, then a session beside it.
  ASSERT_EQ(mkfifo((dir + "/4").c_str(), 0600), 0);
  std::unique_ptr<kalotest::FakeServer> second = StartSshd();
  ASSERT_NE(second, nullptr);
  ASSERT_NO_FATAL_FAILURE(FileSession(dir, second->pid(), "bob"));
  EXPECT_TRUE(WaitForRows("pam", 2)) << watch->output();
  ASSERT_EQ(kill(watch->pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(watch->WaitForExit(10000, &status)) << "the watcher hangs";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << watch->output();
}

}  // namespace
