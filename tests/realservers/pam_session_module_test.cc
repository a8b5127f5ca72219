// The PAM module loaded by a PAM application of the test's (kalo-pam-session-opener, over a PAM folder
// of the test's own): the session's file is named after the process as /proc shows it, also when the
// process runs in a PID namespace of its own, where getpid() says 1 and /proc/1 is another process
// that a kick would signal; the module writes nothing through a link or into a folder others may write
// to; and a session with texts out of bounds is listed as stored and ended by a kick of that row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo_test_support.h"
#include "pam_session_check.h"
#include "pam_sessions.h"
#include "server_process.h"

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

// The PAM files below name the module by this full path, and the tests skip when it cannot be read
// there.
std::string ModulePath() { return kalotest::BuildDir() + "/lib/kalo/pam_kalo_session.so"; }

// The first child of pid, 0 for none.
pid_t ChildOf(pid_t pid) {
  // The kernel lists here the pids of the children that the main thread started, separated by
  // spaces.
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  int child = 0;
  // With no child the file is empty and fscanf converts nothing, so the result is 0.
  if (fscanf(file, "%d", &child) != 1) child = 0;
  fclose(file);
  return child;
}

// The opener prints "opened", waits for a line on its input and then prints "closed". The session
// folder is read at both points, so the file is seen while the session lasts and must be gone
// after it.
TEST(PamSessionModuleTest, TheSessionIsFiledUnderThePidProcShowsAndForgottenOnClose) {
  if (access(ModulePath().c_str(), R_OK) != 0) GTEST_SKIP() << "no " << ModulePath() << " (libpam0g-dev)";
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.MakeFolder("pam.d"));
  // pam_permit lets the session succeed by itself, and the module is optional, so its result does
  // not decide the login. Its root= argument sends the session files into the temporary root.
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
      // Logged and passed over with continue: GTEST_SKIP would return from the test and mark it
      // skipped although the first case has run.
      GTEST_LOG_(INFO) << "skipped: a PID namespace needs root and " << kUnshare;
      continue;
    }
    std::vector<std::string> argv = opener;
    if (c.own_pid_namespace) argv.insert(argv.begin(), {kUnshare, "--pid", "--fork"});
    std::string error;
    std::unique_ptr<synctest::ServerProcess> process = synctest::ServerProcess::Start(argv, {}, &error);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(process->WaitForOutput("opened", 20000)) << process->output();
    // Under unshare --fork the started process is unshare itself and the opener is its child. Its
    // pid is read from the test's /proc, so it is the outer one and not the 1 the opener sees.
    const pid_t session_pid = c.own_pid_namespace ? ChildOf(process->pid()) : process->pid();
    // 0 would mean that no child was found, and 1 can be no process of this test.
    ASSERT_GT(session_pid, 1);
    std::vector<kalosync::PamSession> sessions;
    ASSERT_TRUE(kalosync::ReadPamSessions(dir, &sessions, &error)) << error;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].pid, session_pid);
    EXPECT_EQ(sessions[0].user, "alice");
    EXPECT_EQ(sessions[0].rhost, "192.0.2.7");
    // The opener sets the terminal itself; no argument names one.
    EXPECT_EQ(sessions[0].tty, "tty9");
    // The line end is what lets the opener go on to close the session.
    ASSERT_TRUE(process->WriteInput("\n"));
    ASSERT_TRUE(process->WaitForOutput("closed", 20000)) << process->output();
    // The vector still holds the session from the first reading, so the check below also needs
    // ReadPamSessions to replace what it finds there.
    ASSERT_TRUE(kalosync::ReadPamSessions(dir, &sessions, &error)) << error;
    // gtest evaluates the streamed message only on failure, so sessions[0] is not touched when the
    // vector is empty.
    EXPECT_TRUE(sessions.empty()) << sessions.size() << " left, the first of pid " << sessions[0].pid;
    int status = 0;
    EXPECT_TRUE(process->WaitForExit(20000, &status));
  }
}

// The names in folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> Names(const std::string& folder) {
  const kalotest::RunResult run = kalotest::RunProgram({"/bin/ls", "-A", folder});
  std::vector<std::string> names;
  size_t at = 0;
  // For "a\nb\n" the loop takes "a" up to 1 and goes on at 2, takes "b" up to 3, and stops at 4,
  // the size. A last line without a line end is taken whole.
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    names.push_back(run.out.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// The opener has to reach "opened" and "closed" in every case: a session that is not recorded must
// not fail the login.
TEST(PamSessionModuleTest, NothingIsWrittenThroughALinkOrWhereAnotherUserMayWrite) {
  if (access(ModulePath().c_str(), R_OK) != 0) GTEST_SKIP() << "no " << ModulePath() << " (libpam0g-dev)";
  static const struct {
    const char* label;
    // Runs once pam.d and elsewhere are made and before the opener starts; false means the layout
    // could not be made, which ends the test.
    std::function<bool(const kalotest::TempRoot&)> arrange;
    bool recorded;  // a session file in run/pam-sessions
  } cases[] = {
      {"ours, the folder made 0700", [](const kalotest::TempRoot&) { return true; }, true},
      {"the session folder a link",
       [](const kalotest::TempRoot& root) {
         // The link leads to a real, empty folder, so a write that followed it would leave a name
         // there.
         return symlink(root.Path("elsewhere").c_str(), root.Path("run/pam-sessions").c_str()) == 0;
       },
       false},
      {"run a link",
       [](const kalotest::TempRoot& root) {
         // rmdir removes only an empty folder, so this relies on the new root having a run folder
         // with nothing in it.
         return rmdir(root.Path("run").c_str()) == 0 &&
                symlink(root.Path("elsewhere").c_str(), root.Path("run").c_str()) == 0;
       },
       false},
      {"run missing, never made",
       [](const kalotest::TempRoot& root) { return rmdir(root.Path("run").c_str()) == 0; }, false},
      {"run writable by others",
       [](const kalotest::TempRoot& root) { return chmod(root.Path("run").c_str(), 0777) == 0; }, false},
      {"the session folder open to others",
       [](const kalotest::TempRoot& root) {
         // mkdir's mode is cut by the umask while chmod sets it exactly, so the folder is surely
         // 0755 when the module meets it.
         return mkdir(root.Path("run/pam-sessions").c_str(), 0700) == 0 &&
                chmod(root.Path("run/pam-sessions").c_str(), 0755) == 0;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a root of its own, since the layouts exclude one another.
    kalotest::TempRoot root;
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(root.MakeFolder("pam.d") && root.MakeFolder("elsewhere"));
    ASSERT_TRUE(root.WriteFile("pam.d/login", "session required pam_permit.so\nsession optional " +
                                                  ModulePath() + " root=" + root.path() + "\n"));
    ASSERT_TRUE(c.arrange(root));
    std::string error;
    std::unique_ptr<synctest::ServerProcess> process =
        synctest::ServerProcess::Start({kalotest::BuildDir() + "/tests/bin/kalo-pam-session-opener",
                                        root.Path("pam.d"), "login", "alice", "192.0.2.7"},
                                       {}, &error);
    ASSERT_NE(process, nullptr) << error;
    ASSERT_TRUE(process->WaitForOutput("opened", 20000)) << process->output();
    // The [0] is evaluated only when the check fails, and then the folder holds at least one name.
    EXPECT_TRUE(Names(root.Path("elsewhere")).empty()) << Names(root.Path("elsewhere"))[0];
    struct stat st;
    // lstat does not follow links, so run as a link to a folder does not count as a folder here.
    const bool run_is_folder = lstat(root.Path("run").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (std::string(c.label) == "run missing, never made") {
      EXPECT_FALSE(run_is_folder);
    }
    if (c.recorded) {
      ASSERT_EQ(lstat(root.Path("run/pam-sessions").c_str(), &st), 0);
      // The mask keeps the setuid, setgid and sticky bits too, so the mode must be 0700 and
      // nothing more.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(Names(root.Path("run/pam-sessions")),
                std::vector<std::string>{std::to_string(process->pid())});
    } else if (run_is_folder && lstat(root.Path("run/pam-sessions").c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode)) {
      // Reached only with a real session folder, as in the case open to others; a link was already
      // checked through elsewhere.
      EXPECT_TRUE(Names(root.Path("run/pam-sessions")).empty());
    }
    ASSERT_TRUE(process->WriteInput("\n"));
    ASSERT_TRUE(process->WaitForOutput("closed", 20000)) << process->output();
    int status = 0;
    EXPECT_TRUE(process->WaitForExit(20000, &status));
    // Checked again because closing the session calls the module a second time.
    EXPECT_TRUE(Names(root.Path("elsewhere")).empty());
  }
}

// The process that opens an SSH session must be called sshd: the opener, copied under that name, is one.
TEST(PamSessionModuleTest, ASessionWithTextsOutOfBoundsIsListedAsStoredAndKickedByThatRow) {
  if (access(ModulePath().c_str(), R_OK) != 0) GTEST_SKIP() << "no " << ModulePath() << " (libpam0g-dev)";
  kalotest::TempRoot root;
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(root.MakeFolder("pam.d") && root.MakeFolder("bin"));
  ASSERT_TRUE(root.WriteFile("pam.d/sshd", "session required pam_permit.so\nsession optional " +
                                               ModulePath() + " root=" + root.path() + "\n"));
  const std::string sshd = root.Path("bin/sshd");
  ASSERT_EQ(
      kalotest::RunProgram({"/bin/cp", kalotest::BuildDir() + "/tests/bin/kalo-pam-session-opener", sshd})
          .exit_code,
      0);
  // The kick below is made as this administrator, so the account has to exist first.
  ASSERT_EQ(kalotest::RunProgram(
                {kalotest::ProgramPath("kalo-user"), "--root", root.path(), "add", "admin", "--admin"})
                .exit_code,
            0);
  std::string user;
  // The name is 32 bytes as given, just within the bound; only the replacement of each lead byte
  // by three bytes makes it 64 and forces the cut.
  for (int i = 0; i < 16; ++i) user += "\xc3\x28";
  const std::string rhost = "\x1b[31m" + std::string(300, 'h');
  std::string error;
  std::unique_ptr<synctest::ServerProcess> session =
      synctest::ServerProcess::Start({sshd, root.Path("pam.d"), "sshd", user, rhost}, {}, &error);
  ASSERT_NE(session, nullptr) << error;
  ASSERT_TRUE(session->WaitForOutput("opened", 20000)) << session->output();
  kalotest::RunOptions options;
  // All three name a path that is never made in this root, so these sources add nothing of the
  // machine's to the pass.
  options.env = {{"KALO_UTMP", root.Path("none")},
                 {"KALO_SMBSTATUS", root.Path("none")},
                 {"KALO_NFSD_CLIENTS", root.Path("none")}};
  const kalotest::RunResult sync =
      kalotest::RunProgram({kalotest::ProgramPath("kalo-connlog"), "--root", root.path(), "sync"}, options);
  ASSERT_EQ(sync.exit_code, 0) << sync.Describe();
  // The lookup uses the stored form because the raw name is not what the list shows; the name
  // written out below then checks that form independently.
  const std::string stored_user = kalosync::StoredText(user, 32);
  const Json::Value item = synctest::FindListed(root.path(), "SSH", stored_user);
  ASSERT_FALSE(item.isNull()) << "not listed";
  // One U+FFFD for each lone lead byte, the "(" kept: eight pairs fill the 32 bytes.
  std::string shown_user;
  for (int i = 0; i < 8; ++i) shown_user += "\xef\xbf\xbd(";
  EXPECT_EQ(item["who"].asString(), shown_user);
  // The escape byte becomes four characters and "[31m" is four more, which leaves 255 - 8 = 247
  // for the h's.
  EXPECT_EQ(item["from"].asString(), "\\x1b[31m" + std::string(247, 'h'));
  EXPECT_EQ(item["pid"].asInt(), session->pid());
  kalotest::RunResult run;
  // The element is built from the listed row, so the kick has to find the session by the stored
  // texts and not by the raw ones.
  const Json::Value answer =
      synctest::CallWebApi(root.path(), "admin", "kick_connection",
                           {"service_conn=[" + synctest::ServiceElement(item) + "]"}, &run);
  EXPECT_TRUE(answer["success"].asBool()) << run.Describe();
  int status = 0;
  ASSERT_TRUE(session->WaitForExit(20000, &status)) << "the kick left the session's process running";
  // The opener was sent no line to close on, so it ends here by the kick's SIGTERM and not by
  // itself.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
