// The wait after SIGTERM on real processes: a server that ends on SIGTERM and that nobody has reaped yet
// (a zombie) has ended, and is neither waited for to the deadline nor sent SIGKILL; one that ignores
// SIGTERM is still there for SIGKILL.
#include "termination/process_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "termination/held_process.h"
#include "termination/process_termination.h"

namespace {

// A child named name that waits for a signal; ignore_term makes it stay on SIGTERM.
pid_t StartChild(const char* name, bool ignore_term) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_NAME, name);
    if (ignore_term) signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return pid;
}

// The signal that ended pid, reaping it; 0 when it did not end by a signal.
int EndSignal(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 0;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Blocks until the child has left pause for its name, so it is really running as smbd.
bool NamedAs(pid_t pid, const std::string& name) {
  for (int i = 0; i < 2000; ++i) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* f = fopen(path, "r");
    char line[32] = {};
    if (f != nullptr) {
      const bool got = fgets(line, sizeof line, f) != nullptr;
      fclose(f);
      if (got && std::string(line) == name + "\n") return true;
    }
    usleep(1000);
  }
  return false;
}

Session Row(pid_t pid) {
  Session row;
  row.setValue(1, "CIFS", "bob", "192.0.2.9");
  row.pid = static_cast<unsigned int>(pid);
  return row;
}

TEST(ProcessWaitTest, AnUnreapedServerThatEndedOnTermIsClearedAndNeverKilled) {
  std::vector<pid_t> children;
  SessionList list;
  for (int i = 0; i < 3; ++i) {
    children.push_back(StartChild("smbd", false));
    ASSERT_GT(children.back(), 0);
    ASSERT_TRUE(NamedAs(children.back(), "smbd"));
    list.push_back(Row(children.back()));
  }
  // Nobody reaps them during the call: each stays a zombie once SIGTERM has ended it.
  KickSDKSessions(list);
  for (const Session& row : list) EXPECT_EQ(row.pid, 0u);
  for (pid_t child : children) EXPECT_EQ(EndSignal(child), SIGTERM);
}

TEST(ProcessWaitTest, TheWaitTellsWhichHeldProcessesEnded) {
  const pid_t ends = StartChild("smbd", false);
  const pid_t stays = StartChild("smbd", true);
  ASSERT_GT(ends, 0);
  ASSERT_GT(stays, 0);
  ASSERT_TRUE(NamedAs(ends, "smbd"));
  ASSERT_TRUE(NamedAs(stays, "smbd"));
  const HeldProcess held_ends(static_cast<unsigned int>(ends));
  const HeldProcess held_stays(static_cast<unsigned int>(stays));
  const HeldProcess held_nothing(0);
  ASSERT_EQ(held_ends.Signal(SIGTERM), 0);
  ASSERT_EQ(held_stays.Signal(SIGTERM), 0);
  const std::vector<bool> ended = WaitForEnd({&held_ends, &held_stays, &held_nothing}, 200);
  EXPECT_EQ(ended, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(held_stays.Signal(SIGKILL), 0);
  EXPECT_EQ(EndSignal(ends), SIGTERM);
  EXPECT_EQ(EndSignal(stays), SIGKILL);
}

}  // namespace
