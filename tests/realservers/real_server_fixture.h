// What the tests against real servers share: a temporary root with an administrator, the sync run
// against the machine's real login records (or a stand-in smbstatus), and the checks that skip a test
// with its reason where it cannot run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "kalo/kalo_history.h"
#include "kalo_test_support.h"
#include "local_account.h"
#include "mount_namespace.h"
#include "system_copy.h"

namespace synctest {

class RealServerTest : public ::testing::Test {
 protected:
  // Empty when the test can run; otherwise why not.
  static std::string MissingFor(const std::vector<std::string>& programs) {
    if (geteuid() != 0) return "needs root: it adds a local account and runs the server as the system would";
    for (const std::string& program : programs) {
      if (access(program.c_str(), X_OK) != 0) return program + " is not installed";
    }
    return std::string();
  }

  void SetUpRoot() {
    ASSERT_TRUE(root_.ok());
    // The servers switch to the test's account and must reach their files under the root.
    ASSERT_EQ(chmod(root_.path().c_str(), 0711), 0);
    User({"add", "admin", "--admin"});
    // The web server's session file, empty, as on a root that serves the admin page.
    ASSERT_TRUE(root_.MakeFolder("run/sessions.access.time"));
    ASSERT_TRUE(root_.WriteFile("run/sessions", "", 0600));
  }

  // Binds copies of the machine's account, NSS, PAM and Samba files, installed for the root, over the
  // originals. Only in the test's own mount namespace.
  void CopySystem(const std::string& smb_conf = "") {
    std::string error;
    system_ = SystemCopy::Make(root_.path(), smb_conf, &error);
    ASSERT_NE(system_, nullptr) << error;
  }

  // A local account with /bin/sh and password whose home is the root's home/, made for it.
  void CreateShellAccount(const std::string& password, std::unique_ptr<LocalAccount>* account) const {
    ASSERT_TRUE(root_.MakeFolder("home"));
    ASSERT_EQ(chmod(root_.Path("home").c_str(), 0755), 0);
    std::string error;
    *account = LocalAccount::Create("/bin/sh", &error, password, root_.Path("home"));
    ASSERT_NE(*account, nullptr) << error;
    ASSERT_EQ(chown(root_.Path("home").c_str(), (*account)->uid(), (*account)->uid()), 0);
  }

  void User(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {kalotest::ProgramPath("kalo-user"), "--root", root_.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    const kalotest::RunResult run = kalotest::RunProgram(argv);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
  }

  // One sync pass with the settings of sync_env_.
  kalotest::RunResult Sync() const {
    kalotest::RunOptions options;
    options.env = sync_env_;
    options.timeout_seconds = 60;
    return kalotest::RunProgram({kalotest::ProgramPath("kalo-connlog"), "--root", root_.path(), "sync"},
                                options);
  }

  // Syncs until "list" shows a connection of type for who (or, with present false, no longer shows
  // one). Returns the item, or null.
  Json::Value SyncUntilListed(const std::string& type, const std::string& who, bool present = true) const {
    Json::Value found;
    WaitUntil(
        [&] {
          const kalotest::RunResult run = Sync();
          EXPECT_EQ(run.exit_code, 0) << run.Describe();
          found = FindListed(root_.path(), type, who);
          return found.isNull() != present;
        },
        30000);
    return found;
  }

  Json::Value Call(const std::string& method, const std::vector<std::string>& params) const {
    kalotest::RunResult run;
    Json::Value answer = CallWebApi(root_.path(), "admin", method, params, &run);
    EXPECT_TRUE(answer.isObject() && answer["success"].asBool()) << method << ": " << run.Describe();
    return answer;
  }

  // How each connection of type and who in the root's history ended ("closed", "kicked admin",
  // "disabled admin", "gone"), sorted, since the order of ends a second apart says nothing here.
  std::vector<std::string> EndedAs(const std::string& type, const std::string& who) const {
    struct Found {
      std::string type, who;
      std::vector<std::string> ends;
    } found{type, who, {}};
    setenv("KALO_ROOT", root_.path().c_str(), 1);
    KALO_HISTORY_QUERY query;
    KALOHistoryQueryInit(&query);
    query.limit = 1000;
    long long total = 0;
    const int rows = KALOHistoryList(
        &query,
        [](const KALO_HISTORY_ROW* row, void* arg) {
          Found* f = static_cast<Found*>(arg);
          if (f->type != KALOConnTypeName(row->type) || f->who != row->who) return;
          const char* how = KALOHistoryHowName(row->how);
          f->ends.push_back(std::string(how != nullptr ? how : "?") + (row->by[0] != '\0' ? " " : "") +
                            row->by);
        },
        &found, &total);
    unsetenv("KALO_ROOT");
    EXPECT_GE(rows, 0) << "the history cannot be read";
    std::sort(found.ends.begin(), found.ends.end());
    return found.ends;
  }

  kalotest::TempRoot root_;
  // Declared before the tests' servers and accounts, so it outlives them.
  std::unique_ptr<SystemCopy> system_;
  std::vector<kalotest::EnvChange> sync_env_;
};

}  // namespace synctest
