// Crash safety of the session file: a child that removes session lines through the library, as the
// module does, is killed with SIGKILL at random moments, hundreds of times. After every kill the file
// must hold exactly the lines before or after the removal under way, every other session byte for
// byte, with its mode kept and the critical section free.
//
// A kill inside a rewrite leaves the rewrite's temporary file (".sessions.XXXXXX" beside the session
// file, a copy of every session id) behind. The test checks that it does no harm until it goes: it is
// never wider than the session file's mode, no reader sees it, later rewrites work beside it, and the
// next rewrite under the critical section removes it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "crash_traces.h"
#include "kalo/kalo_sys.h"
#include "kalo_test_support.h"
#include "lock_probe.h"
#include "session_lines.h"

namespace {

using kalorel::NowUs;
using kalorel::PauseUs;
using kalorel::SessionId;
using kalorel::StrayFiles;
using kalorel::StraysArePrivate;
using kalotest::SessionLine;

// The file content that remains after the first `removed` keys of order went.
std::string ContentAfter(const std::vector<std::string>& lines, const std::vector<size_t>& order,
                         size_t removed) {
  std::vector<bool> gone(lines.size(), false);
  for (size_t i = 0; i < removed; ++i) gone[order[i]] = true;
  std::string content;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!gone[i]) content += lines[i];
  }
  return content;
}

// The child of a library round: removes each key's line under the critical section, as the module
// does, and reports each removal with one byte after it returned. Never returns.
[[noreturn]] void RemoveLinesAndReport(const std::string& path, const std::vector<std::string>& keys,
                                       int report) {
  const char ready = 'r';
  if (write(report, &ready, 1) != 1) _exit(2);
  for (const std::string& key : keys) {
    KALO_CGI_CONTEXT context;
    KaloCgiInit("", &context);
    const int handle = KaloCgiBeginCriticalSection(context.critical_section_key, 60000);
    if (handle < 0) _exit(3);
    const int removed = ORVEXFileSetLine(path.c_str(), key.c_str(), nullptr, 0);
    KaloCgiEndCriticalSection(handle);
    if (removed != 1) _exit(4);
    const char done = 'd';
    if (write(report, &done, 1) != 1) _exit(2);
  }
  _exit(0);
}

struct LibraryRound {
  int exit_status = 0;
  size_t reported = 0;   // removals the child reported before it died
  long long run_us = 0;  // from the child's report of being ready to its end
};

// Forks the child, lets it run for delay_us after it is ready (or to its end when delay_us < 0), kills
// it and counts its reports. The test process has no other threads, so the child may use the library.
LibraryRound RunLibraryRound(const std::string& path, const std::vector<std::string>& keys,
                             long long delay_us) {
  LibraryRound round;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return round;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    RemoveLinesAndReport(path, keys, report[1]);
  }
  close(report[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(report[0]);
    return round;
  }
  char byte;
  ssize_t n;
  while ((n = read(report[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  const long long ready_at = NowUs();
  if (n == 1 && delay_us >= 0) {
    PauseUs(delay_us);
    kill(pid, SIGKILL);
  }
  while ((n = read(report[0], &byte, 1)) != 0) {
    if (n == 1 && byte == 'd') ++round.reported;
    if (n < 0 && errno != EINTR) break;
  }
  close(report[0]);
  round.run_us = NowUs() - ready_at;
  while (waitpid(pid, &round.exit_status, 0) < 0 && errno == EINTR) {
  }
  return round;
}

class SessionFileCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // The critical section's lock files lie under the library's root; this process uses no other.
    ASSERT_EQ(setenv("KALO_ROOT", root_.path().c_str(), 1), 0);
  }

  kalotest::TempRoot root_;
};

TEST_F(SessionFileCrashTest, ALineRemovalKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  constexpr size_t kSessions = 1500;
  constexpr size_t kRemovals = 6;
  constexpr int kRounds = 400;
  std::vector<std::string> lines;
  std::string initial;
  for (size_t i = 0; i < kSessions; ++i) {
    lines.push_back(SessionLine(SessionId("s", static_cast<int>(i)), "user" + std::to_string(i % 40),
                                "192.0.2." + std::to_string(i % 250), kalotest::kSessionLoginTime,
                                static_cast<unsigned int>(i + 1)));
    initial += lines.back();
  }
  const std::string path = root_.Path("run/sessions");
  std::mt19937 random(20261222);

  // A round run to its end gives the span over which the kill moments are spread; rounds that end
  // before their kill make it shorter, so the kills keep landing while the child works.
  std::vector<size_t> order(kSessions);
  for (size_t i = 0; i < kSessions; ++i) order[i] = i;
  std::vector<std::string> keys;
  for (size_t i = 0; i < kRemovals; ++i)
    keys.push_back("\"" + SessionId("s", static_cast<int>(order[i])) + "\"");
  ASSERT_TRUE(root_.WriteFile("run/sessions", initial, 0600));
  const LibraryRound full = RunLibraryRound(path, keys, -1);
  long long span_us = std::max(full.run_us, 1000LL);
  ASSERT_TRUE(WIFEXITED(full.exit_status) && WEXITSTATUS(full.exit_status) == 0) << full.exit_status;
  ASSERT_EQ(full.reported, kRemovals);
  ASSERT_EQ(root_.ReadFile("run/sessions"), ContentAfter(lines, order, kRemovals));

  int killed = 0, renamed_unreported = 0, rounds_with_new_stray = 0;
  size_t strays_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::shuffle(order.begin(), order.end(), random);
    keys.clear();
    for (size_t i = 0; i < kRemovals; ++i)
      keys.push_back("\"" + SessionId("s", static_cast<int>(order[i])) + "\"");
    ASSERT_TRUE(root_.WriteFile("run/sessions", initial, 0600));
    const long long delay_us = std::uniform_int_distribution<long long>(0, span_us)(random);
    const LibraryRound result = RunLibraryRound(path, keys, delay_us);
    if (WIFSIGNALED(result.exit_status)) {
      ++killed;
    } else {
      span_us = std::max(std::min(span_us, result.run_us), 1000LL);
      ASSERT_TRUE(WIFEXITED(result.exit_status) && WEXITSTATUS(result.exit_status) == 0)
          << "the child failed on its own: " << result.exit_status;
    }

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << "the session file is gone";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the mode is kept";
    const std::string content = root_.ReadFile("run/sessions");
    ASSERT_FALSE(content.empty()) << "an empty file after a kill " << delay_us << " us in";
    const bool old_lines = content == ContentAfter(lines, order, result.reported);
    const bool new_lines =
        result.reported < kRemovals && content == ContentAfter(lines, order, result.reported + 1);
    ASSERT_TRUE(old_lines || new_lines)
        << "a torn file after a kill " << delay_us << " us in, after " << result.reported
        << " reported removals (" << content.size() << " bytes)";
    if (new_lines) ++renamed_unreported;

    std::string busy;
    EXPECT_TRUE(kalorel::SectionLocksFree(root_.path(), &busy)) << "a dead writer still holds " << busy;
    const std::vector<std::string> strays = StrayFiles(root_.Path("run"), "sessions");
    std::string bad;
    EXPECT_TRUE(StraysArePrivate(root_.Path("run"), strays, &bad)) << bad;
    if (strays.size() > strays_before) ++rounds_with_new_stray;
    strays_before = strays.size();
  }

  // The strays change nothing for the readers and writers that come after them.
  const size_t strays = StrayFiles(root_.Path("run"), "sessions").size();
  ASSERT_TRUE(root_.WriteFile("run/sessions", initial, 0600));
  KALO_CURCONN* records = nullptr;
  EXPECT_EQ(KALOCgiLoginUserCurrentLog(path.c_str(), &records), static_cast<int>(kSessions));
  free(records);
  const std::string last_key = "\"" + SessionId("s", static_cast<int>(kSessions - 1)) + "\"";
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), last_key.c_str(), nullptr, 0), 1);
  EXPECT_EQ(root_.ReadFile("run/sessions"), initial.substr(0, initial.size() - lines.back().size()));
  EXPECT_EQ(StrayFiles(root_.Path("run"), "sessions").size(), strays)
      << "a rewrite outside the section neither adds nor takes strays";
  // Under the section, a rewrite takes every stray older than the section's taking: once the clock of
  // file times has moved past the newest stray, all of them.
  struct timespec newest = {0, 0};
  for (const std::string& name : StrayFiles(root_.Path("run"), "sessions")) {
    struct stat st;
    if (stat(root_.Path("run/" + name).c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec > newest.tv_sec ||
         (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec))) {
      newest = st.st_mtim;
    }
  }
  for (struct timespec now;;) {
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > newest.tv_sec || (now.tv_sec == newest.tv_sec && now.tv_nsec > newest.tv_nsec)) break;
    PauseUs(1000);
  }
  KALO_CGI_CONTEXT context;
  KaloCgiInit("", &context);
  const int handle = KaloCgiBeginCriticalSection(context.critical_section_key, 60000);
  ASSERT_GE(handle, 0);
  const std::string other_key = "\"" + SessionId("s", static_cast<int>(kSessions - 2)) + "\"";
  EXPECT_EQ(ORVEXFileSetLine(path.c_str(), other_key.c_str(), nullptr, 0), 1);
  KaloCgiEndCriticalSection(handle);
  EXPECT_EQ(StrayFiles(root_.Path("run"), "sessions").size(), 0u)
      << "a rewrite under the section left strays";

  EXPECT_GE(killed, kRounds / 4) << "too few kills landed while the child worked to show anything";
  std::cout << "[ figures  ] library rounds: " << kRounds << ", killed before the child finished: " << killed
            << ", killed between rename and report: " << renamed_unreported
            << ", killed inside a rewrite (stray left): " << rounds_with_new_stray
            << ", strays in all: " << strays << "\n";
  RecordProperty("rounds", kRounds);
  RecordProperty("killed", killed);
}

}  // namespace
