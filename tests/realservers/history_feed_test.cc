// The sync's rows leaving the log into the history: a PAM session that its service closed is closed,
// one whose process went while its file stayed (the service never closed it: a crash) is gone.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "kalo/kalo_history.h"
#include "pam_sessions.h"
#include "sync_fixture.h"

namespace {

using synctest::RowsOf;

class HistoryFeedTest : public synctest::SyncTest {
 protected:
  // A console session of process pid, as the PAM module files it.
  void FileSession(pid_t pid, const std::string& user, const std::string& time) const {
    kalosync::PamSession session;
    session.pid = pid;
    session.started = kalosync::ProcessStartTime(pid);
    session.service = "login";
    session.user = user;
    session.tty = "tty1";
    session.time = time;
    std::string error;
    ASSERT_TRUE(kalosync::WritePamSession(dir_, session, &error)) << error;
  }

  // user -> how, for every row of the history.
  std::vector<std::string> Ends() const {
    setenv("KALO_ROOT", root_.path().c_str(), 1);
    KALO_HISTORY_QUERY query;
    KALOHistoryQueryInit(&query);
    std::vector<std::string> ends;
    long long total = 0;
    EXPECT_GE(KALOHistoryList(
                  &query,
                  [](const KALO_HISTORY_ROW* row, void* arg) {
                    static_cast<std::vector<std::string>*>(arg)->push_back(std::string(row->who) + " " +
                                                                           KALOHistoryHowName(row->how));
                  },
                  &ends, &total),
              0);
    unsetenv("KALO_ROOT");
    return ends;
  }

  const std::string dir_ = kalosync::PamSessionDirOf(root_.path());
};

TEST_F(HistoryFeedTest, AClosedSessionIsClosedAndOneWhoseProcessVanishedIsGone) {
  std::string error;
  ASSERT_TRUE(kalosync::MakePamSessionDir(dir_, &error)) << error;
  std::unique_ptr<kalotest::FakeServer> closing = StartSshd();
  std::unique_ptr<kalotest::FakeServer> crashing = StartSshd();
  ASSERT_TRUE(closing != nullptr && crashing != nullptr);
  ASSERT_NO_FATAL_FAILURE(FileSession(closing->pid(), "alice", "2026/12/22 16:05:48"));
  ASSERT_NO_FATAL_FAILURE(FileSession(crashing->pid(), "bob", "2026/12/22 16:06:00"));
  ASSERT_EQ(Tool({"sync"}).exit_code, 0);
  ASSERT_EQ(RowsOf(Rows(), "pam").size(), 2u);
  EXPECT_TRUE(Ends().empty());

  // alice's service closes her session; bob's process dies and leaves his file behind.
  ASSERT_TRUE(kalosync::RemovePamSession(dir_, closing->pid()));
  ASSERT_TRUE(crashing->Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(crashing->WaitForExit(10, &status));
  const kalotest::RunResult sync = Tool({"sync"});
  ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
  EXPECT_TRUE(RowsOf(Rows(), "pam").empty());
  // The crash is recorded before the pass stores, the close with it.
  EXPECT_EQ(Ends(), (std::vector<std::string>{"alice closed", "bob gone"}));
  EXPECT_TRUE(log_->Messages().empty()) << log_->Dump();
}

}  // namespace
