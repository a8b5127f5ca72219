// The session hook's checks on what a service and its client hand it: every table entry records
// nothing and exits 0, so a login never fails on it; the PAM module shares CheckPamSession, whose
// verdicts are checked here directly, and the pam_exec command is run with each environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kalo_test_support.h"
#include "pam_session_check.h"
#include "pam_sessions.h"

namespace {

TEST(PamSessionHookTest, MissingOrHostileItemsRecordNothingAndExitZero) {
  const std::string long_user(33, 'a'), long_host(256, 'h');
  static const struct {
    const char* label;
    const char* type;
    const char* service;
    const char* user;
    const char* rhost;
    const char* tty;
  } cases[] = {
      {"no PAM_TYPE", nullptr, "login", "alice", "", "tty1"},
      {"an auth phase", "auth", "login", "alice", "", "tty1"},
      {"no service", "open_session", nullptr, "alice", "", "tty1"},
      {"a service not followed", "open_session", "sudo", "alice", "", "tty1"},
      {"no user", "open_session", "login", nullptr, "", "tty1"},
      {"an empty user", "open_session", "login", "", "", "tty1"},
      {"a user with a line end", "open_session", "login", "alice\nbob", "", "tty1"},
      {"a user with a slash", "open_session", "login", "../../etc", "", "tty1"},
      {"a user too long", "open_session", "login", long_user.c_str(), "", "tty1"},
      {"an address with an escape", "open_session", "login", "alice", "\x1b[31m", "tty1"},
      {"an address too long", "open_session", "login", "alice", long_host.c_str(), "tty1"},
      {"a terminal with a control byte", "open_session", "login", "alice", "", "tty\x01"},
      // The test process is no sshd, so an SSH session from it is not believed.
      {"sshd session from a process that is no sshd", "open_session", "sshd", "alice", "127.0.0.1", "ssh"},
  };
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<kalotest::EnvChange> env;
    const std::pair<const char*, const char*> vars[] = {{"PAM_TYPE", c.type},
                                                        {"PAM_SERVICE", c.service},
                                                        {"PAM_USER", c.user},
                                                        {"PAM_RHOST", c.rhost},
                                                        {"PAM_TTY", c.tty}};
    for (const auto& var : vars) {
      if (var.second != nullptr) env.push_back({var.first, var.second});
    }
    kalotest::RunOptions options;
    options.env = env;
    const kalotest::RunResult run = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "pam-session"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    std::vector<kalosync::PamSession> sessions;
    std::string error;
    ASSERT_TRUE(kalosync::ReadPamSessions(kalosync::PamSessionDirOf(root.path()), &sessions, &error))
        << error;
    EXPECT_TRUE(sessions.empty());
    if (std::string(c.label).find("sshd") == std::string::npos) {
      kalosync::PamSessionInput input;
      EXPECT_FALSE(kalosync::CheckPamSession(c.type, c.service, c.user, c.rhost, c.tty, &input).empty());
    }
  }
}

// A console login through the hook: its parent (this test) is recorded with the texts as given, and
// close_session forgets it.
TEST(PamSessionHookTest, AConsoleSessionIsRecordedAsDataAndForgottenOnClose) {
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  const std::string dir = kalosync::PamSessionDirOf(root.path());
  for (const char* phase : {"open_session", "close_session"}) {
    kalotest::RunOptions options;
    options.env = {{"PAM_TYPE", phase},
                   {"PAM_SERVICE", "login"},
                   {"PAM_USER", "al'ice; DROP"},
                   {"PAM_RHOST", "host\"<b>"},
                   {"PAM_TTY", "/dev/tty1"}};
    const kalotest::RunResult run = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "pam-session"}, options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    std::vector<kalosync::PamSession> sessions;
    std::string error;
    ASSERT_TRUE(kalosync::ReadPamSessions(dir, &sessions, &error)) << error;
    if (std::string(phase) == "close_session") {
      EXPECT_TRUE(sessions.empty());
      continue;
    }
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].pid, getpid());
    EXPECT_EQ(sessions[0].user, "al'ice; DROP");
    EXPECT_EQ(sessions[0].rhost, "host\"<b>");
    EXPECT_EQ(sessions[0].tty, "tty1");
    const kalotest::RunResult list =
        kalotest::RunProgram({kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "list"});
    EXPECT_NE(list.out.find("al'ice; DROP"), std::string::npos) << list.Describe();
  }
}

}  // namespace
