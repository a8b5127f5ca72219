// useradd and userdel do the work, as an administrator would; the account's processes are found by
// their real uid under /proc.
#include "local_account.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <vector>

#include "fixtures.h"
#include "run_program.h"

namespace synctest {

namespace {

std::vector<pid_t> ProcessesOf(uid_t uid) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const struct dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    if (pid <= 0) continue;
    // A zombie cannot be killed and goes once its parent, the test's server, reaps it.
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line;
    bool zombie = false;
    while (std::getline(status, line)) {
      unsigned long real = 0;
      char state = 0;
      if (sscanf(line.c_str(), "State: %c", &state) == 1) zombie = state == 'Z';
      if (sscanf(line.c_str(), "Uid: %lu", &real) == 1) {
        if (real == uid && !zombie) pids.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return pids;
}

// Runs an account tool, again while another one holds the account files' lock (exit 10), as
// happens when tests run side by side.
kalotest::RunResult AccountTool(const std::vector<std::string>& argv) {
  constexpr int kLockBusy = 10;
  kalotest::RunResult run;
  WaitUntil(
      [&] {
        run = kalotest::RunProgram(argv);
        return run.exit_code != kLockBusy;
      },
      30000);
  return run;
}

}  // namespace

std::unique_ptr<LocalAccount> LocalAccount::Create(const std::string& shell, std::string* error) {
  std::random_device random;
  char suffix[16];
  snprintf(suffix, sizeof(suffix), "%08x", static_cast<unsigned>(random()));
  const std::string name = std::string("kalotest-") + suffix;
  // "*" is no password and, unlike useradd's "!", not a locked account: sshd lets keys in.
  const kalotest::RunResult added = AccountTool({"/usr/sbin/useradd", "--no-create-home", "--home-dir",
                                                 "/nonexistent", "--shell", shell, "--password", "*", name});
  if (added.exit_code != 0) {
    *error = "useradd " + name + ": " + added.Describe();
    return nullptr;
  }
  const struct passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) {
    *error = "no passwd entry for " + name;
    AccountTool({"/usr/sbin/userdel", name});
    return nullptr;
  }
  return std::unique_ptr<LocalAccount>(new LocalAccount(name, entry->pw_uid));
}

bool LocalAccount::EndProcesses(int timeout_ms) {
  return WaitUntil(
      [this] {
        const std::vector<pid_t> left = ProcessesOf(uid_);
        for (pid_t pid : left) kill(pid, SIGKILL);
        return left.empty();
      },
      timeout_ms);
}

LocalAccount::~LocalAccount() {
  EndProcesses(10000);
  if (AccountTool({"/usr/sbin/userdel", name_}).exit_code != 0) {
    AccountTool({"/usr/sbin/userdel", "--force", name_});
  }
}

}  // namespace synctest
