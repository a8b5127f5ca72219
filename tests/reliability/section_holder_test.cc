// A holder of the CGI critical section that dies (SIGKILL while it holds it) holds up the others no
// longer than its death: logins through entry.cgi and a kick through kalo-webapi that wait for the
// section write nothing while it is held and all succeed once its holder is gone, well within the wait
// they would give up after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cgi_root_fixture.h"
#include "cgi_runner.h"
#include "http_fixture.h"
#include "kalo/kalo_sys.h"
#include "lock_probe.h"
#include "webapi_runner.h"

namespace {

using kalorel::CgiLogin;
using kalorel::CgiReply;

// However the test ends, the holder does not outlive it; pid is 0 once it is reaped.
struct HolderReaper {
  pid_t pid;
  ~HolderReaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

class SectionHolderTest : public kalorel::CgiRootTest {
 protected:
  std::vector<std::string> Users() const override { return {"admin", "u0", "u1"}; }
};

TEST_F(SectionHolderTest, AHolderThatDiesHoldsUpNobodyBeyondItsDeath) {
  const CgiLogin victim = LogIn("u0", "10.0.2.1");
  ASSERT_FALSE(HasFailure());
  // The child takes the section as every writer does and keeps it until it is killed. No thread runs
  // yet, so the child may use the library after the fork.
  ASSERT_EQ(setenv("KALO_ROOT", root_.path().c_str(), 1), 0);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  HolderReaper reaper{holder};
  if (holder == 0) {
    KALO_CGI_CONTEXT context;
    KaloCgiInit("", &context);
    if (KaloCgiBeginCriticalSection(context.critical_section_key, 60000) < 0) _exit(3);
    const char taken = 'L';
    if (write(ready[1], &taken, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  const std::string before = root_.ReadFile("run/sessions");

  // The waiters give up after 30 s of waiting, well before the library's own 60 s.
  const std::vector<kalotest::EnvChange> capped = {{"KALO_LOCK_TIMEOUT_MS", "30000"}};
  std::vector<CgiReply> replies(3);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      kalorel::CgiCall call;
      call.remote_addr = "10.0.6." + std::to_string(i);
      call.env = capped;
      call.body = kalorel::FormBody(
          "KALO.API.Auth", "login",
          {{"account", kalohttp::JsonText("u1")}, {"passwd", kalohttp::JsonText(Password("u1"))}});
      replies[i] = kalorel::RunCgi(root_.path(), call);
    });
  }
  kalorel::WebapiReply kick;
  waiters.emplace_back([&] {
    kick = kalorel::RunWebapi(root_.path(), "admin", "kick_connection",
                              {R"(http_conn=[{"who":"u0","from":"10.0.2.1"}])"}, capped);
  });

  // All four wait for the section: each has its lock file open while the holder lives.
  int waiting = 0;
  for (int polls = 0;
       polls < 30000 && (waiting = kalorel::ProcessesWithLockFileOpen(root_.path(), holder)) < 4; ++polls) {
    usleep(1000);  // polling for the condition above
  }
  EXPECT_EQ(waiting, 4) << "the waiters never reached the section";
  EXPECT_EQ(root_.ReadFile("run/sessions"), before) << "someone wrote while the section was held";

  EXPECT_EQ(kill(holder, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, 0), holder);
  reaper.pid = 0;
  for (std::thread& waiter : waiters) waiter.join();

  for (const CgiReply& reply : replies)
    EXPECT_EQ(reply.code(), 0) << "a login after the death: " << reply.Describe();
  EXPECT_EQ(kick.code(), 0) << "a kick after the death: " << kick.Describe();
  const std::map<std::string, kalorel::SessionRecord> sessions = Sessions();
  EXPECT_EQ(sessions.count(victim.id), 0u) << "the kick did not end the session";
  int of_u1 = 0;
  for (const auto& session : sessions) of_u1 += session.second.user == "u1";
  EXPECT_EQ(of_u1, 3) << "every login that waited wrote its session";
}

}  // namespace
