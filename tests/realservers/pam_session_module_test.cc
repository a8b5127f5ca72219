// The PAM module loaded by a PAM application of the test's (kalo-pam-session-opener, over a PAM folder
// of the test's own): the session's file is named after the process as /proc shows it, also when the
// process runs in a PID namespace of its own, where getpid() says 1 and /proc/1 is another process
// that a kick would signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo_test_support.h"
#include "pam_sessions.h"
#include "server_process.h"

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

std::string ModulePath() { return kalotest::BuildDir() + "/lib/kalo/pam_kalo_session.so"; }

// The first child of pid, 0 for none.
pid_t ChildOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  int child = 0;
  if (fscanf(file, "%d", &child) != 1) child = 0;
  fclose(file);
  return child;
}

TEST(PamSessionModuleTest, TheSessionIsFiledUnderThePidProcShowsAndForgottenOnClose) {
  if (access(ModulePath().c_str(), R_OK) != 0) GTEST_SKIP() << "no " << ModulePath() << " (libpam0g-dev)";
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.MakeFolder("pam.d"));
  ASSERT_TRUE(root.WriteFile("pam.d/login", "session required pam_permit.so\nsession optional " +
                                                ModulePath() + " root=" + root.path() + "\n"));
  const std::string dir = kalosync::PamSessionDirOf(root.path());
  const std::vector<std::string> opener = {kalotest::BuildDir() + "/tests/bin/kalo-pam-session-opener",
                                           root.Path("pam.d"), "login", "alice", "192.0.2.7"};
  static const struct {
    const char* label;
    bool own_pid_namespace;  // run under unshare --pid --fork, with /proc left the test's
  } cases[] = {
      {"the service's own PID namespace", false},
      {"a PID namespace of the session's own", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.own_pid_namespace && (geteuid() != 0 || access(kUnshare, X_OK) != 0)) {
      GTEST_LOG_(INFO) << "skipped: a PID namespace needs root and " << kUnshare;
      continue;
    }
    std::vector<std::string> argv = opener;
    if (c.own_pid_namespace) argv.insert(argv.begin(), {kUnshare, "--pid", "--fork"});
    std::string error;
    std::unique_ptr<synctest::ServerProcess> process = synctest::ServerProcess::Start(argv, {}, &error);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(process->WaitForOutput("opened", 20000)) << process->output();
    const pid_t session_pid = c.own_pid_namespace ? ChildOf(process->pid()) : process->pid();
    ASSERT_GT(session_pid, 1);
    std::vector<kalosync::PamSession> sessions;
    ASSERT_TRUE(kalosync::ReadPamSessions(dir, &sessions, &error)) << error;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].pid, session_pid);
    EXPECT_EQ(sessions[0].user, "alice");
    EXPECT_EQ(sessions[0].rhost, "192.0.2.7");
    EXPECT_EQ(sessions[0].tty, "tty9");
    ASSERT_TRUE(process->WriteInput("\n"));
    ASSERT_TRUE(process->WaitForOutput("closed", 20000)) << process->output();
    ASSERT_TRUE(kalosync::ReadPamSessions(dir, &sessions, &error)) << error;
    EXPECT_TRUE(sessions.empty()) << sessions.size() << " left, the first of pid " << sessions[0].pid;
    int status = 0;
    EXPECT_TRUE(process->WaitForExit(20000, &status));
  }
}

}  // namespace
