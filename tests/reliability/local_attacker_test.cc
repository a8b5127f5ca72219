// Another user of the machine against a data root with a live admin session: since the server listens
// on 127.0.0.1, such a user shares every session's client address, so a session id it can list is the
// session, and a lock file it can open is every login held off. Roots made by the tools and logins
// through entry.cgi, by scripts/demo-root, and an open root of an earlier version after
// scripts/tighten-root (what scripts/run does with --root) must refuse all of it.
#include "local_attacker.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "cgi_runner.h"
#include "pid_namespace.h"
#include "programs.h"
#include "run_program.h"
#include "temp_root.h"

namespace {

using kalorel::AttackOutcome;

class LocalAttackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run programs as another user";
    ASSERT_TRUE(jail_.ok());
    // As /var/lib is: anyone may pass through to the root, so only the root's own modes keep them out.
    ASSERT_EQ(chmod(jail_.path().c_str(), 0755), 0);
    root_ = jail_.Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  }

  void Tool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {kalotest::ProgramPath(program), "--root", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    kalotest::RunOptions options;
    options.stdin_text = input;
    const kalotest::RunResult run = kalotest::RunProgram(argv, options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }

  kalorel::CgiLogin LogIn(const std::string& user, const std::string& password) {
    kalorel::CgiLogin login;
    kalorel::CgiReply reply;
    EXPECT_TRUE(kalorel::CgiLoginAs(root_, user, password, "127.0.0.1", &login, &reply)) << reply.Describe();
    return login;
  }

  // Every try of the attacker ends as it must; the figures line says what it could do.
  void ExpectAttacksRefused(const std::string& what, const std::string& session_id) {
    const std::vector<AttackOutcome> outcomes = kalorel::AttackRoot(root_, session_id);
    for (const AttackOutcome& outcome : outcomes) {
      EXPECT_EQ(outcome.allowed, outcome.expected_allowed) << outcome.label;
    }
    std::cout << "[ figures  ] local user on " << what << ": " << kalorel::DescribeAttacks(outcomes) << "\n";
  }

  // The files of the access-time folder, as "run/sessions.access.time/NAME".
  std::vector<std::string> AccessFiles() const {
    std::vector<std::string> files;
    DIR* dir = opendir((root_ + "/run/sessions.access.time").c_str());
    if (dir == nullptr) return files;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") files.push_back("run/sessions.access.time/" + name);
    }
    closedir(dir);
    return files;
  }

  kalotest::TempRoot jail_;
  std::string root_;
};

TEST_F(LocalAttackerTest, ARootMadeByTheToolsAndLoginsIsClosedToOtherUsers) {
  Tool("kalo-user", {"add", "admin", "--admin", "--password-stdin"}, "admin-Secret-1\n");
  Tool("kalo-connlog", {"add", "--pid", "1", "--type", "SSH", "--user", "admin", "--from", "192.0.2.1"});
  const kalorel::CgiLogin admin = LogIn("admin", "admin-Secret-1");
  ASSERT_FALSE(admin.id.empty());
  std::vector<std::string> files = {"run/sessions", "run/login.seq", "run/lock/cgi-1.lock"};
  const std::vector<std::string> access = AccessFiles();
  ASSERT_EQ(access.size(), 1u);
  files.insert(files.end(), access.begin(), access.end());
  EXPECT_EQ(kalorel::PrivateModeProblems(root_, {"run", "run/lock", "run/sessions.access.time"}, files), "");
  ExpectAttacksRefused("a root made by the tools", admin.id);
}

TEST_F(LocalAttackerTest, ARootMadeByTheDemoScriptIsClosedToOtherUsers) {
  // The script leaves its fake servers running: here they end with the namespace.
  KALO_RUN_IN_OWN_PID_NAMESPACE();
  kalotest::RunOptions options;
  options.timeout_seconds = 120;
  const kalotest::RunResult made = kalotest::RunProgram(
      {"/bin/bash", std::string(KALO_SOURCE_DIR) + "/scripts/demo-root", kalotest::BuildDir(), root_},
      options);
  ASSERT_EQ(made.exit_code, 0) << made.Describe();
  // "  admin  PASSWORD (administrator)": the passwords are printed once.
  std::string password;
  std::istringstream lines(made.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, word;
    if (words >> name >> word && name == "admin") password = word;
  }
  ASSERT_FALSE(password.empty()) << made.out;
  const kalorel::CgiLogin admin = LogIn("admin", password);
  ASSERT_FALSE(admin.id.empty());
  std::vector<std::string> files = {"run/sessions", "run/lock/cgi-1.lock"};
  const std::vector<std::string> access = AccessFiles();
  EXPECT_EQ(access.size(), 2u);  // bob's, written by the script, and the admin's
  files.insert(files.end(), access.begin(), access.end());
  EXPECT_EQ(kalorel::PrivateModeProblems(root_, {"etc", "var", "run", "run/lock", "run/sessions.access.time"},
                                         files),
            "");
  ExpectAttacksRefused("a root made by scripts/demo-root", admin.id);
}

TEST_F(LocalAttackerTest, TighteningAnOpenRootClosesItAndFollowsNoLink) {
  // A root as an earlier version left it: folders 0755, files 0644; and links planted in it.
  ASSERT_TRUE(jail_.MakeFolder("root/etc") && jail_.MakeFolder("root/var") &&
              jail_.MakeFolder("root/run/lock") && jail_.MakeFolder("root/run/sessions.access.time"));
  const std::string id = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  ASSERT_TRUE(jail_.WriteFile("root/run/sessions",
                              "\"" + id + "\":{\"user\":\"admin\",\"client\":\"127.0.0.1\"}\n") &&
              jail_.WriteFile("root/run/sessions.access.time/" + id, "token\n") &&
              jail_.WriteFile("root/run/lock/cgi-1.lock", "") && jail_.WriteFile("bait", "bait\n") &&
              jail_.WriteFile("bait2", "bait\n"));
  ASSERT_EQ(symlink(jail_.Path("bait").c_str(), jail_.Path("root/run/sessions.access.time/planted").c_str()),
            0);
  ASSERT_EQ(symlink(jail_.Path("bait2").c_str(), jail_.Path("root/run/lock/cgi-9.lock").c_str()), 0);
  for (const char* folder :
       {"root/etc", "root/var", "root/run", "root/run/lock", "root/run/sessions.access.time"}) {
    ASSERT_EQ(chmod(jail_.Path(folder).c_str(), 0755), 0);
  }
  // Before: the attacker lists the ids.
  EXPECT_EQ(kalorel::RunAsAttacker({"/bin/ls", root_ + "/run/sessions.access.time"}).exit_code, 0);

  const kalotest::RunResult tightened =
      kalotest::RunProgram({"/bin/bash", std::string(KALO_SOURCE_DIR) + "/scripts/tighten-root", root_});
  ASSERT_EQ(tightened.exit_code, 0) << tightened.Describe();
  EXPECT_NE(tightened.err.find("planted"), std::string::npos) << "a link left alone is named";
  EXPECT_EQ(
      kalorel::PrivateModeProblems(root_, {"etc", "var", "run", "run/lock", "run/sessions.access.time"},
                                   {"run/sessions", "run/lock/cgi-1.lock", "run/sessions.access.time/" + id}),
      "");
  for (const char* bait : {"bait", "bait2"}) {
    struct stat st;
    ASSERT_EQ(stat(jail_.Path(bait).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << bait << ": a link was followed";
  }
  ExpectAttacksRefused("an open root after scripts/tighten-root", id);
}

}  // namespace
