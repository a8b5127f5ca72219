// The session hook's checks on what a service and its client hand it: the entries that are no session
// of ours record nothing, texts out of bounds are recorded in the form the log stores (so the session can
// still be ended), and the command exits 0 either way, so a login never fails on it; the PAM module
// shares CheckPamSession, whose verdicts are checked here directly, and the pam_exec command is run with
// each environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kalo_test_support.h"
#include "pam_session_check.h"
#include "pam_sessions.h"

namespace {

TEST(PamSessionHookTest, MissingOrForeignItemsRecordNothingAndExitZero) {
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
      {"a user with a slash", "open_session", "login", "../../etc", "", "tty1"},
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

// Control bytes become \xNN, each maximal ill-formed UTF-8 sequence one U+FFFD, and the user, the client
// and the terminal are cut at 32, 255 and 64 bytes where a character or escape ends.
TEST(PamSessionHookTest, TextsOutOfBoundsAreRecordedInTheFormTheLogStores) {
  const std::string bad16 = [] {
    std::string text;
    for (int i = 0; i < 16; ++i) text += "\xc3\x28";
    return text;
  }();
  const std::string replaced_pair = "\xef\xbf\xbd(";
  static const struct {
    const char* label;
    std::string user, rhost, tty;
    std::string stored_user, stored_rhost, stored_tty;
  } cases[] = {
      {"a user with a line end", "alice\nbob", "", "tty1", "alice\\x0abob", "", "tty1"},
      {"a user too long", std::string(33, 'a'), "", "tty1", std::string(32, 'a'), "", "tty1"},
      {"an escape cut whole", std::string(29, 'a') + "\x1b", "", "", std::string(29, 'a'), "", ""},
      {"a character cut whole", std::string(30, 'a') + "\xc3\xa9\xc3\xa9", "", "",
       std::string(30, 'a') + "\xc3\xa9", "", ""},
      {"ill-formed UTF-8 keeps what follows",
       "al\xff"
       "ice",
       bad16, "", "al\xef\xbf\xbdice",
       [&] {
         std::string text;
         for (int i = 0; i < 16; ++i) text += replaced_pair;
         return text;
       }(),
       ""},
      {"ill-formed UTF-8 in a user cut at 32", bad16, "", "",
       [&] {
         std::string text;
         for (int i = 0; i < 8; ++i) text += replaced_pair;
         return text;
       }(),
       "", ""},
      {"maximal subparts", "a\xe2\x82(\xf0\x9f\xf0\x9f\x98\x80\xed\xa0\x80", "", "",
       "a\xef\xbf\xbd(\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "", ""},
      {"an address with an escape", "alice", "\x1b[31m", "tty1", "alice", "\\x1b[31m", "tty1"},
      {"an address too long", "alice", std::string(300, 'h'), "tty1", "alice", std::string(255, 'h'), "tty1"},
      {"a terminal with a control byte", "alice", "", "/dev/tty\x01", "alice", "", "tty\\x01"},
      {"a terminal too long", "alice", "", std::string(70, 't'), "alice", "", std::string(64, 't')},
      {"DEL", "al\x7f", "", "", "al\\x7f", "", ""},
  };
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    kalosync::PamSessionInput input;
    ASSERT_EQ(kalosync::CheckPamSession("open_session", "login", c.user.c_str(), c.rhost.c_str(),
                                        c.tty.c_str(), &input),
              "");
    EXPECT_EQ(input.user, c.stored_user);
    EXPECT_EQ(input.rhost, c.stored_rhost);
    EXPECT_EQ(input.tty, c.stored_tty);
    kalotest::RunOptions options;
    options.env = {{"PAM_TYPE", "open_session"},
                   {"PAM_SERVICE", "login"},
                   {"PAM_USER", c.user},
                   {"PAM_RHOST", c.rhost},
                   {"PAM_TTY", c.tty}};
    const kalotest::RunResult run = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "pam-session"}, options);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    std::vector<kalosync::PamSession> sessions;
    std::string error;
    ASSERT_TRUE(kalosync::ReadPamSessions(kalosync::PamSessionDirOf(root.path()), &sessions, &error))
        << error;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].user, c.stored_user);
    EXPECT_EQ(sessions[0].rhost, c.stored_rhost);
  }
}

// The process that runs a service's session hook must be the type's server, by the name the kick
// checks before it signals; a console login has no server to tell by name.
TEST(PamSessionHookTest, OnlyTheServiceTypesServerPassesForIt) {
  static const struct {
    const char* service;
    const char* process;
    bool fits;
  } cases[] = {
      {"sshd", "sshd", true},    {"sshd", "sshd-session", true}, {"sshd", "bash", false},
      {"sshd", "ftpd", false},   {"vsftpd", "vsftpd", true},     {"proftpd", "proftpd", true},
      {"vsftpd", "sshd", false}, {"login", "login", true},       {"login", "bash", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kalosync::ServerNameFits(kalosync::PamServiceType(c.service), c.process), c.fits)
        << c.service << " " << c.process;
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
