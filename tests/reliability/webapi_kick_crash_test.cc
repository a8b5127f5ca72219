// Crash safety of the session file through the real programs: kalo-webapi ending a user's web
// sessions with "kick_connection" is killed with SIGKILL at random moments while it removes them, on
// several roots side by side. After every kill the file holds the lines before or after one removal,
// every other session byte for byte; every access-time file is there while its line is, and gone once
// it is, except for the one session whose line the kill came just after; and no lock is left held.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_traces.h"
#include "kalo_test_support.h"
#include "lock_probe.h"
#include "session_lines.h"

namespace {

using kalorel::NowUs;
using kalorel::PauseUs;
using kalorel::SessionId;
using kalorel::StrayFiles;
using kalorel::StraysArePrivate;

// kalo-webapi ending bob's web sessions from one address: 100 lines out of 300, each removal a rewrite.
class WebapiKickCrash {
 public:
  static constexpr int kTargets = 100;

  struct Figures {
    int rounds = 0;
    int killed_mid_removal = 0;   // some of the lines were gone, not all
    int killed_before = 0;        // none was gone yet
    int finished_first = 0;       // the call ended before its kill
    int orphan_access_files = 0;  // a line gone, its access-time file not yet
  };

  WebapiKickCrash() {
    for (int i = 0; i < kTargets; ++i) {
      const struct {
        const char* user;
        const char* client;
        bool target;
      } kinds[] = {{"bob", "192.0.2.7", true}, {"alice", "192.0.2.7", false}, {"bob", "192.0.2.8", false}};
      for (const auto& kind : kinds) {
        const std::string id = SessionId(std::string(kind.user) + (kind.target ? "T" : "K"), i);
        if (kind.target) targets_.push_back(lines_.size());
        lines_.push_back(kalotest::SessionLine(id, kind.user, kind.client, kalotest::kSessionLoginTime,
                                               static_cast<unsigned int>(lines_.size() + 1)));
        ids_.push_back(id);
      }
    }
  }

  // Runs rounds kills on a root of its own. Failures are reported with ADD_FAILURE, labelled by slot.
  void Run(int slot, int rounds, std::mt19937 random, Figures* figures) const {
    const std::string label = "root " + std::to_string(slot);
    kalotest::TempRoot root;
    if (!root.ok() || !root.MakeFolder("run/sessions.access.time")) {
      ADD_FAILURE() << label << ": no root";
      return;
    }
    const kalotest::RunResult added = kalotest::RunProgram(
        {kalotest::ProgramPath("kalo-user"), "--root", root.path(), "add", "admin", "--admin"});
    if (added.exit_code != 0) {
      ADD_FAILURE() << label << ": " << added.Describe();
      return;
    }
    long long span_us = -1;
    for (int round = 0; round <= rounds; ++round) {
      const std::string where = label + ", round " + std::to_string(round);
      if (!Reset(root)) {
        ADD_FAILURE() << where << ": cannot write the session file";
        return;
      }
      // Round 0 runs to its end and gives the span of the removals.
      const long long delay_us =
          round == 0 ? -1 : std::uniform_int_distribution<long long>(0, span_us)(random);
      long long locked_to_end_us = 0;
      int status = 0;
      if (!RunOnce(root, delay_us, &status, &locked_to_end_us, where)) return;
      if (round == 0) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          ADD_FAILURE() << where << ": the call failed on its own: " << status;
          return;
        }
        span_us = std::max(locked_to_end_us, 1000LL);
      } else if (!WIFSIGNALED(status)) {
        span_us = std::max(std::min(span_us, locked_to_end_us), 1000LL);
      }
      if (!Check(root, status, round > 0 ? figures : nullptr, where)) return;
    }
    // What the kills left behind stops no later call.
    Reset(root);
    int status = 0;
    long long unused = 0;
    if (RunOnce(root, -1, &status, &unused, label + ", after the kills")) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << label << ": a call after the kills failed";
      Check(root, status, nullptr, label + ", after the kills");
    }
  }

 private:
  bool Reset(const kalotest::TempRoot& root) const {
    std::string content;
    for (const std::string& line : lines_) content += line;
    if (!root.WriteFile("run/sessions", content, 0600)) return false;
    for (const std::string& id : ids_) {
      if (!root.WriteFile("run/sessions.access.time/" + id, "")) return false;
    }
    return true;
  }

  // Starts the kick, waits until it works on the session file (it has a lock file open), lets it run
  // for delay_us (to its end when negative), kills it and reaps it.
  bool RunOnce(const kalotest::TempRoot& root, long long delay_us, int* status, long long* locked_to_end_us,
               const std::string& where) const {
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string error;
    const pid_t pid = kalotest::SpawnProgram(
        {kalotest::ProgramPath("kalo-webapi"), "--root", root.path(), "--user", "admin",
         "api=KALO.Core.CurrentConnection", "version=1", "method=kick_connection",
         R"(http_conn=[{"who":"bob","from":"192.0.2.7"}])"},
        {{"KALO_ROOT", root.path()}}, {{null_fd, 0}, {null_fd, 1}, {null_fd, 2}}, &error);
    close(null_fd);
    if (pid < 0) {
      ADD_FAILURE() << where << ": " << error;
      return false;
    }
    const long long deadline = NowUs() + 30000000LL;
    bool ended = false;
    while (!kalorel::HasLockFileOpen(pid, root.path())) {
      if (waitpid(pid, status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      if (NowUs() > deadline) {
        kill(pid, SIGKILL);
        while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
        }
        ADD_FAILURE() << where << ": the call never reached the session file";
        return false;
      }
      PauseUs(200);  // polling for the condition above
    }
    const long long locked_at = NowUs();
    if (!ended) {
      if (delay_us >= 0) {
        PauseUs(delay_us);
        kill(pid, SIGKILL);
      }
      while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
    }
    *locked_to_end_us = NowUs() - locked_at;
    return true;
  }

  bool Check(const kalotest::TempRoot& root, int status, Figures* figures, const std::string& where) const {
    const std::string content = root.ReadFile("run/sessions");
    std::set<std::string> present;
    for (const std::string& line : kalorel::SplitLines(content)) present.insert(kalorel::IdOfLine(line));
    size_t gone = 0;
    while (gone < targets_.size() && present.count(ids_[targets_[gone]]) == 0) ++gone;
    std::vector<bool> removed(lines_.size(), false);
    for (size_t i = 0; i < gone; ++i) removed[targets_[i]] = true;
    std::string expected;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!removed[i]) expected += lines_[i];
    }
    if (content != expected) {
      ADD_FAILURE() << where << ": the file is not the old or the new one after " << gone
                    << " removals (status " << status << ", " << content.size() << " bytes)";
      return false;
    }
    struct stat st;
    EXPECT_TRUE(stat(root.Path("run/sessions").c_str(), &st) == 0 && (st.st_mode & 07777) == 0600) << where;
    int orphans = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const bool exists = access(root.Path("run/sessions.access.time/" + ids_[i]).c_str(), F_OK) == 0;
      const bool last_removed = gone > 0 && i == targets_[gone - 1];
      if (removed[i] && exists && last_removed) {
        ++orphans;
      } else if (removed[i] == exists) {
        ADD_FAILURE() << where << ": access-time file of " << ids_[i] << (exists ? " left" : " lost");
        return false;
      }
    }
    std::string busy;
    EXPECT_TRUE(kalorel::SectionLocksFree(root.path(), &busy))
        << where << ": a dead call still holds " << busy;
    const std::vector<std::string> strays = StrayFiles(root.Path("run"), "sessions");
    std::string bad;
    EXPECT_TRUE(StraysArePrivate(root.Path("run"), strays, &bad)) << where << ": " << bad;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << where;
      EXPECT_EQ(gone, targets_.size()) << where << ": a finished call removed every line";
    }
    if (figures != nullptr) {
      ++figures->rounds;
      figures->orphan_access_files += orphans;
      if (WIFEXITED(status)) {
        ++figures->finished_first;
      } else if (gone == 0) {
        ++figures->killed_before;
      } else {
        ++figures->killed_mid_removal;
      }
    }
    return true;
  }

  std::vector<std::string> lines_;
  std::vector<std::string> ids_;
  std::vector<size_t> targets_;  // indexes of bob's lines from 192.0.2.7, in file order
};

TEST(WebapiKickCrashTest, AKickKilledWhileItRemovesSessionsLeavesWholeFiles) {
  // Roots side by side, since every call first waits a second for the processes it ends.
  constexpr int kRoots = 4;
  constexpr int kRoundsPerRoot = 6;
  const WebapiKickCrash crash;
  std::vector<WebapiKickCrash::Figures> figures(kRoots);
  std::vector<std::thread> threads;
  for (int slot = 0; slot < kRoots; ++slot) {
    threads.emplace_back([&crash, &figures, slot] {
      crash.Run(slot, kRoundsPerRoot, std::mt19937(1000 + slot), &figures[slot]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  WebapiKickCrash::Figures all;
  for (const auto& f : figures) {
    all.rounds += f.rounds;
    all.killed_mid_removal += f.killed_mid_removal;
    all.killed_before += f.killed_before;
    all.finished_first += f.finished_first;
    all.orphan_access_files += f.orphan_access_files;
  }
  EXPECT_EQ(all.rounds, kRoots * kRoundsPerRoot);
  EXPECT_GE(all.killed_mid_removal, all.rounds / 4)
      << "too few kills landed among the removals to show anything";
  std::cout << "[ figures  ] kalo-webapi rounds: " << all.rounds
            << ", killed among the removals: " << all.killed_mid_removal
            << ", killed before the first: " << all.killed_before
            << ", finished first: " << all.finished_first
            << ", access-time files left by a kill: " << all.orphan_access_files << "\n";
  RecordProperty("rounds", all.rounds);
}

}  // namespace
