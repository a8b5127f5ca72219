// Crash safety of the account export through the real programs, on a root that kalo-system installed
// over copies of /etc, the extrausers folder and Samba's store (in a mount namespace of the test's
// own): kalo-user add, enable, disable, passwd and remove and kalo-system install are killed with
// SIGKILL at seeded random moments, and after each round the next call (a change of another user,
// kalo-system status or kalo-rootd --prepare) must leave users.db, the extrausers files and Samba's
// store agreeing: the same users, a disabled one locked everywhere, and no record or copy of a killed
// change left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_traces.h"
#include "kalo_test_support.h"
#include "mount_namespace.h"
#include "system_copy.h"

namespace {

using kalorel::NowUs;
using kalorel::PauseUs;

constexpr char kExtrausers[] = "/var/lib/extrausers";

// The users of users.db as kalo-user lists them: name -> disabled.
bool DatabaseUsers(const kalotest::TempRoot& root, std::map<std::string, bool>* users, std::string* error) {
  const kalotest::RunResult list =
      kalotest::RunProgram({kalotest::ProgramPath("kalo-user"), "--root", root.path(), "list"});
  if (list.exit_code != 0) {
    *error = "kalo-user list: " + list.Describe();
    return false;
  }
  std::istringstream lines(list.out);
  std::string line;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(lines, line)) {
    Json::Value user;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &user, &errors) || !user["name"].isString()) {
      *error = "kalo-user list gave " + line;
      return false;
    }
    (*users)[user["name"].asString()] = user["disabled"].asBool();
  }
  return true;
}

// The first and second fields of each line of an account file.
std::map<std::string, std::string> Fields(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(kalotest::ReadWholeFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields[line.substr(0, colon)] = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
  }
  return fields;
}

// Samba's accounts: name -> disabled (a 'D' among the flags of pdbedit -L -w).
std::map<std::string, bool> SambaAccounts() {
  std::map<std::string, bool> accounts;
  std::istringstream lines(kalotest::RunProgram({"/usr/bin/pdbedit", "-L", "-w"}).out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ':');) parts.push_back(field);
    if (parts.size() >= 5) accounts[parts[0]] = parts[4].find('D') != std::string::npos;
  }
  return accounts;
}

// What disagrees between users.db and the machine, one line each; empty when all agree.
std::string Disagreements(const kalotest::TempRoot& root) {
  std::map<std::string, bool> users;
  std::string error;
  if (!DatabaseUsers(root, &users, &error)) return error;
  std::ostringstream out;
  const auto passwd = Fields(std::string(kExtrausers) + "/passwd");
  const auto shadow = Fields(std::string(kExtrausers) + "/shadow");
  const auto samba = SambaAccounts();
  for (const auto& [name, disabled] : users) {
    if (passwd.count(name) == 0) out << name << " is not in passwd\n";
    const auto line = shadow.find(name);
    if (line == shadow.end()) {
      out << name << " is not in shadow\n";
    } else if ((line->second.compare(0, 1, "!") == 0) != disabled) {
      out << name << (disabled ? " is disabled but not locked in shadow\n" : " is locked in shadow\n");
    }
    const auto account = samba.find(name);
    if (account == samba.end()) {
      out << name << " has no Samba account\n";
    } else if (disabled && !account->second) {
      // An enabled user's Samba account may stay disabled: one whose password a killed change left
      // unknown gets a random one.
      out << name << " is disabled but not in Samba\n";
    }
  }
  for (const auto& [name, field] : passwd) {
    if (users.count(name) == 0) out << name << " is in passwd only\n";
  }
  for (const auto& [name, disabled] : samba) {
    if (users.count(name) == 0) out << name << " has a Samba account only\n";
  }
  for (const auto& entry : std::filesystem::directory_iterator(kExtrausers)) {
    const std::string name = entry.path().filename().string();
    if (name != "passwd" && name != "group" && name != "shadow")
      out << kExtrausers << "/" << name << " is left\n";
  }
  if (access(root.Path("etc/accounts.pending").c_str(), F_OK) == 0) out << "the change's record is left\n";
  return out.str();
}

struct Writer {
  const char* label;
  std::vector<std::string> argv;  // "@new": a name no round used; "@old": an added user still there
  bool password;
};

struct Figures {
  int rounds = 0, killed = 0, finished_first = 0, records_left = 0;
};

TEST(AccountExportCrashTest, KilledChangesLeaveTheMachineAndTheDatabaseAgreeingAfterTheNextCall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the export writes the machine's accounts";
  if (access("/usr/bin/pdbedit", X_OK) != 0) GTEST_SKIP() << "needs Samba's pdbedit";
  KALO_RUN_IN_OWN_MOUNT_NAMESPACE();
  kalotest::TempRoot root;
  for (const char* name : {"admin", "bob"}) {
    kalotest::RunOptions password;
    password.stdin_text = std::string(name) + "'s secret\n";
    std::vector<std::string> argv = {
        kalotest::ProgramPath("kalo-user"), "--root", root.path(), "add", name, "--password-stdin"};
    if (std::string(name) == "admin") argv.push_back("--admin");
    const kalotest::RunResult added = kalotest::RunProgram(argv, password);
    ASSERT_EQ(added.exit_code, 0) << added.Describe();
  }
  std::string error;
  const std::unique_ptr<synctest::SystemCopy> system = synctest::SystemCopy::Make(root.path(), "", &error);
  ASSERT_NE(system, nullptr) << error;
  ASSERT_EQ(Disagreements(root), "");

  const std::string user = kalotest::ProgramPath("kalo-user");
  const std::vector<Writer> writers = {
      {"kalo-user add", {user, "--root", root.path(), "add", "@new", "--password-stdin"}, true},
      {"kalo-user enable", {user, "--root", root.path(), "enable", "bob"}, false},
      {"kalo-user disable", {user, "--root", root.path(), "disable", "bob"}, false},
      {"kalo-user passwd", {user, "--root", root.path(), "passwd", "bob", "--password-stdin"}, true},
      {"kalo-user remove", {user, "--root", root.path(), "remove", "@old"}, false},
      {"kalo-system install",
       {kalotest::ProgramPath("kalo-system"), "--root", root.path(), "--etc", system->etc(), "install"},
       false},
  };
  const bool has_web_user = getpwnam("www-data") != nullptr;
  constexpr int kRounds = 48;
  constexpr unsigned kSeed = 2201;
  std::mt19937 random(kSeed);
  std::vector<long long> whole_us(writers.size(), -1);  // a writer's first round times it
  std::set<std::string> added;
  Figures figures;
  for (int round = 0; round < kRounds; ++round) {
    size_t w = std::uniform_int_distribution<size_t>(0, writers.size() - 1)(random);
    if (w == 4 && added.empty()) w = 0;
    std::vector<std::string> argv = writers[w].argv;
    for (std::string& arg : argv) {
      if (arg == "@new") arg = "eve" + std::to_string(round);
      if (arg == "@old") arg = *added.begin();
    }
    const long long delay =
        whole_us[w] < 0 ? -1 : std::uniform_int_distribution<long long>(0, whole_us[w])(random);
    const std::string where =
        "seed " + std::to_string(kSeed) + ", round " + std::to_string(round) + ", " + writers[w].label +
        (delay < 0 ? ", run to its end" : ", killed after " + std::to_string(delay) + " us");
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    const std::string password = writers[w].password ? "a new secret " + std::to_string(round) + "\n" : "";
    ASSERT_EQ(write(input[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
    close(input[1]);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const long long started = NowUs();
    const pid_t pid = kalotest::SpawnProgram(argv, {}, {{input[0], 0}, {null_fd, 1}, {null_fd, 2}}, &error);
    close(input[0]);
    close(null_fd);
    ASSERT_GT(pid, 0) << where << ": " << error;
    int status = 0;
    bool killed = false;
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (!killed && delay >= 0 && NowUs() - started >= delay) {
        kill(pid, SIGKILL);
        killed = true;
      }
      PauseUs(200);
    }
    if (delay < 0) whole_us[w] = NowUs() - started;
    ++figures.rounds;
    if (WIFSIGNALED(status)) {
      ++figures.killed;
    } else {
      ++figures.finished_first;
    }
    if (access(root.Path("etc/accounts.pending").c_str(), F_OK) == 0) ++figures.records_left;

    // The next call, as the machine would make it.
    const int next = std::uniform_int_distribution<int>(0, has_web_user ? 2 : 1)(random);
    kalotest::RunResult run;
    if (next == 0) {
      run = kalotest::RunProgram({user, "--root", root.path(), "enable", "admin"});
      ASSERT_EQ(run.exit_code, 0) << where << ", then kalo-user enable admin: " << run.Describe();
    } else if (next == 1) {
      run = kalotest::RunProgram(
          {kalotest::ProgramPath("kalo-system"), "--root", root.path(), "--etc", system->etc(), "status"});
      ASSERT_EQ(run.out.find("not in line with users.db"), std::string::npos) << where << run.out;
    } else {
      run = kalotest::RunProgram({kalotest::ProgramPath("kalo-rootd"), "--root", root.path(), "--prepare"});
      ASSERT_EQ(run.exit_code, 0) << where << ", then kalo-rootd --prepare: " << run.Describe();
    }
    const std::string disagreements = Disagreements(root);
    ASSERT_EQ(disagreements, "") << where << ", then next call " << next;
    std::map<std::string, bool> users;
    ASSERT_TRUE(DatabaseUsers(root, &users, &error)) << error;
    added.clear();
    for (const auto& [name, disabled] : users) {
      if (name.compare(0, 3, "eve") == 0) added.insert(name);
    }
  }
  EXPECT_GE(figures.records_left, figures.rounds / 8)
      << "too few kills landed inside a change to show anything";
  std::cout << "[ figures  ] rounds: " << figures.rounds << ", killed: " << figures.killed
            << ", finished first: " << figures.finished_first
            << ", changes' records left by a kill: " << figures.records_left << "\n";
}

}  // namespace
